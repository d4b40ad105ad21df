/*
 * Feeds hand-built ref listings to parse_branch_list and checks the result, with no repository
 * involved. One helper builds a listing line from its four fields; the tests join such lines with
 * LF and compare the names, upstreams and current marks that come back.
 */
#include "git/branches.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The fields are ref, upstream, current mark and symref, with a NUL between them. std::string(1,
// '\0') is needed because a "\0" literal would be taken as an empty C string.
std::string record(const std::string& ref, const std::string& upstream, bool current, const std::string& symref = "") {
  return ref + std::string(1, '\0') + upstream + std::string(1, '\0') + (current ? "*" : " ") + std::string(1, '\0') +
         symref;
}

}  // namespace

TEST(BranchList, RemoteTrackingRefsAreSplitAtTheLongestRemoteName) {
  // refs/remotes/team/mirror/b/c starts with both team and team/mirror; the longer must win,
  // giving b/c and not mirror/b/c. No name fits gone/d, and origin/HEAD carries a symref, so both
  // must be missing from the result.
  const std::string output = record("refs/heads/main", "origin/main", true) + "\n" +
                             record("refs/heads/feature/x", "", false) + "\n" +
                             record("refs/remotes/origin/HEAD", "", false, "refs/remotes/origin/main") + "\n" +
                             record("refs/remotes/origin/main", "", false) + "\n" +
                             record("refs/remotes/team/a", "", false) + "\n" +
                             record("refs/remotes/team/mirror/b/c", "", false) + "\n" +
                             record("refs/remotes/gone/d", "", false);
  const BranchList list = parse_branch_list(output, {"origin", "team", "team/mirror"});

  EXPECT_EQ(list.current, "main");
  ASSERT_EQ(list.local.size(), 2u);
  EXPECT_EQ(list.local[0].upstream, "origin/main");
  EXPECT_TRUE(list.local[0].current);
  EXPECT_EQ(list.local[1].name, "feature/x");
  EXPECT_EQ(list.local[1].upstream, std::nullopt);
  EXPECT_FALSE(list.local[1].current);

  struct Expected {
    std::string name, remote, branch;
  };
  const std::vector<Expected> expected = {
      {"origin/main", "origin", "main"},
      {"team/a", "team", "a"},
      {"team/mirror/b/c", "team/mirror", "b/c"},
  };
  ASSERT_EQ(list.remote.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(list.remote[i].name, expected[i].name);
    EXPECT_EQ(list.remote[i].remote, expected[i].remote) << expected[i].name;
    EXPECT_EQ(list.remote[i].branch, expected[i].branch) << expected[i].name;
  }
}

TEST(BranchList, ADetachedHeadHasNoCurrentBranch) {
  const BranchList list = parse_branch_list(record("refs/heads/main", "", false), {});
  EXPECT_EQ(list.current, std::nullopt);
  ASSERT_EQ(list.local.size(), 1u);
  EXPECT_TRUE(parse_branch_list("", {}).local.empty());
}
