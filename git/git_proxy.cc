#include "git/git_proxy.h"

#include <algorithm>

#include "base/text.h"
#include "base/url.h"
#include "base/user_error.h"

const std::vector<std::string> PROXY_SCHEMES = {"http", "https", "socks5", "socks5h"};

std::string normalize_git_proxy(const Json& value) {
  if (!value.is_string()) throw InvalidValueError("Git 网络代理必须是文本");
  const std::string trimmed = text::trim(value.get<std::string>());
  if (trimmed.empty()) return "";
  if (text::length(trimmed) > 300 || text::has_control_char(trimmed)) throw InvalidValueError("Git 网络代理地址无效");
  const std::optional<url::UrlParts> parts = url::split_url(trimmed);
  const bool port_ok = parts && (!parts->has_port || parts->port.empty() ||
                                 (parts->port.size() <= 5 &&
                                  std::all_of(parts->port.begin(), parts->port.end(),
                                              [](char c) { return c >= '0' && c <= '9'; }) &&
                                  std::stol(parts->port) <= 65535));
  if (!port_ok) throw InvalidValueError("Git 网络代理端口无效");
  std::string host = parts->host;
  if (host.size() >= 2 && host.front() == '[') host = host.substr(1, host.size() - 2);
  const bool known_scheme = std::find(PROXY_SCHEMES.begin(), PROXY_SCHEMES.end(), parts->scheme) != PROXY_SCHEMES.end();
  if (!known_scheme || host.empty() || parts->port.empty()) {
    throw InvalidValueError("Git 网络代理格式应类似 http://127.0.0.1:7897");
  }
  const std::string user = parts->userinfo.substr(0, parts->userinfo.find(':'));
  const size_t password_colon = parts->userinfo.find(':');
  const std::string password = password_colon == std::string::npos ? "" : parts->userinfo.substr(password_colon + 1);
  if (!user.empty() || !password.empty() || (parts->path != "" && parts->path != "/")) {
    throw InvalidValueError("Git 网络代理仅支持不含账号和路径的地址");
  }
  if (!parts->query.empty() || !parts->fragment.empty()) throw InvalidValueError("Git 网络代理地址不能包含参数或片段");
  return text::rtrim_char(trimmed, '/');
}
