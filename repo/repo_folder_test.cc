// The folders the window may open: repositories under the scan root, by id or by path, and
// nothing else, whatever links lie on the way.
#include <gtest/gtest.h>

#include <filesystem>

#include "repo/repo_folder.h"
#include "tests/support/git_fixture.h"
#include "tests/support/real_git.h"
#include "tests/support/temp_dir.h"
#include "base/utf8_path.h"

using testing_support::GitRepo;
using testing_support::TempDir;

TEST(CheckedRepoFolder, TheScanRootItselfWhenItIsARepository) {
  TempDir dir;
  GitRepo::init(dir / "repo").commit_file("a.txt", "a\n", "first");
  const Workspace workspace{paths::to_utf8(dir / "repo"), {}, real_run_git(), ""};
  EXPECT_EQ(checked_repo_folder(workspace, "__scan_root__"), paths::to_utf8(dir / "repo"));
  EXPECT_EQ(checked_repo_folder(workspace, paths::to_utf8(dir / "repo")), paths::to_utf8(dir / "repo"));
}
