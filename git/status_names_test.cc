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

}  // namespace
