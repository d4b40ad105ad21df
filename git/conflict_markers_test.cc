#include "git/conflict_markers.h"

#include <gtest/gtest.h>

#include "tests/support/temp_dir.h"

namespace {

using testing_support::TempDir;

TEST(HasConflictMarkers, OnlyLinesThatBeginWithAnOpeningOrClosingMarker) {
  const std::pair<std::string, bool> cases[] = {
      {"<<<<<<< HEAD\nmine\n=======\ntheirs\n>>>>>>> other\n", true},
      {"clean\n<<<<<<< HEAD\n", true},
      {"only the end\r\n>>>>>>> branch\r\n", true},
      {"no newline at the end\n<<<<<<< ", true},
      {"<<<<<<<\n", false},               // no blank after the marker
      {"  <<<<<<< HEAD\n", false},        // not at the start of the line
      {"=======\n||||||| base\n", false},  // the middle markers alone
      {"text <<<<<<< HEAD\n", false},
      {"<<<<<<<< eight\n", false},
      {"", false},
      // A line longer than one read block, then a marker right after the block boundary.
      {std::string(64 * 1024 - 1, 'x') + "\n<<<<<<< HEAD\n", true},
      {std::string(64 * 1024 - 4, 'x') + "\n<<<<<<< HEAD\n", true},
      {std::string(200 * 1024, 'x') + "<<<<<<< not at a line start\n", false},
  };
  TempDir dir;
  for (const auto& [content, expected] : cases) {
    testing_support::write_file(dir / "file", content);
    EXPECT_EQ(has_conflict_markers(dir / "file"), expected) << content.substr(0, 40);
  }
}

}  // namespace
