/*
 * Finds out which operation Git has left half-done in a repository, and ends it by committing a
 * merge or by aborting. git_dir_of locates Git's folder, operation_in_progress looks for marker
 * files in it, and the other functions begin with that answer and throw UserError when it doesn't
 * fit. Only then do they have Git change anything, through the caller's run_git. No state is kept
 * between calls; each reads the disk again.
 */
#include "git/repo_operation.h"

#include <fstream>
#include <iterator>
#include <system_error>

#include "base/text.h"
#include "base/utf8_path.h"
#include "git/commit_message.h"
#include "git/git_actions.h"

namespace {

// The error_code overload doesn't throw on a file system error, so a marker that can't be examined
// counts as absent.
bool present(const std::filesystem::path& path) {
  std::error_code error;
  return std::filesystem::exists(path, error);
}

// `name` is what operation_in_progress returns and `command` is Git's subcommand; they differ for
// cherry_pick and cherry-pick.
struct Operation {
  const char* name;
  const char* command;
  const char* aborted_message;
};

constexpr Operation OPERATIONS[] = {
    {"merge", "merge", "已中止合并"},
    {"rebase", "rebase", "已中止变基"},
    {"cherry_pick", "cherry-pick", "已中止拣选"},
    {"revert", "revert", "已中止还原"},
};

}  // namespace

std::optional<std::filesystem::path> git_dir_of(const std::string& repo_path) {
  const std::filesystem::path entry = paths::from_utf8(repo_path) / ".git";
  std::error_code error;
  if (std::filesystem::is_directory(entry, error)) return entry;
  if (!std::filesystem::is_regular_file(entry, error)) return std::nullopt;
  std::ifstream in(entry, std::ios::binary);
  std::string line;
  if (!std::getline(in, line)) return std::nullopt;
  // The blank belongs to the prefix. "gitdir: ../store.git\r" leaves "../store.git\r", and the
  // loop below then drops the carriage return.
  constexpr std::string_view PREFIX = "gitdir: ";
  if (!line.starts_with(PREFIX)) return std::nullopt;
  std::string target = line.substr(PREFIX.size());
  while (!target.empty() && (target.back() == '\r' || target.back() == ' ')) target.pop_back();
  if (target.empty()) return std::nullopt;
  const std::filesystem::path dir = paths::from_utf8(target);
  // A relative target is relative to the folder that holds the `.git` file.
  return dir.is_absolute() ? dir : paths::from_utf8(repo_path) / dir;
}

std::optional<std::string> operation_in_progress(const std::string& repo_path) {
  const std::optional<std::filesystem::path> dir = git_dir_of(repo_path);
  if (!dir) return std::nullopt;
  if (present(*dir / "rebase-merge")) return "rebase";
  if (present(*dir / "rebase-apply")) {
    // `git am` marks its use of the shared folder with this file.
    if (present(*dir / "rebase-apply" / "applying")) return std::nullopt;
    return "rebase";
  }
  if (present(*dir / "MERGE_HEAD")) return "merge";
  if (present(*dir / "CHERRY_PICK_HEAD")) return "cherry_pick";
  if (present(*dir / "REVERT_HEAD")) return "revert";
  return std::nullopt;
}

std::string prepared_merge_message(const std::string& repo_path, const RunGit& run_git) {
  // An empty optional differs from "merge" too, so this also refuses when nothing is in progress.
  if (operation_in_progress(repo_path) != "merge") throw UserError("当前没有进行中的合并", ErrorKind::conflict);
  const std::optional<std::filesystem::path> dir = git_dir_of(repo_path);
  std::string prepared;
  if (dir) {
    // If MERGE_MSG can't be opened, `prepared` stays empty, and continue_merge then refuses the
    // empty message.
    std::ifstream in(*dir / "MERGE_MSG", std::ios::binary);
    prepared.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  return text::make_valid_utf8(strip_commit_message(prepared, comment_text(run_git, repo_path)));
}

std::string continue_merge(const std::string& repo_path, const RunGit& run_git, long long unmerged,
                           const std::optional<std::string>& message) {
  if (operation_in_progress(repo_path) != "merge") throw UserError("当前没有进行中的合并", ErrorKind::conflict);
  if (unmerged > 0) {
    throw UserError("仍有 " + std::to_string(unmerged) + " 个文件存在冲突，请先解决并暂存", ErrorKind::conflict);
  }
  // Cleaned here as Git's editor would have, so that what is committed is what the user saw and
  // an empty result is refused before Git is asked.
  const std::string cleaned = message ? strip_commit_message(*message, comment_text(run_git, repo_path))
                                      : prepared_merge_message(repo_path, run_git);
  if (cleaned.empty()) throw UserError("合并说明不能为空");
  // A process argument ends at its first null character, so Git would get only part of the
  // message.
  if (cleaned.find('\0') != std::string::npos) throw UserError("合并说明不能包含空字符");
  // The message is already stripped. Verbatim keeps Git from cleaning it again, whatever
  // commit.cleanup says.
  const GitResult committed = run_git(repo_path, {"commit", "--cleanup=verbatim", "-m", cleaned});
  if (committed.code != 0) throw UserError(git_failure_text(committed), ErrorKind::internal);
  return "合并已完成";
}

std::string abort_operation(const std::string& repo_path, const RunGit& run_git) {
  const std::optional<std::string> current = operation_in_progress(repo_path);
  if (!current) throw UserError("当前没有进行中的操作", ErrorKind::conflict);
  for (const Operation& operation : OPERATIONS) {
    if (*current != operation.name) continue;
    const GitResult aborted = run_git(repo_path, {operation.command, "--abort"});
    if (aborted.code != 0) throw UserError(git_failure_text(aborted), ErrorKind::internal);
    return operation.aborted_message;
  }
  // Reached only if operation_in_progress returns a name that has no entry in OPERATIONS.
  throw UserError("当前没有进行中的操作", ErrorKind::conflict);
}
