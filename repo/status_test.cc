#include "repo/status.h"

#include <gtest/gtest.h>

namespace {

std::string records(std::initializer_list<std::string> fields) {
  std::string out;
  for (const auto& f : fields) out += f + std::string(1, '\0');
  return out;
}

}  // namespace

TEST(StatusParsing, RecordsBecomeSortedChangeEntries) {
  struct Expected {
    std::string path, status;
    bool staged, unstaged, untracked;
  };
  const std::string output =
      records({"R  new.txt", "old.txt", "C  copy.txt", "original_file.txt", "MM both.txt", "A  added.txt",
               "UU conflict.txt", "?? b.txt", "?? A.txt", " D gone.txt", "?? app.log", "x", "?? 文件.txt"});
  const std::vector<ChangeEntry> entries = parse_status_output(output, {"*.log"});
  const std::vector<Expected> expected = {
      {"A.txt", "?", false, false, true},       {"added.txt", "A", true, false, false},
      {"b.txt", "?", false, false, true},       {"both.txt", "M", true, true, false},
      {"conflict.txt", "U", true, true, false}, {"copy.txt", "C", true, false, false},
      {"gone.txt", "D", false, true, false},
      {"new.txt", "R", true, false, false},     {"文件.txt", "?", false, false, true},
  };
  ASSERT_EQ(entries.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(entries[i].path, expected[i].path);
    EXPECT_EQ(entries[i].status, expected[i].status) << expected[i].path;
    EXPECT_EQ(entries[i].staged, expected[i].staged) << expected[i].path;
    EXPECT_EQ(entries[i].unstaged, expected[i].unstaged) << expected[i].path;
    EXPECT_EQ(entries[i].untracked, expected[i].untracked) << expected[i].path;
  }
  // A rename keeps its former name for staging and committing, not for the page; a copy's source
  // is no part of the copy's change.
  EXPECT_EQ(entries[7].orig_path, "old.txt");
  EXPECT_EQ(entries[5].orig_path, "");
  EXPECT_FALSE(to_json(entries[7]).contains("orig_path"));
  // Equal lower-case keys keep Git's order; a rename at the very end has no former name to consume.
  const auto tie = parse_status_output(records({"?? a.txt", "?? B.txt", "?? A.txt", "R  z"}), {});
  ASSERT_EQ(tie.size(), 4u);
  EXPECT_EQ(tie[0].path, "a.txt");
  EXPECT_EQ(tie[1].path, "A.txt");
  EXPECT_EQ(tie[2].path, "B.txt");
  EXPECT_EQ(tie[3].path, "z");
}

TEST(StatusParsing, TheSevenUnmergedLetterPairsMarkAConflict) {
  const std::pair<std::string, bool> cases[] = {
      {"UU", true}, {"AA", true}, {"DD", true}, {"AU", true}, {"UA", true}, {"DU", true}, {"UD", true},
      {"MM", false}, {"AM", false}, {"AD", false}, {"MD", false}, {"D ", false}, {" A", false}, {"??", false},
  };
  for (const auto& [letters, conflicted] : cases) {
    const std::vector<ChangeEntry> entries = parse_status_output(records({letters + " f.txt"}), {});
    ASSERT_EQ(entries.size(), 1u) << letters;
    EXPECT_EQ(entries[0].conflicted, conflicted) << letters;
    EXPECT_EQ(to_json(entries[0])["conflicted"], conflicted) << letters;
  }
}

TEST(StatusSortKey, StateThenNewestThenLowerCasePath) {
  RepositoryEntry push_old, push_new, push_unborn, non_git, clean;
  push_old.is_git = push_new.is_git = push_unborn.is_git = clean.is_git = true;
  push_old.action_state = push_new.action_state = push_unborn.action_state = "push";
  clean.action_state = "clean";
  push_old.last_updated = 100;
  push_new.last_updated = 200;
  push_old.relative_path = "b";
  push_new.relative_path = "z";
  push_unborn.relative_path = "a";
  EXPECT_LT(repository_sort_key(push_new), repository_sort_key(push_old));
  EXPECT_LT(repository_sort_key(push_old), repository_sort_key(push_unborn));
  EXPECT_LT(repository_sort_key(push_unborn), repository_sort_key(clean));
  EXPECT_LT(repository_sort_key(clean), repository_sort_key(non_git));
  EXPECT_EQ(status_rank("unknown"), 6);
}

// What the user must settle first: a merge or another operation stopped halfway, or conflicts,
// ahead of everything; a repository that could not be read with those that have changes.
TEST(StatusSortKey, OperationsAndConflictsFirstAndReadFailuresWithChanges) {
  const auto entry = [](std::string path, std::string state, long long time) {
    RepositoryEntry e;
    e.is_git = true;
    e.relative_path = std::move(path);
    e.action_state = std::move(state);
    e.last_updated = time;
    return e;
  };
  RepositoryEntry merging = entry("m", "clean", 1), conflicted = entry("c", "modify", 1);
  merging.operation = "merge";
  conflicted.conflicted = 2;
  RepositoryEntry unreadable = entry("u", "clean", 50), modify = entry("x", "modify", 100);
  unreadable.read_error = "fatal: index file corrupt";
  const RepositoryEntry commit = entry("y", "commit", 500);
  EXPECT_LT(repository_sort_key(merging), repository_sort_key(modify));
  EXPECT_LT(repository_sort_key(conflicted), repository_sort_key(modify));
  EXPECT_LT(repository_sort_key(modify), repository_sort_key(unreadable));  // same rank, newer first
  EXPECT_LT(repository_sort_key(unreadable), repository_sort_key(commit));
}
