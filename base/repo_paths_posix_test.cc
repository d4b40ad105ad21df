// A link inside a repository that leads out of it.
#include <gtest/gtest.h>

#include "base/repo_paths.h"
#include "tests/support/temp_dir.h"

TEST(RepoPaths, LinksLeadingOutOfTheRepositoryAreRefused) {
  testing_support::TempDir dir;
  std::filesystem::create_directories(dir / "repo" / "sub");
  std::filesystem::create_directory_symlink(dir.path(), dir / "repo" / "escape");
  // Dangling: nothing is there yet, but a file written through it would land outside.
  std::filesystem::create_symlink("../planted.txt", dir / "repo" / "planted");
  EXPECT_TRUE(resolve_repo_file((dir / "repo").string(), "sub/new.txt"));
  EXPECT_FALSE(resolve_repo_file((dir / "repo").string(), "escape/secret"));
  EXPECT_FALSE(resolve_repo_file((dir / "repo").string(), "planted"));
}
