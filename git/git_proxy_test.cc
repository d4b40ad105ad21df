#include "git/git_proxy.h"

#include <gtest/gtest.h>

#include "base/user_error.h"
#include "tests/support/refusal.h"

using testing_support::refusal;

TEST(GitProxyRule, AcceptsSchemeHostPortOnly) {
  struct Case {
    Json value;
    std::string result_or_message;
  };
  const Case cases[] = {
      {" http://127.0.0.1:7897/ ", "http://127.0.0.1:7897"},
      {"SOCKS5H://127.0.0.1:1080", "SOCKS5H://127.0.0.1:1080"},
      {"http://127.0.0.1:0", "http://127.0.0.1:0"},
      {"http://[::1]:8080", "http://[::1]:8080"},
      {"", ""},
      {"   ", ""},
      {42, "Git 网络代理必须是文本"},
      {"127.0.0.1:7897", "Git 网络代理格式应类似 http://127.0.0.1:7897"},
      {"ftp://127.0.0.1:21", "Git 网络代理格式应类似 http://127.0.0.1:7897"},
      {"http://127.0.0.1", "Git 网络代理格式应类似 http://127.0.0.1:7897"},
      {"http://127.0.0.1:65536", "Git 网络代理端口无效"},
      {"http://127.0.0.1:abc", "Git 网络代理端口无效"},
      {"ftp://127.0.0.1:99999", "Git 网络代理端口无效"},  // the port is judged before the scheme
      {"http://[::1:80", "Git 网络代理端口无效"},
      {"http://user@127.0.0.1:7897", "Git 网络代理仅支持不含账号和路径的地址"},
      {"http://u:p@127.0.0.1:7897", "Git 网络代理仅支持不含账号和路径的地址"},
      {"http://127.0.0.1:7897/x", "Git 网络代理仅支持不含账号和路径的地址"},
      {"http://127.0.0.1:7897?a=1", "Git 网络代理地址不能包含参数或片段"},
      {"http://127.0.0.1:7897#f", "Git 网络代理地址不能包含参数或片段"},
      {"http://127.0.0.1:7897/\n", "http://127.0.0.1:7897"},  // trailing white space is trimmed first
      {"http://127.0.\t0.1:7897", "Git 网络代理地址无效"},
      {"http://" + std::string(288, 'a') + ".com:1", "Git 网络代理地址无效"},
      {"http://" + std::string(287, 'a') + ".com:1", "http://" + std::string(287, 'a') + ".com:1"},
  };
  for (const Case& c : cases) {
    std::string got;
    const std::string message = refusal([&] { got = normalize_git_proxy(c.value); });
    EXPECT_EQ(message.empty() ? got : message, c.result_or_message) << c.value.dump();
  }
}

