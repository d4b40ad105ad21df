#include "git/git_actions.h"

#include <algorithm>
#include <unordered_set>

#include "base/text.h"
#include "base/utf8_path.h"
#include "git/conflict_markers.h"
#include "git/git_network.h"
#include "git/repo_operation.h"
#include "git/status_names.h"

namespace {

// Git repeats a path it was given as it was given; the user chose the plain name.
std::string without_literal_magic(const std::string& git_text) {
  return text::join(text::split(git_text, ":(literal)"), "");
}

}  // namespace

void check_selection_size(size_t count) {
  if (count == 0) throw GitActionError("请先选择文件");
  if (count > MAX_SELECTED_FILES) throw GitActionError("一次最多处理 500 个文件");
}

std::vector<std::string> selected_paths(const std::string& repo_path, const std::vector<std::string>& files,
                                        const ResolveFile& resolve_file) {
  check_selection_size(files.size());
  std::vector<std::string> paths;
  std::unordered_set<std::string> seen;
  for (const std::string& element : files) {
    // The file itself need not exist: a deletion is a change that can be staged.
    const std::optional<RepoFile> file = resolve_file(repo_path, element);
    if (!file || file->relative.empty()) throw GitActionError(INVALID_SELECTED_FILE);
    if (seen.insert(file->relative).second) paths.push_back(file->relative);
  }
  return paths;
}

std::string path_preview(const std::vector<std::string>& paths) {
  constexpr size_t PREVIEW_COUNT = 3;
  std::string preview =
      text::join(std::vector<std::string>(paths.begin(), paths.begin() + std::min(paths.size(), PREVIEW_COUNT)), "、");
  if (paths.size() > PREVIEW_COUNT) preview += " 等 " + std::to_string(paths.size()) + " 个文件";
  return preview;
}

void reject_files_no_longer_changed(const std::vector<std::string>& paths,
                                    const std::optional<std::set<std::string>>& current_paths) {
  if (!current_paths) return;
  std::vector<std::string> missing;
  for (const std::string& path : paths) {
    if (!current_paths->contains(path)) missing.push_back(path);
  }
  if (missing.empty()) return;
  throw GitActionError("待提交文件已变化，请确认刷新后的列表：" + path_preview(missing), ErrorKind::conflict, FILE_LIST_CHANGED);
}

void reject_names_not_utf8(const std::string& repo_path, const std::vector<std::string>& paths,
                           const RunGit& run_git) {
  // The replacement character is where such a name shows; only then is the extra status worth it.
  constexpr std::string_view REPLACEMENT = "\xEF\xBF\xBD";
  if (std::none_of(paths.begin(), paths.end(),
                   [&](const std::string& path) { return path.find(REPLACEMENT) != std::string::npos; })) {
    return;
  }
  const std::optional<std::vector<std::string>> names = read_exact_status_names(repo_path, run_git);
  if (!names) return;  // `git add` will say what is wrong
  std::set<std::string> exact, shown_for_bad_name;
  for (const std::string& name : *names) {
    if (text::is_valid_utf8(name)) {
      exact.insert(name);
    } else {
      shown_for_bad_name.insert(text::make_valid_utf8(name));
    }
  }
  std::vector<std::string> refused;
  for (const std::string& path : paths) {
    // A name that really holds U+FFFD is valid and works as it is.
    if (!exact.contains(path) && shown_for_bad_name.contains(path)) refused.push_back(path);
  }
  if (refused.empty()) return;
  throw GitActionError("文件名不是有效的 UTF-8 编码，无法通过本程序暂存或提交：" + path_preview(refused));
}

void reject_unresolved_conflicts(const std::string& repo_path, const std::vector<std::string>& paths,
                                 const std::set<std::string>& conflicted) {
  std::vector<std::string> unresolved;
  for (const std::string& path : paths) {
    if (conflicted.contains(path) && has_conflict_markers(paths::from_utf8(repo_path) / paths::from_utf8(path))) {
      unresolved.push_back(path);
    }
  }
  if (unresolved.empty()) return;
  throw GitActionError("以下文件仍含有冲突标记：" + path_preview(unresolved) + "。请先解决冲突，或确认后再暂存", ErrorKind::conflict,
                       CONFLICT_MARKERS);
}

bool is_missing_path_error(std::string_view stderr_text) {
  const std::string lowered = text::to_lower(stderr_text);
  return lowered.find("pathspec") != std::string::npos &&
         (lowered.find("did not match") != std::string::npos || lowered.find("does not exist") != std::string::npos);
}

CommitMessage checked_commit_message(const std::string& repo_path, std::string_view message) {
  if (operation_in_progress(repo_path) == "merge") {
    throw GitActionError("合并进行中，请先解决冲突并使用“完成合并”提交", ErrorKind::conflict);
  }
  std::string trimmed = text::trim(message);
  if (trimmed.empty()) throw GitActionError("提交信息不能为空");
  // An argument ends at its first NUL, so Git would silently record only the part before it.
  if (trimmed.find('\0') != std::string::npos) throw GitActionError("提交信息不能包含空字符");
  return CommitMessage(std::move(trimmed));
}

namespace {

// Former names that travel with the selected renames. One that is a change of its own (the old
// name re-created as a new file) stays out: naming it would record a file nobody selected.
std::vector<std::string> former_names(const std::vector<std::string>& paths, const ChangeDetails& details,
                                      const std::optional<std::set<std::string>>& current_paths, bool unstaged_only) {
  std::vector<std::string> names;
  for (const std::string& path : paths) {
    const auto rename = details.renamed_from.find(path);
    if (rename == details.renamed_from.end() || rename->second.path.empty()) continue;
    if (unstaged_only && rename->second.deletion_staged) continue;
    if (current_paths && current_paths->contains(rename->second.path)) continue;
    names.push_back(rename->second.path);
  }
  return names;
}

std::vector<std::string> concat(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

}  // namespace

std::vector<std::string> stage_files(const std::string& repo_path, const std::vector<std::string>& files,
                                     const RunGit& run_git,
                                     const ResolveFile& resolve_file,
                                     const std::optional<std::set<std::string>>& current_paths,
                                     const ChangeDetails& details, bool confirm_conflicts) {
  std::vector<std::string> paths = selected_paths(repo_path, files, resolve_file);
  reject_files_no_longer_changed(paths, current_paths);
  reject_names_not_utf8(repo_path, concat(paths, former_names(paths, details, current_paths, false)), run_git);
  if (!confirm_conflicts) reject_unresolved_conflicts(repo_path, paths, details.conflicted);
  std::vector<std::string> to_add;
  for (const std::string& path : paths) {
    if (!details.fully_staged.count(path)) to_add.push_back(path);
  }
  to_add = concat(std::move(to_add), former_names(paths, details, current_paths, true));
  if (to_add.empty()) return paths;
  const GitResult added = run_git(repo_path, with_literal_paths({"add"}, to_add));
  if (added.code != 0) {
    // The file vanished (or was reverted) between the status read and `git add`.
    if (is_missing_path_error(added.err)) {
      throw GitActionError("待提交文件在核对后又发生了变化，请刷新列表后重试", ErrorKind::conflict, FILE_LIST_CHANGED);
    }
    throw GitActionError(added.err.empty() ? std::string("暂存失败：Git 未返回具体原因")
                                           : "暂存失败：" + without_literal_magic(added.err),
                         ErrorKind::internal);
  }
  return paths;
}

std::vector<std::string> commit_files(const std::string& repo_path, const CommitMessage& message,
                                      const std::vector<std::string>& files, const RunGit& run_git,
                                      const ResolveFile& resolve_file,
                                      const std::optional<std::set<std::string>>& current_paths,
                                      const ChangeDetails& details, bool confirm_conflicts) {
  std::vector<std::string> paths =
      stage_files(repo_path, files, run_git, resolve_file, current_paths, details, confirm_conflicts);
  // Git would only say there is nothing to commit, without a word on standard error.
  const bool only_submodule_content =
      !paths.empty() && std::all_of(paths.begin(), paths.end(), [&details](const std::string& path) {
        return details.submodule_content_only.count(path) > 0;
      });
  if (only_submodule_content) throw GitActionError("子模块有未提交的修改，请先在子模块中提交", ErrorKind::conflict);
  // With paths, git commits only these (their just-staged content); earlier staged changes of
  // other files stay in the index for a later commit. A failure leaves the selection staged.
  const std::vector<std::string> pathspec = concat(paths, former_names(paths, details, current_paths, false));
  const GitResult committed = run_git(repo_path, with_literal_paths({"commit", "-m", message.text()}, pathspec));
  if (committed.code != 0) {
    throw GitActionError(
        committed.err.empty() ? std::string("提交失败：Git 未返回具体原因")
                              : "提交失败：" + without_literal_magic(committed.err),
        ErrorKind::internal);
  }
  return paths;
}
