/*
 * Runs discovery with real Git on folders built in a temporary directory, for a linked working
 * tree and for a scan root that is itself a repository. Each test creates its repositories, calls
 * discover_git_repos and checks the ids made from the returned paths. The second also goes the
 * other way, from id to path through resolve_repo.
 */
#include "repo/discovery.h"

#include <gtest/gtest.h>

#include "repo/repo_ids.h"
#include "base/process.h"
#include "git/git_network.h"
#include "tests/support/real_git.h"
#include "tests/support/git_fixture.h"
#include "tests/support/temp_dir.h"
#include "base/utf8_path.h"

using testing_support::GitRepo;
using testing_support::TempDir;

namespace {

Workspace workspace_for(const std::filesystem::path& root) { return Workspace{paths::to_utf8(root), {}, real_run_git(), ""}; }

std::vector<std::string> relative_ids(const std::vector<std::string>& repos, const std::filesystem::path& root) {
  std::vector<std::string> ids;
  for (const auto& repo : repos) ids.push_back(repo_id_for(repo, paths::to_utf8(root)));
  return ids;
}

}  // namespace

TEST(Discovery, GitFileOfALinkedWorkingTreeMarksARepository) {
  TempDir dir;
  GitRepo main_repo = GitRepo::init(dir / "root" / "main");
  // The new working tree starts from HEAD, so there must be a commit first.
  main_repo.commit_file("a", "a\n", "one");
  main_repo.run({"worktree", "add", "-q", paths::to_utf8(dir / "root" / "wt")});
  ASSERT_TRUE(std::filesystem::is_regular_file(dir / "root" / "wt" / ".git"));
  EXPECT_EQ(relative_ids(discover_git_repos(workspace_for(dir / "root")), dir / "root"),
            (std::vector<std::string>{"main", "wt"}));
}

TEST(Discovery, ScanRootThatIsARepositoryIsTheOnlyOne) {
  TempDir dir;
  GitRepo::init(dir / "root");
  // Must stay unlisted: discovery returns as soon as the root passes is_git_repo, before any
  // sub-folder is read.
  GitRepo::init(dir / "root" / "sub");
  const auto workspace = workspace_for(dir / "root");
  const auto repos = discover_git_repos(workspace, 2);
  ASSERT_EQ(repos.size(), 1u);
  EXPECT_EQ(repo_id_for(repos[0], workspace.scan_root), "__scan_root__");
  EXPECT_EQ(resolve_repo(workspace, "__scan_root__"), paths::to_utf8(dir / "root"));
  EXPECT_EQ(resolve_repo(workspace, "."), paths::to_utf8(dir / "root"));
}
