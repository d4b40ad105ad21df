// The one way this program runs `git`: an argument vector in a repository folder, both outputs
// captured as text, bounded in time. Also Git's network side: which commands get the user's
// proxy, Git's own configured proxy, and push/pull failures worded for the user.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Outcome of one git call. Both texts are valid UTF-8 with line breaks normalised to LF and the
// trailing ones removed. `out`/`err` because stdout/stderr are macros in <cstdio>.
struct GitResult {
  std::string out;
  std::string err;
  int code = 0;  // 0 is success; anything else, an ended-by-signal process included, is failure
};

// What the layers above receive instead of the runner itself, so tests can hand in their own.
using RunGit = std::function<GitResult(const std::string& repo_path, const std::vector<std::string>& args)>;

// Commands that reach a remote and therefore get the user's proxy.
inline const std::vector<std::string> NETWORK_COMMANDS = {"ls-remote", "pull", "push", "fetch"};

inline constexpr std::chrono::seconds GIT_COMMAND_TIMEOUT{30};
inline constexpr std::chrono::seconds SYSTEM_PROXY_READ_TIMEOUT{3};

inline constexpr const char* GIT_NOT_FOUND_MESSAGE = "未找到 Git，请先安装 Git 后再使用仓库功能";
inline constexpr const char* SYSTEM_PROXY_UNSHOWABLE = "已配置（地址包含认证信息或特殊格式）";

// Never throws. A missing git gives code 1 with GIT_NOT_FOUND_MESSAGE and logs nothing; a start
// failure or a time-out gives code 1 with a description in `err` and one ERROR line.
GitResult run_git_command(const std::optional<std::string>& git_executable, const std::string& repo_path,
                          const std::vector<std::string>& args, const std::string& proxy = "");
GitResult run_git_command(const std::optional<std::string>& git_executable, const std::string& repo_path,
                          const std::vector<std::string>& args, const std::string& proxy,
                          std::chrono::milliseconds timeout);

// Git's own http.proxy as the settings page may show it; "" when none or unreadable. Never throws.
std::string read_system_git_proxy(const std::optional<std::string>& git_executable);

// `action` is "推送" or "拉取".
std::string friendly_git_network_error(std::string_view action, std::string_view stderr_text);
