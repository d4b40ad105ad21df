// A file's image through a symbolic link that leads out of the repository: only where the file
// system and the C++ library make such links (mingw's std::filesystem makes none).
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "app/api_test_support.h"
#include "tests/support/git_fixture.h"
#include "tests/support/temp_dir.h"

TEST(FileImage, ALinkLeadingOutOfTheRepositoryIsRefused) {
  testing_support::TempDir dir;
  testing_support::GitRepo repo = testing_support::GitRepo::init(dir / "root" / "app");
  repo.commit_file("a.txt", "one\n", "initial");
  testing_support::write_file(dir / "root" / "outside.png", std::string("\x89PNG\r\n\x1a\n", 8) + "outside");
  std::filesystem::create_symlink(dir / "root" / "outside.png", repo.path() / "link.png");
  ApiServer api(dir / "root", dir / "data");

  const auto response = api.get("/api/repo/app/file-image?path=link.png&version=worktree");
  EXPECT_EQ(response.status, 400) << response.body;
  EXPECT_EQ(response.json(), Json({{"error", "文件路径无效"}}));
}
