#include "git/git_network.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <set>
#include <stdexcept>

#include "base/log.h"
#include "base/process.h"
#include "base/system_environment.h"
#include "base/text.h"
#include "base/user_error.h"
#include "git/git_locks.h"
#include "git/git_proxy.h"

namespace {

constexpr logging::Logger LOG{"git_network"};

// Git on Windows and some hooks write CR LF or bare CR; callers compare lines and ids, so
// every break becomes LF and the trailing ones go. Leading text and other trailing blanks stay.
// Works in place: the output may be tens of megabytes.
std::string clean_output(std::string raw) {
  if (!text::is_valid_utf8(raw)) raw = text::make_valid_utf8(raw);
  size_t kept = 0;
  for (size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] == '\r') {
      raw[kept++] = '\n';
      if (i + 1 < raw.size() && raw[i + 1] == '\n') ++i;
    } else {
      raw[kept++] = raw[i];
    }
  }
  raw.resize(kept);
  while (!raw.empty() && raw.back() == '\n') raw.pop_back();
  return raw;
}

// Every locale category but LC_MESSAGES, which LC_ALL would otherwise override.
constexpr std::array<const char*, 11> NON_MESSAGE_CATEGORIES = {
    "LC_CTYPE",  "LC_NUMERIC", "LC_TIME",      "LC_COLLATE",     "LC_MONETARY",      "LC_PAPER",
    "LC_NAME",   "LC_ADDRESS", "LC_TELEPHONE", "LC_MEASUREMENT", "LC_IDENTIFICATION"};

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

// Why git did not start, in the user's words. The git location is not for the log or the page,
// so it is shown as plain "git".
std::string describe_start_failure(const process::Result& result, const std::string& git_executable,
                                   const std::string& working_folder) {
  std::string description;
  switch (result.start_failure) {
    case process::StartFailure::no_working_folder: description = "工作目录不存在：" + working_folder; break;
    case process::StartFailure::no_pipe: description = std::string("无法创建管道：") + std::strerror(result.start_errno); break;
    case process::StartFailure::stopping: description = "程序正在退出，不再启动新的进程"; break;
    case process::StartFailure::not_spawned:
      description = "无法启动 " + git_executable + "：" + std::strerror(result.start_errno);
      break;
    case process::StartFailure::none: description = "无法启动 git"; break;
  }
  replace_all(description, git_executable, "git");
  return description;
}

}  // namespace

std::vector<std::string> git_environment(std::vector<std::string> inherited) {
  const auto value_of = [&inherited](std::string_view name) -> std::optional<std::string> {
    for (const std::string& entry : inherited) {
      if (entry.size() > name.size() && entry.starts_with(name) && entry[name.size()] == '=') {
        return entry.substr(name.size() + 1);
      }
    }
    return std::nullopt;
  };
  // Git has no terminal here: where it would open an editor on a message (continuing a rebase, a
  // cherry-pick), it takes the message as prepared, which the user has edited in the page. ":" is
  // the editor Git itself never starts, so no program of that name is needed (Windows has no
  // `true`).
  std::vector<process::EnvironmentChange> changes = {{"GIT_TERMINAL_PROMPT", "0"}, {"GIT_EDITOR", ":"}};
  // gettext takes LC_ALL before LC_MESSAGES, and LANGUAGE before both; an empty LC_ALL is unset.
  if (const std::optional<std::string> all = value_of("LC_ALL"); all && !all->empty()) {
    for (const char* category : NON_MESSAGE_CATEGORIES) changes.emplace_back(category, *all);
  }
  changes.emplace_back("LC_ALL", std::nullopt);
  changes.emplace_back("LC_MESSAGES", "C");
  changes.emplace_back("LANGUAGE", std::nullopt);

  return process::changed_environment(std::move(inherited), changes);
}

std::vector<std::string> with_literal_paths(std::vector<std::string> args, const std::vector<std::string>& paths) {
  args.reserve(args.size() + paths.size() + 1);
  args.push_back("--");
  for (const std::string& path : paths) args.push_back(":(literal)" + path);
  return args;
}

GitResult run_git_command(const std::optional<std::string>& git_executable, const std::string& repo_path,
                          const std::vector<std::string>& args, const std::string& proxy) {
  return run_git_command(git_executable, repo_path, args, proxy, GitCommandOptions{});
}

GitResult run_git_command(const std::optional<std::string>& git_executable, const std::string& repo_path,
                          const std::vector<std::string>& args, const std::string& proxy,
                          const GitCommandOptions& options) {
  if (!git_executable) return GitResult{"", GIT_NOT_FOUND_MESSAGE, 1};

  std::vector<std::string> command_line;
  command_line.reserve(args.size() + 2);
  if (!proxy.empty() && is_network_command(args)) {
    command_line.push_back("-c");
    command_line.push_back("http.proxy=" + proxy);
  }
  command_line.insert(command_line.end(), args.begin(), args.end());

  process::Options run_options;
  run_options.working_folder = repo_path;
  run_options.timeout = options.timeout;
  run_options.environment = git_environment(options.environment ? *options.environment : system_environment::entries());
  run_options.max_output_bytes = options.max_output_bytes;
  run_options.count_beyond_cap = options.count_beyond_cap;
  // Noted before the call, so that a stopped call names only the locks it left itself.
  const std::set<std::string> locks_before = git_lock_files(repo_path);
  process::Result result = process::run(*git_executable, command_line, run_options);
  if (result.started && !result.timed_out && !result.output_too_large) {
    if (result.out_cut) {
      return GitResult{"", clean_output(std::move(result.err)), result.exit_code, false, true, result.out_bytes};
    }
    std::string out = options.keep_output_bytes ? std::move(result.out) : clean_output(std::move(result.out));
    return GitResult{std::move(out), clean_output(std::move(result.err)), result.exit_code};
  }

  // Only the caller's own arguments are named: the proxy may carry an address the user would
  // not want in a log file, and the git location says nothing useful.
  const std::string joined_args = text::join(args, " ");
  std::string description =
      result.output_too_large ? GIT_OUTPUT_TOO_LARGE_MESSAGE
      : result.timed_out      ? "Git 命令超时（" + describe_timeout(options.timeout) + "）：git " + joined_args
                              : describe_start_failure(result, *git_executable, repo_path);
  // Git was asked to end and had its grace to remove its locks; one still there blocks every later
  // command, in this program or a terminal, so the user learns which file it is.
  if (result.timed_out) {
    if (const std::string note = locks_left_note(locks_before, git_lock_files(repo_path)); !note.empty()) {
      description += "；" + note;
    }
  }
  LOG.error("Git 命令执行失败：" + joined_args,
                 logging::exception_trace(std::runtime_error(description)));
  GitResult failed{"", text::make_valid_utf8(description), 1, result.output_too_large};
  failed.timed_out = result.timed_out && !result.output_too_large;
  return failed;
}

std::string read_system_git_proxy(const std::optional<std::string>& git_executable) {
  if (!git_executable) return "";
  // Read once at start-up from the program's own folder; the user's proxy must not leak in, so
  // this does not go through run_git_command.
  process::Options run_options;
  run_options.timeout = SYSTEM_PROXY_READ_TIMEOUT;
  run_options.environment = git_environment(system_environment::entries());
  process::Result result = process::run(*git_executable, {"config", "--get", "http.proxy"}, run_options);
  if (!result.started || result.timed_out || result.output_too_large) {
    const std::string error =
        result.output_too_large ? GIT_OUTPUT_TOO_LARGE_MESSAGE
        : result.timed_out
            ? "Git 命令超时（" + describe_timeout(SYSTEM_PROXY_READ_TIMEOUT) + "）：git config --get http.proxy"
            : describe_start_failure(result, *git_executable, "");
    LOG.warning("读取 Git 系统代理失败：" + error);
    return "";
  }
  const std::string configured = clean_output(std::move(result.out));
  if (result.exit_code != 0 || text::trim(configured).empty()) return "";
  try {
    return normalize_git_proxy(configured);
  } catch (const InvalidValueError& refused) {
    LOG.warning(std::string("Git 系统代理格式无法在页面展示：") + refused.what());
    return SYSTEM_PROXY_UNSHOWABLE;
  }
}

std::string git_failure_text(const GitResult& result) {
  if (!text::trim(result.err).empty()) return result.err;
  if (!text::trim(result.out).empty()) return result.out;
  return "Git 未返回具体原因";
}
