// Staging and committing a selection of changed files. The selection is checked against what
// Git reports as changed right now, so that a choice made on an out-of-date list never reaches
// the index. Knows nothing of HTTP: callers hand in the runner and the file resolver.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/repo_paths.h"
#include "base/user_error.h"
#include "git/git_network.h"

// A refusal or failure of staging/committing; `code` is the machine code the page recognises
// (none for most). The reply always carries the code member: null when there is none.
class GitActionError : public UserError {
 public:
  explicit GitActionError(const std::string& message, ErrorKind kind = ErrorKind::invalid_input,
                          std::optional<std::string> code = std::nullopt)
      : UserError(message, kind, std::move(code), CodeMember::Present) {}
};

// Both kinds of stale selection: chosen on an old list, or changed again before `git add`.
inline constexpr const char* FILE_LIST_CHANGED = "file_list_changed";
inline constexpr size_t MAX_SELECTED_FILES = 500;

// The refusal of a selected file that names no file inside the repository.
inline constexpr const char* INVALID_SELECTED_FILE = "选择中包含无效文件";

// The file resolver: nullopt when the path is refused (see resolve_repo_file).
using ResolveFile = std::function<std::optional<RepoFile>(const std::string& repo_path, std::string_view file_path)>;

// GitActionError (400) for a selection of no files or of more than MAX_SELECTED_FILES, counted
// before duplicates go, so that a huge list can't slip through by repeating one name.
void check_selection_size(size_t count);

// Distinct relative paths in order of first occurrence; GitActionError (400) for a selection of
// the wrong size (check_selection_size) or any refused element (INVALID_SELECTED_FILE).
std::vector<std::string> selected_paths(const std::string& repo_path, const std::vector<std::string>& files,
                                        const ResolveFile& resolve_file);

// GitActionError (409, FILE_LIST_CHANGED) naming the selected paths that have no change now.
// Absent `current_paths`: no comparison.
void reject_files_no_longer_changed(const std::vector<std::string>& paths,
                                    const std::optional<std::set<std::string>>& current_paths);

// The first three paths joined by "、", then " 等 {n} 个文件" when there are more.
std::string path_preview(const std::vector<std::string>& paths);

// GitActionError (400) naming the paths that stand for a file whose real name is not valid UTF-8.
// Such a name reaches the page with U+FFFD in place of its bad bytes; handed back, that text
// names no file, and Git would answer as if the file had gone. One extra `git status` runs, and
// only when a path holds U+FFFD.
void reject_names_not_utf8(const std::string& repo_path, const std::vector<std::string>& paths,
                           const RunGit& run_git);

// Git's "pathspec ... did not match / does not exist" failure.
bool is_missing_path_error(std::string_view stderr_text);

class CommitMessage;

// The message a commit of a selection records: trimmed. Refused (409) while a merge is in
// progress: Git takes no partial commit then, and the merge is finished as a whole
// (continue_merge). Refused (400) when empty, or when it holds NUL: Git would cut it there
// without a word.
CommitMessage checked_commit_message(const std::string& repo_path, std::string_view message);

// A message that has passed checked_commit_message, the only maker of one: a commit takes it
// without checking again.
class CommitMessage {
 public:
  const std::string& text() const { return text_; }

 private:
  explicit CommitMessage(std::string text) : text_(std::move(text)) {}
  friend CommitMessage checked_commit_message(const std::string& repo_path, std::string_view message);
  std::string text_;
};

// The former name of a rename in the status read just before.
struct RenameSource {
  std::string path;
  // Renamed in the index: the former name is gone from it already. False for a rename that only
  // the working tree shows (a new file added with intent-to-add), whose deletion `git add` records.
  bool deletion_staged = true;
};

// What the status read just before says about the changed paths, beyond their names.
struct ChangeDetails {
  // Paths whose changes are all in the index already. They are checked like the others but not
  // handed to `git add`, which has nothing to do for them and fails outright for a deletion that
  // is already staged.
  std::set<std::string> fully_staged;
  // New name -> former name, for every rename.
  std::map<std::string, RenameSource> renamed_from;
  // Unmerged paths (a conflict Git could not resolve).
  std::set<std::string> conflicted;
  // Submodules whose own files changed while the commit they are at did not: the superproject has
  // nothing to record for them until the change is committed inside the submodule.
  std::set<std::string> submodule_content_only;
};

// Code of the refusal to stage a conflicted file that still holds conflict markers.
inline constexpr const char* CONFLICT_MARKERS = "conflict_markers";

// GitActionError (409, CONFLICT_MARKERS) naming the conflicted paths among `paths` whose files
// still hold conflict markers. Files that are not conflicted are not read: a marker-like line in
// an ordinary file is its own business.
void reject_unresolved_conflicts(const std::string& repo_path, const std::vector<std::string>& paths,
                                 const std::set<std::string>& conflicted);

// `git add -- <paths>`; returns the staged relative paths. A selected rename takes its former
// name along when that name's deletion is not staged yet. A conflicted file that still holds
// conflict markers is refused unless `confirm_conflicts`.
std::vector<std::string> stage_files(const std::string& repo_path, const std::vector<std::string>& files,
                                     const RunGit& run_git,
                                     const ResolveFile& resolve_file,
                                     const std::optional<std::set<std::string>>& current_paths,
                                     const ChangeDetails& details = {}, bool confirm_conflicts = false);

// Stages the selection, then `git commit -m <message> -- <paths>`, which records exactly these paths and
// leaves anything staged earlier for other paths staged. The former name of a selected rename is
// part of the pathspec, so the commit records the rename and not an addition with the deletion
// left behind. Returns the selected paths.
std::vector<std::string> commit_files(const std::string& repo_path, const CommitMessage& message,
                                      const std::vector<std::string>& files, const RunGit& run_git,
                                      const ResolveFile& resolve_file,
                                      const std::optional<std::set<std::string>>& current_paths,
                                      const ChangeDetails& details = {}, bool confirm_conflicts = false);
