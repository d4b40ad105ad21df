// A symbolic link to a file with markers: POSIX only (no links made without privileges on Windows).
#include "git/conflict_markers.h"

#include <gtest/gtest.h>

#include "tests/support/temp_dir.h"

namespace {

using testing_support::TempDir;

TEST(HasConflictMarkers, AnythingButARegularFileHoldsNone) {
  TempDir dir;
  testing_support::write_file(dir / "marked", "<<<<<<< HEAD\n");
  std::filesystem::create_symlink(dir / "marked", dir / "link");
  std::filesystem::create_directories(dir / "folder");
  EXPECT_TRUE(has_conflict_markers(dir / "marked"));
  EXPECT_FALSE(has_conflict_markers(dir / "link"));
  EXPECT_FALSE(has_conflict_markers(dir / "folder"));
  EXPECT_FALSE(has_conflict_markers(dir / "missing"));
}

}  // namespace
