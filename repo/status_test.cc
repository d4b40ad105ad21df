#include "repo/status.h"

#include <gtest/gtest.h>

#include "repo/repo_json.h"

namespace {

// A runner that answers `git status` in version 1 only, with these records.
RunGit status_v1_answer(std::string records) {
  return [records = std::move(records)](const std::string&, const std::vector<std::string>& args) {
    if (args == STATUS_V1_ARGS) return GitResult{records, "", 0};
    return GitResult{"", "unknown option", 129};
  };
}

}  // namespace

// The exclusion patterns hide changed paths as they hide folders; the former name of a rename is
// kept for staging and sent to the page after the other members, as `old_path`.
TEST(Changes, ExclusionPatternsHideChangesAndTheJsonKeepsToThePagesMembers) {
  using namespace std::string_literals;
  const Workspace workspace{"/nowhere", {"*.log"},
                            status_v1_answer("?? app.log\0R  new.txt\0old.txt\0UU both.txt\0"s), ""};
  const ChangesRead read = read_changes("/nowhere", workspace);
  ASSERT_FALSE(read.failure);
  ASSERT_EQ(read.changes.size(), 2u);
  EXPECT_EQ(read.changes[0].path, "both.txt");
  EXPECT_EQ(read.changes[1].path, "new.txt");
  EXPECT_EQ(read.changes[1].orig_path, "old.txt");
  EXPECT_EQ(to_json(read.changes[1]), (Json{{"path", "new.txt"}, {"status", "R"}, {"staged", true}, {"unstaged", false},
                                            {"untracked", false}, {"conflicted", false}, {"old_path", "old.txt"}}));
  EXPECT_EQ(to_json(read.changes[1]).dump(),
            R"({"path":"new.txt","status":"R","staged":true,"unstaged":false,"untracked":false,"conflicted":false,)"
            R"("old_path":"old.txt"})");
  EXPECT_FALSE(to_json(read.changes[0]).contains("old_path"));
  EXPECT_EQ(to_json(read.changes[0])["conflicted"], true);
  ChangeEntry submodule = read.changes[0];
  submodule.submodule = "S.M.";
  EXPECT_EQ(to_json(submodule)["submodule"], true);
}

TEST(StatusSortKey, StateThenNewestThenLowerCasePath) {
  RepositoryEntry push_old, push_new, push_unborn, non_git, clean;
  push_old.is_git = push_new.is_git = push_unborn.is_git = clean.is_git = true;
  push_old.action_state = push_new.action_state = push_unborn.action_state = ActionState::push;
  clean.action_state = ActionState::clean;
  push_old.last_updated = 100;
  push_new.last_updated = 200;
  push_old.relative_path = "b";
  push_new.relative_path = "z";
  push_unborn.relative_path = "a";
  EXPECT_LT(repository_sort_key(push_new), repository_sort_key(push_old));
  EXPECT_LT(repository_sort_key(push_old), repository_sort_key(push_unborn));
  EXPECT_LT(repository_sort_key(push_unborn), repository_sort_key(clean));
  EXPECT_LT(repository_sort_key(clean), repository_sort_key(non_git));
}

// What the user must settle first: a merge or another operation stopped halfway, or conflicts,
// ahead of everything; a repository that could not be read with those that have changes.
TEST(StatusSortKey, OperationsAndConflictsFirstAndReadFailuresWithChanges) {
  const auto entry = [](std::string path, ActionState state, long long time) {
    RepositoryEntry e;
    e.is_git = true;
    e.relative_path = std::move(path);
    e.action_state = state;
    e.last_updated = time;
    return e;
  };
  RepositoryEntry merging = entry("m", ActionState::clean, 1), conflicted = entry("c", ActionState::modify, 1);
  merging.operation = "merge";
  conflicted.conflicted = 2;
  RepositoryEntry unreadable = entry("u", ActionState::clean, 50), modify = entry("x", ActionState::modify, 100);
  unreadable.read_error = "fatal: index file corrupt";
  const RepositoryEntry commit = entry("y", ActionState::commit, 500);
  EXPECT_LT(repository_sort_key(merging), repository_sort_key(modify));
  EXPECT_LT(repository_sort_key(conflicted), repository_sort_key(modify));
  EXPECT_LT(repository_sort_key(modify), repository_sort_key(unreadable));  // same rank, newer first
  EXPECT_LT(repository_sort_key(unreadable), repository_sort_key(commit));
}
