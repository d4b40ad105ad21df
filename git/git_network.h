// The one way this program runs `git`: an argument vector in a repository folder, both outputs
// captured as text, bounded in time. Also Git's network side: which commands get the user's
// proxy, Git's own configured proxy, and push/pull failures worded for the user.
//
// Git always runs with its messages in English whatever the user's locale (the push/pull wording
// and the stale-selection refusal look for Git's English phrases), no terminal prompt, no editor
// (GIT_EDITOR=true), standard input from /dev/null and each output stream capped at
// process::MAX_OUTPUT_BYTES. Paths are made literal in the arguments themselves
// (with_literal_paths), not in Git's environment, which every hook inherits.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/process.h"

// Outcome of one git call. Both texts are valid UTF-8 with line breaks normalised to LF and the
// trailing ones removed. `out`/`err` because stdout/stderr are macros in <cstdio>.
struct GitResult {
  std::string out;
  std::string err;
  int code = 0;  // 0 is success; anything else, an ended-by-signal process included, is failure
  // Git wrote more than the runner reads: the call failed (code 1, `out` empty, `err` the
  // message GIT_OUTPUT_TOO_LARGE_MESSAGE), and whatever was read is not handed on as if whole.
  bool output_too_large = false;
  // Only for a runner that counts beyond its cap (GitCommandOptions::count_beyond_cap): standard
  // output passed the cap, `out` is empty rather than a head posing as the whole, `code` is
  // Git's own, and `output_bytes` is how many bytes Git wrote there.
  bool output_cut = false;
  size_t output_bytes = 0;
  // Git was stopped at the time-out (code 1, `err` the time-out message). Whatever asked must not
  // ask again in another form: that would only wait as long once more.
  bool timed_out = false;
};

// What the layers above receive instead of the runner itself, so tests can hand in their own.
using RunGit = std::function<GitResult(const std::string& repo_path, const std::vector<std::string>& args)>;
// The runner for what must arrive byte for byte (a file's content as Git stores it, an image
// say): standard output kept exactly, up to `max_output_bytes`; beyond that the call fails as
// `output_too_large`.
using RunGitBytes = std::function<GitResult(const std::string& repo_path, const std::vector<std::string>& args,
                                            size_t max_output_bytes)>;

// Commands that reach a remote and therefore get the user's proxy.
inline const std::vector<std::string> NETWORK_COMMANDS = {"ls-remote", "pull", "push", "fetch"};

inline constexpr std::chrono::seconds GIT_COMMAND_TIMEOUT{30};
inline constexpr std::chrono::seconds SYSTEM_PROXY_READ_TIMEOUT{3};

inline constexpr const char* GIT_NOT_FOUND_MESSAGE = "未找到 Git，请先安装 Git 后再使用仓库功能";
inline constexpr const char* SYSTEM_PROXY_UNSHOWABLE = "已配置（地址包含认证信息或特殊格式）";
inline const std::string GIT_OUTPUT_TOO_LARGE_MESSAGE =
    "Git 输出过大（超过 " + std::to_string(process::MAX_OUTPUT_BYTES / process::MIB) + " MB），已停止读取";

struct GitCommandOptions {
  std::chrono::milliseconds timeout = GIT_COMMAND_TIMEOUT;
  // The environment git starts from (NAME=VALUE entries); none: this program's own.
  std::optional<std::vector<std::string>> environment;
  // How much of standard output is kept; with `count_beyond_cap` the rest is counted, not kept,
  // and Git runs to its end (see GitResult::output_cut).
  size_t max_output_bytes = process::MAX_OUTPUT_BYTES;
  bool count_beyond_cap = false;
  // Standard output handed on byte for byte (a file's content as Git stores it): neither made
  // valid UTF-8 nor its line breaks changed.
  bool keep_output_bytes = false;
};

// The environment a git child gets: `inherited` with GIT_TERMINAL_PROMPT=0, GIT_EDITOR=true and
// English messages; pathspec settings stay the user's, so hooks read their own pathspecs as they
// would in a terminal. For the messages only LC_MESSAGES becomes C and LANGUAGE goes; a set
// LC_ALL is replaced by the same value in every other category, so hooks keep the user's
// character set, collation and formats.
std::vector<std::string> git_environment(std::vector<std::string> inherited);

// `args`, then "--" and each path with the literal pathspec magic ":(literal)": the path is that
// file, never a pattern (`*.txt`, `[ab].txt`), short magic (`:!x`) or an option (`-x`). Only for
// commands that read pathspecs after "--" (add, commit, diff of revisions or the index, log,
// rev-list, ls-files, …); `diff --no-index` and `check-ignore` take plain names and refuse it.
std::vector<std::string> with_literal_paths(std::vector<std::string> args, const std::vector<std::string>& paths);

// Never throws. A missing git gives code 1 with GIT_NOT_FOUND_MESSAGE and logs nothing; a start
// failure, a time-out (also marked `timed_out`) or too much output gives code 1 with a description
// in `err` and one ERROR line.
GitResult run_git_command(const std::optional<std::string>& git_executable, const std::string& repo_path,
                          const std::vector<std::string>& args, const std::string& proxy = "");
GitResult run_git_command(const std::optional<std::string>& git_executable, const std::string& repo_path,
                          const std::vector<std::string>& args, const std::string& proxy,
                          const GitCommandOptions& options);

// Git's own http.proxy as the settings page may show it; "" when none or unreadable. Never throws.
std::string read_system_git_proxy(const std::optional<std::string>& git_executable);

// Git's own text for a failure: standard error, else standard output (where `git commit` puts
// some of its refusals), else a sentence of our own.
std::string git_failure_text(const GitResult& result);
