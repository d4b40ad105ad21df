#include "base/paths.h"

#include <gtest/gtest.h>

#include "tests/support/temp_dir.h"

TEST(Paths, IsWithinComparesWholeComponents) {
  EXPECT_TRUE(paths::is_within("/a", "/a/b"));
  EXPECT_TRUE(paths::is_within("/a/b", "/a/b"));
  EXPECT_FALSE(paths::is_within("/a/b", "/a/bc"));
  EXPECT_FALSE(paths::is_within("/a/b", "/a"));
  EXPECT_FALSE(paths::is_within("a", "/a/b"));
}

TEST(Paths, CanonicalResolvesLinksAndKeepsTheMissingTail) {
  testing_support::TempDir dir;
  std::filesystem::create_directories(dir / "real" / "sub");
  std::filesystem::create_directory_symlink(dir / "real", dir / "link");
  EXPECT_EQ(paths::canonical(dir / "link" / "sub"), dir / "real" / "sub");
  EXPECT_EQ(paths::canonical(dir / "link" / "missing" / "x.txt"), dir / "real" / "missing" / "x.txt");
  EXPECT_EQ(paths::canonical(dir / "link" / "sub" / ".." / ".."), dir.path());
}

TEST(Paths, ExpandUserReplacesOnlyALeadingTilde) {
  EXPECT_EQ(paths::expand_user("~/x", "/home/u"), "/home/u/x");
  EXPECT_EQ(paths::expand_user("~", "/home/u/"), "/home/u/");
  EXPECT_EQ(paths::expand_user("~/x", "/"), "/x");
  EXPECT_EQ(paths::expand_user("a/~", "/home/u"), "a/~");
  EXPECT_EQ(paths::expand_user("~root", "/home/u"), "/root");
}

TEST(Paths, ReadFileRefusesAFolderInsteadOfReadingItAsEmpty) {
  testing_support::TempDir dir;
  std::string error;
  EXPECT_FALSE(paths::read_file(dir.path(), &error));
  EXPECT_NE(error.find(dir.path().string()), std::string::npos);
  testing_support::write_file(dir / "f", std::string("a\0b", 3));
  EXPECT_EQ(paths::read_file(dir / "f"), std::string("a\0b", 3));
  EXPECT_FALSE(paths::read_file(dir / "missing"));
}
