#include "git/git_proxy.h"

#include <algorithm>

#include "base/system_environment.h"
#include "base/text.h"
#include "base/url.h"
#include "base/user_error.h"

const std::vector<std::string> PROXY_SCHEMES = {"http", "https", "socks5", "socks5h"};

std::string normalize_git_proxy(std::string_view value) {
  const std::string trimmed = text::trim(value);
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

bool git_proxy_in_effect(const RunGit& run_git, const std::string& repo_path, std::string_view settings_proxy) {
  if (!text::trim(settings_proxy).empty()) return true;
  // The variables libcurl reads (it ignores an upper-case HTTP_PROXY); an empty one sets nothing.
  constexpr std::string_view VARIABLES[] = {"http_proxy=", "https_proxy=", "HTTPS_PROXY=", "all_proxy=", "ALL_PROXY="};
  for (const std::string& entry : system_environment::entries()) {
    const std::string_view variable(entry);
    for (std::string_view name : VARIABLES) {
      if (variable.starts_with(name) && variable.size() > name.size()) return true;
    }
  }
  const GitResult configured = run_git(repo_path, {"config", "--get-regexp", "^https?\\.(.*\\.)?proxy$"});
  if (configured.code != 0) return false;
  // Each line is "name value"; an empty value turns a proxy of a wider scope off again.
  for (size_t start = 0; start < configured.out.size();) {
    size_t end = configured.out.find('\n', start);
    if (end == std::string::npos) end = configured.out.size();
    const std::string_view line = std::string_view(configured.out).substr(start, end - start);
    start = end + 1;
    const size_t space = line.find(' ');
    if (space != std::string_view::npos && !text::trim(line.substr(space + 1)).empty()) return true;
  }
  return false;
}
