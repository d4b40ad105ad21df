// The records of `git status --porcelain=v1 -z --untracked-files=all` (and those that
// status_v2.h rewrites into that form), read into one entry per changed path.
#pragma once

#include <string>
#include <vector>

inline const std::vector<std::string> STATUS_V1_ARGS = {"status", "--porcelain=v1", "-z", "--untracked-files=all"};

struct ChangeEntry {
  std::string path;
  std::string status;  // one character
  bool staged = false;
  bool unstaged = false;
  bool untracked = false;
  bool conflicted = false;  // unmerged: letters UU, AA, DD, AU, UA, DU or UD
  // A submodule: Git's letters for it ("S.M.": its own files changed, its commit not); "" for a
  // file. Sent to the page as `submodule: true` only for a submodule.
  std::string submodule;
  // The former name of a rename ("" otherwise), sent to the page as `old_path`. Staging or
  // committing the new name takes it along, so that both halves of the rename are recorded
  // together, and a diff of the new name takes it along to compare with the old content.
  std::string orig_path;
};

// Every record, sorted by the lower-case path (stable: equal keys keep Git's order).
std::vector<ChangeEntry> parse_status_output(const std::string& output);
