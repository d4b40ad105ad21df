/*
 * Runs the textual normalisation over a table of accepted and refused paths, then resolves names
 * against real temporary folders, in ASCII and in Chinese.
 */
#include "base/repo_paths.h"

#include <gtest/gtest.h>

#include "base/utf8_path.h"
#include "tests/support/temp_dir.h"

using testing_support::TempDir;

TEST(RepoPaths, RelativeFilePathsStayInsideTheRepository) {
  struct Case {
    std::string input;
    std::optional<std::string> expected;
  };
  // The explicit length 3 keeps the NUL inside the string; built from the bare literal it would
  // end after "a".
  const Case cases[] = {
      {"a\\b.txt", "a/b.txt"}, {"a//b/./c", "a/b/c"},  {"a/../b", std::nullopt}, {"/etc/passwd", std::nullopt},
      {"\\etc\\passwd", std::nullopt}, {std::string("a\0b", 3), std::nullopt}, {".", ""}, {"", std::nullopt},
      {"./x/", "x"},
  };
  for (const Case& c : cases) EXPECT_EQ(normalize_repo_relative_path(c.input), c.expected) << c.input;

  TempDir dir;
  std::filesystem::create_directories(dir / "repo" / "sub");
  // Only the folder "sub" exists, so this also shows that a file not yet created can be resolved.
  const auto inside = resolve_repo_file(paths::to_utf8(dir / "repo"), "sub\\new.txt");
  ASSERT_TRUE(inside);
  EXPECT_EQ(inside->relative, "sub/new.txt");
  EXPECT_EQ(inside->full, paths::to_utf8(dir / "repo" / "sub" / "new.txt"));
  // "./" normalises to an empty path, which would name the repository itself and is refused here.
  EXPECT_FALSE(resolve_repo_file(paths::to_utf8(dir / "repo"), "./"));

  // Names outside ASCII are UTF-8 text going in and coming out, whatever the system keeps.
  std::filesystem::create_directories(dir.path() / paths::from_utf8("仓库/目录"));
  const std::string chinese_repo = paths::to_utf8(dir.path()) + "/仓库";
  const auto chinese = resolve_repo_file(chinese_repo, "目录\\文件.txt");
  ASSERT_TRUE(chinese);
  EXPECT_EQ(chinese->relative, "目录/文件.txt");
  EXPECT_EQ(chinese->full, chinese_repo + "/目录/文件.txt");
}
