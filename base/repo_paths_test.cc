#include "base/repo_paths.h"

#include <gtest/gtest.h>

#include "tests/support/temp_dir.h"

using testing_support::TempDir;

TEST(RepoPaths, RelativeFilePathsStayInsideTheRepository) {
  struct Case {
    std::string input;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {"a\\b.txt", "a/b.txt"}, {"a//b/./c", "a/b/c"},  {"a/../b", std::nullopt}, {"/etc/passwd", std::nullopt},
      {"\\etc\\passwd", std::nullopt}, {std::string("a\0b", 3), std::nullopt}, {".", ""}, {"", std::nullopt},
      {"./x/", "x"},
  };
  for (const Case& c : cases) EXPECT_EQ(normalize_repo_relative_path(c.input), c.expected) << c.input;

  TempDir dir;
  std::filesystem::create_directories(dir / "repo" / "sub");
  const auto inside = resolve_repo_file((dir / "repo").string(), "sub\\new.txt");
  ASSERT_TRUE(inside);
  EXPECT_EQ(inside->relative, "sub/new.txt");
  EXPECT_EQ(inside->full, (dir / "repo" / "sub" / "new.txt").string());
  EXPECT_FALSE(resolve_repo_file((dir / "repo").string(), "./"));
}
