#include "git/conflict_resolution.h"

#include <filesystem>
#include <system_error>

#include "base/text.h"
#include "base/utf8_path.h"
#include "git/git_actions.h"
#include "git/repo_operation.h"

namespace {

// Git's own words: standard error, else standard output, else a sentence of ours.
void require_conflicted(const std::string& relative, const std::set<std::string>& conflicted) {
  if (!conflicted.contains(relative)) throw UserError(NOT_CONFLICTED_MESSAGE, ErrorKind::conflict);
}

// Git's answer when the chosen side has no version of the file: that side deleted it.
bool side_has_no_version(const GitResult& result) {
  return result.err.find("does not have our version") != std::string::npos ||
         result.err.find("does not have their version") != std::string::npos;
}

// `git add` records a file that is gone as its removal; `git rm` is clearer about it and never
// trips over a path that matches no file.
GitResult stage_as_it_stands(const std::string& repo_path, const std::string& relative, const RunGit& run_git) {
  std::error_code error;
  const std::filesystem::path file = paths::from_utf8(repo_path) / paths::from_utf8(relative);
  const bool present = std::filesystem::symlink_status(file, error).type() != std::filesystem::file_type::not_found;
  if (present) return run_git(repo_path, with_literal_paths({"add"}, {relative}));
  return run_git(repo_path, with_literal_paths({"rm", "-q", "--cached"}, {relative}));
}

}  // namespace

const char* checkout_flag_for(ConflictSide side, const std::optional<std::string>& operation) {
  const bool rebase = operation == "rebase";
  const bool ours = (side == ConflictSide::local) != rebase;
  return ours ? "--ours" : "--theirs";
}

std::string take_conflict_side(const std::string& repo_path, const std::string& relative, ConflictSide side,
                               const RunGit& run_git, const std::set<std::string>& conflicted) {
  require_conflicted(relative, conflicted);
  const bool local = side == ConflictSide::local;
  const std::string failed = local ? "使用本地版本失败" : "使用对方版本失败";
  const char* flag = checkout_flag_for(side, operation_in_progress(repo_path));
  const GitResult checked_out = run_git(repo_path, with_literal_paths({"checkout", flag}, {relative}));
  if (checked_out.code != 0) {
    if (!side_has_no_version(checked_out)) throw GitStepError(failed, git_failure_text(checked_out));
    // `-f`: the working file holds the other side's text or the user's edit, and the user chose
    // to let it go.
    const GitResult removed = run_git(repo_path, with_literal_paths({"rm", "-q", "-f"}, {relative}));
    if (removed.code != 0) throw GitStepError(failed, git_failure_text(removed));
    return (local ? "已使用本地版本（本地已删除该文件）：" : "已使用对方版本（对方已删除该文件）：") + relative;
  }
  const GitResult added = run_git(repo_path, with_literal_paths({"add"}, {relative}));
  if (added.code != 0) throw GitStepError(failed, git_failure_text(added));
  return (local ? "已使用本地版本：" : "已使用对方版本：") + relative;
}

std::string mark_conflict_resolved(const std::string& repo_path, const std::string& relative, const RunGit& run_git,
                                   const std::set<std::string>& conflicted, bool confirmed) {
  require_conflicted(relative, conflicted);
  if (!confirmed) reject_unresolved_conflicts(repo_path, {relative}, conflicted);
  const GitResult staged = stage_as_it_stands(repo_path, relative, run_git);
  if (staged.code != 0) throw GitStepError("标记为已解决失败", git_failure_text(staged));
  return "已标记为已解决：" + relative;
}
