#include "repo/repo_messages.h"

#include <algorithm>
#include <initializer_list>

#include "base/text.h"
#include "git/read_failure.h"

std::string read_failure_reason(const GitResult& result, const std::string& repo_path) {
  const ReadFailure failure = read_failure_of(result, repo_path);
  switch (failure.kind) {
    case ReadFailure::Kind::ownership_refused:
      return "Git 拒绝读取：该文件夹属于其他用户。如信任它，可运行 git config --global --add safe.directory " +
             failure.text;
    case ReadFailure::Kind::git_said: return failure.text;
    case ReadFailure::Kind::nothing_said: break;
  }
  return "Git 未返回具体原因（退出码 " + std::to_string(failure.exit_code) + "）";
}

const char* network_action_word(NetworkAction action) {
  switch (action) {
    case NetworkAction::push: return "推送";
    case NetworkAction::pull: return "拉取";
    case NetworkAction::fetch: return "获取";
  }
  return "获取";
}

namespace {

// The lines a remote sent through Git ("remote: …"), without that mark; what a server-side hook
// printed to explain its refusal.
std::string remote_lines(std::string_view output) {
  std::string lines;
  constexpr std::string_view MARK = "remote:";
  for (size_t start = 0; start <= output.size();) {
    size_t end = output.find('\n', start);
    if (end == std::string_view::npos) end = output.size();
    const std::string_view line = output.substr(start, end - start);
    start = end + 1;
    if (!line.starts_with(MARK)) continue;
    const std::string said = text::trim(line.substr(MARK.size()));
    if (said.empty()) continue;
    if (!lines.empty()) lines += '\n';
    lines += said;
  }
  return lines;
}

}  // namespace

std::string network_failure_message(NetworkAction action, std::string_view stderr_text, bool proxy_in_effect) {
  const std::string detail = text::trim(stderr_text);
  const std::string lowered = text::to_lower(detail);
  const auto contains_any = [&lowered](std::initializer_list<std::string_view> markers) {
    return std::any_of(markers.begin(), markers.end(),
                       [&lowered](std::string_view marker) { return lowered.find(marker) != std::string::npos; });
  };
  const std::string prefix = std::string(network_action_word(action)) + "失败：";
  if (action == NetworkAction::push && contains_any({"non-fast-forward", "fetch first", "remote contains work"})) {
    return "推送失败：远端已有新提交，请先 Pull 同步后再 Push";
  }
  const bool unreachable =
      contains_any({"could not resolve", "failed to connect", "connection refused", "connection timed out",
                    "name or service not known", "temporary failure in name resolution"});
  // Without a proxy, sending the user to check one misleads: the network or the address is what
  // failed. A proxy that could not be found is a proxy fault whatever the settings say.
  if (unreachable && (proxy_in_effect || contains_any({"could not resolve proxy"}))) {
    return prefix + "无法连接远端，请检查代理是否已启动或修改 Git 网络代理";
  }
  if (unreachable &&
      contains_any({"could not resolve", "name or service not known", "temporary failure in name resolution"})) {
    return prefix + "无法解析远程主机地址，请检查网络连接";
  }
  if (unreachable) return prefix + "无法连接远程主机，请检查网络连接";
  // A server-side hook's refusal: its own words are the reason, Git's summary around them is not.
  if (contains_any({"[remote rejected]", "hook declined"})) {
    const std::string said = remote_lines(detail);
    if (!said.empty()) return prefix + "远端拒绝：" + said;
  }
  if (contains_any({"authentication failed", "could not read username", "permission denied"})) {
    return prefix + "远端登录未通过，请检查 GitHub 登录凭据或 SSH 密钥";
  }
  return prefix + (detail.empty() ? std::string("Git 未返回具体原因") : detail);
}
