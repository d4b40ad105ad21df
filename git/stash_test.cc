#include "git/stash.h"

#include <gtest/gtest.h>

TEST(StashList, ReadsPlaceCommitTimeBranchAndMessage) {
  struct Case {
    std::string line;
    int index;
    std::string branch, message;
  };
  const Case cases[] = {
      {"stash@{0}\x1f" "aaa\x1f" "1700000000\x1f" "On main: 半成品：登录页", 0, "main", "半成品：登录页"},
      {"stash@{12}\x1f" "aaa\x1f" "1700000000\x1f" "WIP on feature/x: 1a2b3c4 fix it", 12, "feature/x", "1a2b3c4 fix it"},
      // The separator inside the user's message does not cut it.
      {"stash@{1}\x1f" "aaa\x1f" "1700000000\x1f" "On main: a\x1f" "b", 1, "main", "a\x1f" "b"},
      {"stash@{2}\x1f" "aaa\x1f" "1700000000\x1f" "something Git wrote", 2, "", "something Git wrote"},
  };
  for (const Case& c : cases) {
    const std::vector<StashEntry> entries = parse_stash_list(c.line);
    ASSERT_EQ(entries.size(), 1u) << c.line;
    EXPECT_EQ(entries[0].index, c.index) << c.line;
    EXPECT_EQ(entries[0].commit, "aaa") << c.line;
    EXPECT_EQ(entries[0].time, 1700000000) << c.line;
    EXPECT_EQ(entries[0].branch, c.branch) << c.line;
    EXPECT_EQ(entries[0].message, c.message) << c.line;
  }
  EXPECT_TRUE(parse_stash_list("").empty());
  EXPECT_TRUE(parse_stash_list("refs/stash\x1f" "aaa\x1f" "1\x1f" "On main: x").empty());
}
