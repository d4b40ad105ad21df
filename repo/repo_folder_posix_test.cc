// Folders and files reached through symbolic links: POSIX only (no links made without privileges on
// Windows).
// The folders the window may open: repositories under the scan root, by id or by path, and
// nothing else, whatever links lie on the way.
#include <gtest/gtest.h>

#include <filesystem>

#include "repo/repo_folder.h"
#include "tests/support/git_fixture.h"
#include "tests/support/real_git.h"
#include "tests/support/temp_dir.h"

using testing_support::GitRepo;
using testing_support::TempDir;

TEST(CheckedRepoFolder, AcceptsRepositoriesUnderTheScanRootAndRefusesEverythingElse) {
  TempDir dir;
  const std::filesystem::path root = dir / "root";
  GitRepo::init(root / "team" / "app").commit_file("a.txt", "a\n", "first");
  GitRepo::init(dir / "outside").commit_file("b.txt", "b\n", "first");
  std::filesystem::create_directories(root / "notes" / "sub");
  std::filesystem::create_directory_symlink(dir / "outside", root / "link-out");
  std::filesystem::create_directory_symlink(root / "team" / "app", root / "link-in");
  const Workspace workspace{root.string(), {}, real_run_git(), ""};
  const std::string app = (root / "team" / "app").string();

  const struct {
    std::string target;
    std::string folder;  // accepted: the canonical folder
    std::string error;   // refused: the message
  } cases[] = {
      {"team/app", app, ""},
      {app, app, ""},
      {app + "/", app, ""},
      {"link-in", app, ""},  // a link that stays inside names the repository it leads to
      {(dir / "outside").string(), "", "只能打开扫描目录中的仓库"},
      {"../outside", "", "只能打开扫描目录中的仓库"},
      {"team/../../outside", "", "只能打开扫描目录中的仓库"},
      {"link-out", "", "只能打开扫描目录中的仓库"},
      {(root / "link-out").string(), "", "只能打开扫描目录中的仓库"},
      {"/", "", "只能打开扫描目录中的仓库"},
      {"notes", "", "这个文件夹不是 Git 仓库"},
      {"notes/sub", "", "这个文件夹不是 Git 仓库"},
      {"team/app/.git", "", "这个文件夹不是 Git 仓库"},
      {"missing", "", "这个文件夹不是 Git 仓库"},
      {"__scan_root__", "", "这个文件夹不是 Git 仓库"},  // the scan root is no repository here
      {"", "", "仓库路径无效"},
      {std::string("team/app\0x", 10), "", "仓库路径无效"},
  };
  for (const auto& c : cases) {
    if (c.error.empty()) {
      EXPECT_EQ(checked_repo_folder(workspace, c.target), c.folder) << c.target;
      continue;
    }
    try {
      const std::string got = checked_repo_folder(workspace, c.target);
      ADD_FAILURE() << c.target << " was accepted as " << got;
    } catch (const RepoFolderError& e) {
      EXPECT_EQ(std::string(e.what()), c.error) << c.target;
    }
  }
}

TEST(CheckedRepoFile, AcceptsFilesInsideTheRepositoryAndRefusesEverythingElse) {
  TempDir dir;
  const std::filesystem::path root = dir / "root";
  const GitRepo repo = GitRepo::init(root / "app");
  repo.commit_file("src/a.txt", "a\n", "first");
  GitRepo::init(dir / "outside").commit_file("b.txt", "b\n", "first");
  std::filesystem::create_symlink(dir / "outside" / "b.txt", repo.path() / "link-out.txt");
  std::filesystem::create_symlink(repo.path() / "src" / "a.txt", repo.path() / "link-in.txt");
  std::filesystem::create_symlink(repo.path() / ".git" / "config", repo.path() / "link-config");
  const Workspace workspace{root.string(), {}, real_run_git(), ""};
  const std::string a = (repo.path() / "src" / "a.txt").string();

  const struct {
    std::string repo, path;
    std::string file;   // accepted: the canonical file
    std::string error;  // refused: the message
  } cases[] = {
      {"app", "src/a.txt", a, ""},
      {"app", "./src//a.txt", a, ""},
      {"app", "link-in.txt", a, ""},  // a link that stays inside opens what it leads to
      {"app", "link-out.txt", "", "只能打开仓库中的文件"},
      {"app", "link-config", "", "只能打开仓库中的文件"},
      {"app", ".git/config", "", "只能打开仓库中的文件"},
      {"app", "../outside/b.txt", "", "文件路径无效"},
      {"app", "/etc/passwd", "", "文件路径无效"},
      {"app", "", "", "文件路径无效"},
      {"app", ".", "", "文件路径无效"},
      {"app", std::string("src/a.txt\0x", 11), "", "文件路径无效"},
      {"app", "src", "", "文件不存在或不是普通文件"},
      {"app", "missing.txt", "", "文件不存在或不是普通文件"},
      // The repository is checked first, as for its folder.
      {(dir / "outside").string(), "b.txt", "", "只能打开扫描目录中的仓库"},
      {"", "src/a.txt", "", "仓库路径无效"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.repo + " " + c.path);
    if (c.error.empty()) {
      EXPECT_EQ(checked_repo_file(workspace, c.repo, c.path), c.file);
      continue;
    }
    try {
      const std::string got = checked_repo_file(workspace, c.repo, c.path);
      ADD_FAILURE() << "accepted as " << got;
    } catch (const RepoFolderError& e) {
      EXPECT_EQ(std::string(e.what()), c.error);
    }
  }
}
