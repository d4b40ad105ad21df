#include "git/git_network.h"

#include <algorithm>
#include <array>
#include <stdexcept>

#include "base/log.h"
#include "base/process.h"
#include "base/text.h"
#include "base/user_error.h"
#include "git/git_proxy.h"

namespace {

constexpr logging::Logger LOG{"git_network"};

// Git on Windows and some hooks write CR LF or bare CR; callers compare lines and ids, so
// every break becomes LF and the trailing ones go. Leading text and other trailing blanks stay.
std::string clean_output(std::string_view raw) {
  const std::string valid = text::make_valid_utf8(raw);
  std::string out;
  out.reserve(valid.size());
  for (size_t i = 0; i < valid.size(); ++i) {
    if (valid[i] == '\r') {
      out += '\n';
      if (i + 1 < valid.size() && valid[i + 1] == '\n') ++i;
    } else {
      out += valid[i];
    }
  }
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

bool is_network_command(const std::vector<std::string>& args) {
  return !args.empty() &&
         std::find(NETWORK_COMMANDS.begin(), NETWORK_COMMANDS.end(), args.front()) != NETWORK_COMMANDS.end();
}

std::string describe_timeout(std::chrono::milliseconds timeout) {
  if (timeout.count() % 1000 == 0) return std::to_string(timeout.count() / 1000) + " 秒";
  return std::to_string(timeout.count()) + " 毫秒";
}

void replace_all(std::string& s, const std::string& from, const std::string& to) {
  if (from.empty()) return;
  for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size())) {
    s.replace(at, from.size(), to);
  }
}

// The process layer names the program it failed to start; the git location is not for the
// log or the page, so it is shown as plain "git".
std::string describe_start_failure(const process::Result& result, const std::string& git_executable) {
  std::string description = result.failure.empty() ? std::string("无法启动 git") : result.failure;
  replace_all(description, git_executable, "git");
  return description;
}

}  // namespace

GitResult run_git_command(const std::optional<std::string>& git_executable, const std::string& repo_path,
                          const std::vector<std::string>& args, const std::string& proxy) {
  return run_git_command(git_executable, repo_path, args, proxy, GIT_COMMAND_TIMEOUT);
}

GitResult run_git_command(const std::optional<std::string>& git_executable, const std::string& repo_path,
                          const std::vector<std::string>& args, const std::string& proxy,
                          std::chrono::milliseconds timeout) {
  if (!git_executable) return GitResult{"", GIT_NOT_FOUND_MESSAGE, 1};

  std::vector<std::string> command_line;
  command_line.reserve(args.size() + 2);
  if (!proxy.empty() && is_network_command(args)) {
    command_line.push_back("-c");
    command_line.push_back("http.proxy=" + proxy);
  }
  command_line.insert(command_line.end(), args.begin(), args.end());

  const process::Result result = process::run(*git_executable, command_line, repo_path, timeout);
  if (result.started && !result.timed_out) {
    return GitResult{clean_output(result.out), clean_output(result.err), result.exit_code};
  }

  // Only the caller's own arguments are named: the proxy may carry an address the user would
  // not want in a log file, and the git location says nothing useful.
  const std::string joined_args = text::join(args, " ");
  const std::string description =
      result.timed_out ? "Git 命令超时（" + describe_timeout(timeout) + "）：git " + joined_args
                       : describe_start_failure(result, *git_executable);
  LOG.error("Git 命令执行失败：" + joined_args,
                 logging::exception_trace(std::runtime_error(description)));
  return GitResult{"", text::make_valid_utf8(description), 1};
}

std::string read_system_git_proxy(const std::optional<std::string>& git_executable) {
  if (!git_executable) return "";
  // Read once at start-up from the program's own folder; the user's proxy must not leak in, so
  // this does not go through run_git_command.
  const process::Result result =
      process::run(*git_executable, {"config", "--get", "http.proxy"}, "", SYSTEM_PROXY_READ_TIMEOUT);
  if (!result.started || result.timed_out) {
    const std::string error = result.timed_out ? "Git 命令超时（" + describe_timeout(SYSTEM_PROXY_READ_TIMEOUT) +
                                                     "）：git config --get http.proxy"
                                               : describe_start_failure(result, *git_executable);
    LOG.warning("读取 Git 系统代理失败：" + error);
    return "";
  }
  const std::string configured = clean_output(result.out);
  if (result.exit_code != 0 || text::trim(configured).empty()) return "";
  try {
    return normalize_git_proxy(Json(configured));
  } catch (const InvalidValueError& refused) {
    LOG.warning(std::string("Git 系统代理格式无法在页面展示：") + refused.what());
    return SYSTEM_PROXY_UNSHOWABLE;
  }
}

std::string friendly_git_network_error(std::string_view action, std::string_view stderr_text) {
  const std::string detail = text::trim(stderr_text);
  const std::string lowered = text::to_lower(detail);
  const auto contains_any = [&lowered](std::initializer_list<std::string_view> markers) {
    return std::any_of(markers.begin(), markers.end(),
                       [&lowered](std::string_view marker) { return lowered.find(marker) != std::string::npos; });
  };
  const std::string prefix = std::string(action) + "失败：";
  if (action == "推送" && contains_any({"non-fast-forward", "fetch first", "remote contains work"})) {
    return "推送失败：远端已有新提交，请先 Pull 同步后再 Push";
  }
  if (contains_any({"could not resolve host", "failed to connect", "connection refused", "connection timed out"})) {
    return prefix + "无法连接远端，请检查代理是否已启动或修改 Git 网络代理";
  }
  if (contains_any({"authentication failed", "could not read username", "permission denied"})) {
    return prefix + "远端登录未通过，请检查 GitHub 登录凭据或 SSH 密钥";
  }
  return prefix + (detail.empty() ? std::string("Git 未返回具体原因") : detail);
}
