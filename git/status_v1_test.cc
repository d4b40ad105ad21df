#include "git/status_v1.h"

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
  const std::vector<ChangeEntry> entries = parse_status_output(output);
  const std::vector<Expected> expected = {
      {"A.txt", "?", false, false, true},       {"added.txt", "A", true, false, false},
      {"app.log", "?", false, false, true},     {"b.txt", "?", false, false, true},       {"both.txt", "M", true, true, false},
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
  EXPECT_EQ(entries[8].orig_path, "old.txt");
  EXPECT_EQ(entries[6].orig_path, "");
  // Equal lower-case keys keep Git's order; a rename at the very end has no former name to consume.
  const auto tie = parse_status_output(records({"?? a.txt", "?? B.txt", "?? A.txt", "R  z"}));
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
    const std::vector<ChangeEntry> entries = parse_status_output(records({letters + " f.txt"}));
    ASSERT_EQ(entries.size(), 1u) << letters;
    EXPECT_EQ(entries[0].conflicted, conflicted) << letters;
  }
}
