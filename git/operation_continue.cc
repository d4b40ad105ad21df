/*
 * Shows the message an interrupted operation will commit with, and carries the operation on with
 * the user's edited text. Both entry points first ask which operation is in progress and hand a
 * merge to its own functions; the others are looked up in STEPS. The message is checked and
 * written before Git runs, because Git reads the file while continuing. The result is judged from
 * Git's exit code together with a second look at whether an operation is still in progress.
 */
#include "git/operation_continue.h"

#include <filesystem>
#include <fstream>
#include <iterator>

#include "base/text.h"
#include "base/user_error.h"
#include "git/commit_message.h"
#include "git/conflict_resolution.h"
#include "git/repo_operation.h"

namespace {

// An operation that goes on with `git <command> --continue`. `name` is compared with what
// operation_in_progress returns, so it is spelled "cherry_pick" where Git's command is
// "cherry-pick".
struct Step {
  const char* name;
  const char* command;
  const char* word;  // what the user calls it
};

constexpr Step STEPS[] = {
    {"rebase", "rebase", "变基"},
    {"cherry_pick", "cherry-pick", "拣选"},
    {"revert", "revert", "还原"},
};

// nullptr for a name outside the table, a merge included, so callers deal with a merge first.
const Step* step_named(const std::string& name) {
  for (const Step& step : STEPS) {
    if (name == step.name) return &step;
  }
  return nullptr;
}

// The file Git reads the message from when the operation goes on. A rebase keeps the replayed
// commit's message apart from MERGE_MSG, and only its own copy is read when it commits; a rebase
// by patches keeps none that can be edited.
std::optional<std::filesystem::path> message_file(const std::string& repo_path, const std::string& operation) {
  const std::optional<std::filesystem::path> dir = git_dir_of(repo_path);
  if (!dir) return std::nullopt;
  const std::filesystem::path file = operation == "rebase" ? *dir / "rebase-merge" / "message" : *dir / "MERGE_MSG";
  std::error_code error;
  // With an error_code a failed lookup answers false instead of throwing. A rebase by patches ends
  // here, as it has no rebase-merge folder.
  if (!std::filesystem::is_regular_file(file, error)) return std::nullopt;
  return file;
}

// A file that can't be opened reads as "", the same as an empty one.
std::string read_whole(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Looks in both streams; the line break between them keeps a marker from forming across the join.
// The match relies on Git's English wording.
bool stopped_at_conflict(const GitResult& result) {
  const std::string said = result.out + "\n" + result.err;
  return said.find("CONFLICT") != std::string::npos || said.find("could not apply") != std::string::npos;
}

}  // namespace

std::optional<std::string> prepared_operation_message(const std::string& repo_path, const RunGit& run_git) {
  const std::optional<std::string> operation = operation_in_progress(repo_path);
  if (!operation) throw UserError("当前没有进行中的操作", ErrorKind::conflict);
  if (*operation == "merge") return prepared_merge_message(repo_path, run_git);
  const std::optional<std::filesystem::path> file = message_file(repo_path, *operation);
  if (!file) return std::nullopt;
  return text::make_valid_utf8(strip_commit_message(read_whole(*file), comment_text(run_git, repo_path)));
}

ContinueOutcome continue_operation(const std::string& repo_path, const RunGit& run_git, long long unmerged,
                                   const std::optional<std::string>& message) {
  const std::optional<std::string> operation = operation_in_progress(repo_path);
  if (!operation) throw UserError("当前没有进行中的操作", ErrorKind::conflict);
  // Leaves before the check of `unmerged` below, so continue_merge is given the count itself.
  if (*operation == "merge") return {continue_merge(repo_path, run_git, unmerged, message), true};
  const Step* step = step_named(*operation);
  if (!step) throw UserError("当前没有进行中的操作", ErrorKind::conflict);
  if (unmerged > 0) {
    throw UserError("仍有 " + std::to_string(unmerged) + " 个文件存在冲突，请先解决并暂存", ErrorKind::conflict);
  }
  if (message) {
    // Checked even when message_file finds nothing to write to, so a bad message is refused before
    // Git is started.
    const std::string cleaned = strip_commit_message(*message, comment_text(run_git, repo_path));
    if (cleaned.empty()) throw UserError("提交说明不能为空");
    if (cleaned.find('\0') != std::string::npos) throw UserError("提交说明不能包含空字符");
    // Only where Git will read it: a rebase by patches has no message to replace.
    if (const std::optional<std::filesystem::path> file = message_file(repo_path, *operation)) {
      std::ofstream out(*file, std::ios::binary | std::ios::trunc);
      out << cleaned << '\n';
      // Flushing brings out a failed write, such as a full disk, before Git could commit with a
      // message cut short.
      if (!out.flush()) throw UserError("无法保存提交说明", ErrorKind::internal);
    }
  }
  const GitResult continued = run_git(repo_path, {step->command, "--continue"});
  // Exit code 0 does not mean finished: a rebase that stops at an "edit" step also exits with 0
  // while the operation stays open.
  const bool still_in_progress = operation_in_progress(repo_path).has_value();
  if (continued.code == 0) {
    if (!still_in_progress) return {std::string(step->word) + "已完成", true};
    return {std::string("已继续") + step->word + "，操作仍在进行中", false};
  }
  // Both conditions matter. A commit hook that refuses, for example, also leaves the operation in
  // progress, but without a conflict that is a failure to report with Git's text.
  if (still_in_progress && stopped_at_conflict(continued)) {
    return {std::string("已继续") + step->word + "，下一个提交出现冲突，请解决后再继续", false};
  }
  throw GitStepError(std::string("继续") + step->word + "失败", git_failure_text(continued));
}
