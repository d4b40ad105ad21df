// File names that are not UTF-8: POSIX only (Windows names are UTF-16).
#include "git/status_names.h"

#include <gtest/gtest.h>

#include "tests/support/real_git.h"
#include "tests/support/git_fixture.h"
#include "tests/support/temp_dir.h"

namespace {

using testing_support::GitRepo;
using testing_support::TempDir;
using Names = std::vector<std::string>;

TEST(ReadExactStatusNames, RecoversNamesThatAreNotUtf8WhateverTheUsersQuotingSetting) {
  TempDir dir;
  GitRepo repo = GitRepo::init(dir / "repo");
  repo.commit_file("old name.txt", "o\n", "initial");
  repo.run({"config", "core.quotepath", "off"});
  repo.run({"mv", "old name.txt", "new\xe6\x96\x87.txt"});
  repo.write("bad\xff.txt", "x\n");
  const std::optional<Names> names = read_exact_status_names(repo.path().string(), real_run_git());
  ASSERT_TRUE(names.has_value());
  EXPECT_EQ(*names, (Names{"old name.txt", "new\xe6\x96\x87.txt", "bad\xff.txt"}));
  EXPECT_EQ(read_exact_status_names((dir / "missing").string(), real_run_git()), std::nullopt);
}

}  // namespace
