#include "git/status_names.h"

#include <gtest/gtest.h>

#include "tests/support/real_git.h"
#include "tests/support/git_fixture.h"
#include "tests/support/temp_dir.h"

namespace {

using testing_support::GitRepo;
using testing_support::TempDir;
using Names = std::vector<std::string>;

TEST(ParseQuotedStatusNames, BareAndQuotedNamesBecomeRawBytes) {
  const std::pair<std::string, Names> cases[] = {
      {"?? plain.txt", {"plain.txt"}},
      {"?? \"bad\\377 name.txt\"", {"bad\xff name.txt"}},
      {"?? \"\\346\\226\\207.txt\"", {"\xe6\x96\x87.txt"}},
      {"?? \"tab\\there\\\\ \\\"q\\\"\"", {"tab\there\\ \"q\""}},
      // Both sides of a rename and a copy, the former name first in this form.
      {"R  old.txt -> new.txt", {"old.txt", "new.txt"}},
      {"C  \"a b\" -> \"c\\303\\251 d\"", {"a b", "c\xc3\xa9 d"}},
      {"UU conflict.txt\nM  x\n D \"y z\"", {"conflict.txt", "x", "y z"}},
      // Unreadable records are skipped, the rest still read.
      {"?? \"unclosed\n?? \"bad\\9escape\"\nshort\n?? ok", {"ok"}},
      {"", {}},
  };
  for (const auto& [output, expected] : cases) EXPECT_EQ(parse_quoted_status_names(output), expected) << output;
}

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
