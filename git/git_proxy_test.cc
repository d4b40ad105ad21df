/*
 * Pins down which proxy addresses normalize_git_proxy accepts, and when git_proxy_in_effect
 * answers true. Both tests walk a table and print the case's input when a check fails. The second
 * runs Git in a temporary repository and changes this process's environment, so its cases depend
 * on cleaning up: the repository's settings are cleared at the start of each case, the variable at
 * its end.
 */
#include "git/git_proxy.h"

#include <gtest/gtest.h>

#include "base/system_environment.h"
#include "base/user_error.h"
#include "tests/support/git_fixture.h"
#include "tests/support/refusal.h"
#include "tests/support/temp_dir.h"

using testing_support::refusal;

TEST(GitProxyRule, AcceptsSchemeHostPortOnly) {
  struct Case {
    std::string value;
    // The normalized address for an accepted value, the user's message for a refused one.
    std::string result_or_message;
  };
  // The two long hosts mark the length limit: 7 + 287 + 4 + 2 = 300 characters pass, and one more
  // "a" is refused. Port 0 passes while 65536 doesn't, and the scheme keeps the case it was typed
  // in.
  const Case cases[] = {
      {" http://127.0.0.1:7897/ ", "http://127.0.0.1:7897"},
      {"SOCKS5H://127.0.0.1:1080", "SOCKS5H://127.0.0.1:1080"},
      {"http://127.0.0.1:0", "http://127.0.0.1:0"},
      {"http://[::1]:8080", "http://[::1]:8080"},
      {"", ""},
      {"   ", ""},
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
    // A refusal leaves `got` empty and gives a message; an accepted value gives an empty message.
    // A blank value therefore has to come out as "" without any refusal.
    const std::string message = refusal([&] { got = normalize_git_proxy(c.value); });
    EXPECT_EQ(message.empty() ? got : message, c.result_or_message) << c.value;
  }
}


TEST(GitProxyInEffect, SettingsGitConfigurationOrEnvironment) {
  testing_support::TempDir dir;
  const testing_support::GitRepo repo = testing_support::GitRepo::init(dir / "repo");
  // Git sees neither the user's nor the system's configuration, only the repository's.
  GitCommandOptions options;
  // The proxy variables of the cases are set in this program's environment, not in this list, so
  // those cases test what the function finds in its own environment.
  options.environment = std::vector<std::string>{"HOME=" + (dir / "home").string(), "GIT_CONFIG_NOSYSTEM=1",
                                                 "PATH=/usr/bin:/bin"};
  const RunGit run_git = [&](const std::string& path, const std::vector<std::string>& args) {
    return run_git_command(testing_support::git_executable(), path, args, "", options);
  };
  const char* const VARIABLES[] = {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"};
  // A proxy variable inherited from the machine running the tests would turn the cases that expect
  // false into true. HTTP_PROXY in capitals is not in the list; libcurl does not read it.
  for (const char* name : VARIABLES) system_environment::remove_variable(name);

  struct Case {
    std::vector<std::string> config;  // name, value pairs set in the repository
    std::string settings_proxy;
    const char* variable;  // set to a proxy in this program's environment; nullptr: none
    bool expected;
  };
  // A key in the http section is not enough, as http.sslVerify shows, and neither is http.proxy
  // with an empty value.
  const Case cases[] = {
      {{}, "", nullptr, false},
      {{}, "http://127.0.0.1:7897", nullptr, true},
      {{"http.proxy", "http://127.0.0.1:7897"}, "", nullptr, true},
      {{"https.proxy", "socks5://127.0.0.1:1080"}, "", nullptr, true},
      {{"http.https://example.com/.proxy", "http://127.0.0.1:7897"}, "", nullptr, true},
      {{"http.proxy", ""}, "", nullptr, false},  // set to nothing: no proxy
      {{"http.sslVerify", "false"}, "", nullptr, false},
      {{}, "", "https_proxy", true},
      {{}, "", "ALL_PROXY", true},
  };
  for (const Case& c : cases) {
    // Clears what the case before wrote. The setting for one address sits in a subsection of its
    // own, which removing "http" leaves in place, so it is named separately.
    for (const char* section : {"http", "https", "http.https://example.com/"}) {
      try {
        repo.run({"config", "--local", "--remove-section", section});
      } catch (const std::exception&) {
        // the section was not there
      }
    }
    // Steps over name and value together; an empty list sets nothing.
    for (size_t i = 0; i + 1 < c.config.size(); i += 2) repo.run({"config", "--local", c.config[i], c.config[i + 1]});
    if (c.variable) system_environment::set_variable(c.variable, "http://127.0.0.1:7897");
    EXPECT_EQ(git_proxy_in_effect(run_git, repo.path().string(), c.settings_proxy), c.expected)
        << c.settings_proxy << " " << (c.config.empty() ? "" : c.config[0]) << " " << (c.variable ? c.variable : "");
    // Reached even when the check above fails, since EXPECT_EQ goes on. Left set, the variable
    // would decide the cases after it.
    if (c.variable) system_environment::remove_variable(c.variable);
  }
}
