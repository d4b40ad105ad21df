// The output of `git status --porcelain=v2 --branch -z --untracked-files=all`: the branch header
// and the changed files, the latter rewritten as the records of `--porcelain=v1 -z`, so that one
// reading of the letters serves both forms.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

inline const std::vector<std::string> STATUS_V2_ARGS = {"status", "--porcelain=v2", "--branch", "-z",
                                                        "--untracked-files=all"};

struct StatusV2 {
  std::string head;                       // "# branch.head": a branch name, "(detached)" or another marker
  bool initial = false;                   // "# branch.oid (initial)": HEAD names a branch without a commit
  std::string oid;                        // "# branch.oid": HEAD's commit, empty when initial
  std::optional<std::string> upstream;    // "# branch.upstream", shortened by Git
  std::optional<long long> ahead, behind; // "# branch.ab", only when both are plain numbers
  std::string v1_records;                 // "XY path\0" (and "orig\0" after a rename or copy)
  // Paths that are submodules, with Git's four letters for them: "S", then C (its commit changed),
  // M (it has tracked changes of its own), U (it has untracked files), each "." when not. Version 1
  // can't tell a submodule from a file.
  std::map<std::string, std::string> submodules;
};

// nullopt when the output is not what this Git version of the format promises: no branch header,
// a record of an unknown kind or with too few fields. The caller then reads the same facts the
// long way.
std::optional<StatusV2> parse_status_v2(const std::string& output);
