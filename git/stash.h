// Git's stash: putting every change aside with a message, listing what was put aside, and
// applying, popping or dropping one entry. An entry is named by its place in the list and the
// commit the page saw there, so that a list read before another stash changed it never applies
// or drops the wrong entry.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "git/git_network.h"
#include "git/undo_error.h"

// Code of the refusal of an entry whose place in the list now holds another commit, or nothing.
inline constexpr const char* STASH_LIST_CHANGED = "stash_list_changed";
// Code of an apply or pop that stopped at a conflict: the changes are in the working tree with
// their conflicts, and the entry is kept.
inline constexpr const char* STASH_CONFLICT = "stash_conflict";

struct StashEntry {
  int index = 0;            // n of "stash@{n}", 0 the newest
  std::string commit;       // the entry's commit id
  long long time = 0;       // seconds since the epoch, when it was stashed
  std::string branch;       // the branch it was made on, as Git recorded it ("" when unknown)
  std::string message;      // the user's message, or Git's "<commit> <subject>" for one made without
};

// Git's "stash list" lines made with STASH_LIST_FORMAT, newest first.
inline constexpr const char* STASH_LIST_FORMAT = "--format=%gd%x1f%H%x1f%ct%x1f%gs";
std::vector<StashEntry> parse_stash_list(std::string_view output);

std::vector<StashEntry> list_stashes(const std::string& repo_path, const RunGit& run_git);

// `git stash push -u` (untracked files too) with the message when it is not empty after trimming.
// Refused (409) when there is nothing to stash or the branch has no commit yet.
void stash_changes(const std::string& repo_path, std::string_view message, const RunGit& run_git);

enum class StashStep { apply, pop, drop };

// Applies, pops or drops entry `index` once it is checked to still be `commit`
// (STASH_LIST_CHANGED otherwise). A conflict is UndoError (409, STASH_CONFLICT) naming the files,
// with Git's text; the entry is kept then. Returns the words for the user.
std::string stash_step(const std::string& repo_path, int index, std::string_view commit, StashStep step,
                       const RunGit& run_git);
