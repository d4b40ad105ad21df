/*
 * Turns the user's requests to take something back into Git commands or a move to the trash. A
 * file action starts with checked_change, whose returned entry supplies the paths for the unstage
 * and discard functions. The commit functions first make sure that HEAD names a commit, then ask
 * which branches hold it; reading reports those branches, while amending refuses if there are any.
 * Refusals and failures leave as UndoError, with Git's output as details where a command failed.
 */
#include "git/undo.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "base/text.h"
#include "base/trash.h"
#include "base/utf8_path.h"
#include "git/repo_operation.h"

std::string git_text(const std::string& out, const std::string& err) {
  // Git repeats a path as it was given; the user knows the plain name.
  const auto plain = [](const std::string& text) { return text::join(text::split(text, ":(literal)"), ""); };
  if (out.empty()) return plain(err);
  if (err.empty()) return plain(out);
  return plain(out) + "\n" + plain(err);
}

ChangeEntry checked_change(const std::string& repo_path, std::string_view file_path,
                           const std::vector<ChangeEntry>& changes, ChangeSide side, const ResolveFile& resolve_file) {
  const std::optional<RepoFile> file = resolve_file(repo_path, file_path);
  if (!file || file->relative.empty()) throw UndoError("文件路径无效");
  // Entries are matched by the resolved path relative to the repository, not by the text the
  // caller sent.
  const auto found = std::find_if(changes.begin(), changes.end(),
                                  [&file](const ChangeEntry& entry) { return entry.path == file->relative; });
  if (found == changes.end()) {
    throw UndoError("文件已没有改动，请刷新列表：" + file->relative, ErrorKind::conflict, FILE_LIST_CHANGED);
  }
  // Conflict is tested before the sides, so a conflicted file gets this message whichever side was
  // asked for.
  if (found->conflicted) throw UndoError("文件处于冲突中，请先解决冲突：" + found->path, ErrorKind::conflict);
  if (side == ChangeSide::staged && !found->staged) {
    throw UndoError("文件没有已暂存的改动：" + found->path, ErrorKind::conflict, FILE_LIST_CHANGED);
  }
  // An untracked file counts as having an unstaged change, which lets it through to be discarded.
  if (side == ChangeSide::unstaged && !found->unstaged && !found->untracked) {
    throw UndoError("文件没有未暂存的改动：" + found->path, ErrorKind::conflict, FILE_LIST_CHANGED);
  }
  return *found;
}

bool has_head_commit(const std::string& repo_path, const RunGit& run_git) {
  // The exit code alone answers; -q keeps Git from printing an error when HEAD has no commit.
  return run_git(repo_path, {"rev-parse", "--verify", "-q", "HEAD"}).code == 0;
}

void unstage_change(const std::string& repo_path, const ChangeEntry& change, const RunGit& run_git) {
  std::vector<std::string> paths = {change.path};
  // With the new name alone, a staged rename would leave the deletion of the former name in the
  // index.
  if (!change.orig_path.empty()) paths.push_back(change.orig_path);
  // Before the first commit there is no HEAD to restore the index from: the file leaves the index.
  const std::vector<std::string> command = has_head_commit(repo_path, run_git)
                                               ? std::vector<std::string>{"restore", "--staged"}
                                               : std::vector<std::string>{"rm", "--cached", "-q"};
  const GitResult result = run_git(repo_path, with_literal_paths(command, paths));
  if (result.code != 0) {
    throw UndoError("取消暂存失败：" + change.path, ErrorKind::internal, std::nullopt, git_text(result.out, result.err));
  }
}

void discard_tracked_change(const std::string& repo_path, const ChangeEntry& change, const RunGit& run_git) {
  const GitResult result = run_git(repo_path, with_literal_paths({"restore"}, {change.path}));
  if (result.code != 0) {
    throw UndoError("放弃改动失败：" + change.path, ErrorKind::internal, std::nullopt, git_text(result.out, result.err));
  }
}

Discarded discard_untracked_file(const std::string& repo_path, const ChangeEntry& change,
                                 const std::string& trash_folder, bool delete_without_trash,
                                 std::chrono::system_clock::time_point now) {
  // The name itself, not what a link points to: a link is trashed as a link.
  const std::filesystem::path file = paths::from_utf8(repo_path) / paths::from_utf8(change.path);
  const trash::TrashOutcome outcome = trash::move_to_trash(paths::from_utf8(trash_folder), file, now);
  switch (outcome.status) {
    case trash::TrashOutcome::Status::moved:
      return Discarded::trashed;
    case trash::TrashOutcome::Status::failed:
      // The trash reports a plain error number, which the generic category turns into readable
      // text.
      throw UndoError("无法把文件移到回收站：" + change.path, ErrorKind::internal, std::nullopt,
                      std::error_code(outcome.error_number, std::generic_category()).message());
    case trash::TrashOutcome::Status::no_trash:
      break;
  }
  // Only no_trash gets here. A trash that exists but fails has thrown above, so
  // delete_without_trash never turns such a failure into a permanent deletion.
  if (!delete_without_trash) {
    throw UndoError("回收站不可用，无法把文件移到回收站：" + change.path, ErrorKind::conflict, NO_TRASH);
  }
  std::error_code error;
  // remove returns false without setting an error when the file is already gone, hence the fixed
  // text for that case.
  if (!std::filesystem::remove(file, error) || error) {
    throw UndoError("无法删除文件：" + change.path, ErrorKind::internal, std::nullopt,
                    error ? error.message() : std::string("No such file or directory"));
  }
  return Discarded::deleted;
}

namespace {

// The remote-tracking branches that contain HEAD, and the upstream when it does though it is not
// one of them (a local branch as upstream).
std::vector<std::string> branches_holding_head(const std::string& repo_path, const RunGit& run_git) {
  std::vector<std::string> names;
  // The target of a symbolic ref is printed before the tab, so an ordinary branch gives a line
  // that starts with the tab, such as "\torigin/main", and "origin/HEAD" has text in front of it.
  // The command reads refs already in the repository and contacts no remote.
  const GitResult remotes = run_git(repo_path, {"for-each-ref", "--contains", "HEAD",
                                                "--format=%(symref)%09%(refname:short)", "refs/remotes/"});
  if (remotes.code != 0) {
    throw UndoError("无法确认上一次提交是否已推送", ErrorKind::internal, std::nullopt, git_text(remotes.out, remotes.err));
  }
  for (const std::string& line : text::split(remotes.out, "\n")) {
    const size_t tab = line.find('\t');
    // "origin/HEAD" only points at another branch of the list.
    if (tab == std::string::npos || tab != 0) continue;
    names.push_back(line.substr(tab + 1));
  }
  // A failing exit code here means the branch has no upstream, which is no error. The name is
  // compared whole with those already found, so a remote-tracking upstream is not listed twice.
  const GitResult upstream =
      run_git(repo_path, {"rev-parse", "--abbrev-ref", "--symbolic-full-name", "@{upstream}"});
  if (upstream.code == 0 && !upstream.out.empty() &&
      std::find(names.begin(), names.end(), upstream.out) == names.end() &&
      run_git(repo_path, {"merge-base", "--is-ancestor", "HEAD", "@{upstream}"}).code == 0) {
    names.push_back(upstream.out);
  }
  return names;
}

void refuse_unborn(const std::string& repo_path, const RunGit& run_git) {
  if (!has_head_commit(repo_path, run_git)) {
    throw UndoError("当前分支还没有提交，无法修改上一次提交", ErrorKind::conflict);
  }
}

}  // namespace

std::optional<LastCommit> read_last_commit(const std::string& repo_path, const RunGit& run_git) {
  if (!has_head_commit(repo_path, run_git)) return std::nullopt;
  // A NUL parts the commit id from the message, because the message can hold newlines of its own.
  const GitResult shown = run_git(repo_path, {"log", "-1", "--format=%H%x00%B", "HEAD"});
  if (shown.code != 0) {
    throw UndoError("无法读取上一次提交", ErrorKind::internal, std::nullopt, git_text(shown.out, shown.err));
  }
  LastCommit last;
  const size_t nul = shown.out.find('\0');
  // If there is no NUL, substr takes the whole output as the id and the message stays empty.
  last.commit = shown.out.substr(0, nul);
  last.message = nul == std::string::npos ? "" : text::trim(shown.out.substr(nul + 1));
  last.pushed_to = branches_holding_head(repo_path, run_git);
  return last;
}

std::string amend_last_commit(const std::string& repo_path, std::string_view message, bool include_staged,
                              const RunGit& run_git) {
  // This has to come first: the branch query below names HEAD and would fail without a commit,
  // giving a less helpful error. All the checks come before the commit command, so a refusal
  // leaves the history as it was.
  refuse_unborn(repo_path, run_git);
  if (operation_in_progress(repo_path)) {
    throw UndoError("有未完成的合并、变基或拣选，无法修改上一次提交", ErrorKind::conflict);
  }
  const std::vector<std::string> holders = branches_holding_head(repo_path, run_git);
  if (!holders.empty()) {
    throw UndoError("上一次提交已推送到 " + text::join(holders, "、") + "，修改它会改写远程已有的历史，因此未修改",
                    ErrorKind::conflict, COMMIT_PUSHED);
  }
  const CommitMessage checked = checked_commit_message(repo_path, message);
  // Without the staged changes, "--only" with no paths records the message alone and leaves the
  // index as it was.
  std::vector<std::string> args = {"commit", "--amend"};
  if (!include_staged) args.push_back("--only");
  // Passing the message with -m keeps Git from opening an editor.
  args.insert(args.end(), {"-m", checked.text()});
  const GitResult amended = run_git(repo_path, args);
  if (amended.code != 0) {
    throw UndoError("修改上一次提交失败", ErrorKind::internal, std::nullopt, git_text(amended.out, amended.err));
  }
  // The amend has already succeeded by now, so failing to read the new id gives an empty string
  // instead of an error.
  const GitResult head = run_git(repo_path, {"rev-parse", "HEAD"});
  return head.code == 0 ? head.out : "";
}
