// Scan roots with symbolic links in and out: POSIX only (no links made without privileges on Windows).
#include "repo/discovery.h"

#include <gtest/gtest.h>

#include "repo/repo_ids.h"
#include "base/process.h"
#include "git/git_network.h"
#include "tests/support/real_git.h"
#include "tests/support/git_fixture.h"
#include "tests/support/temp_dir.h"

using testing_support::GitRepo;
using testing_support::TempDir;

namespace {

// Real Git is needed because is_repository_top may fall back to running rev-parse.
Workspace workspace_for(const std::filesystem::path& root) { return Workspace{root.string(), {}, real_run_git(), ""}; }

// Ids are taken relative to the root, so the expected lists don't depend on where the temporary
// folder lies.
std::vector<std::string> relative_ids(const std::vector<std::string>& repos, const std::filesystem::path& root) {
  std::vector<std::string> ids;
  for (const auto& repo : repos) ids.push_back(repo_id_for(repo, root.string()));
  return ids;
}

}  // namespace

// Order is by component and code point: "B" comes before "Build/r", both before "a/y/deep", and
// "é" last. "Build" is entered because the excluded names are compared with case, and only "build"
// is among them.
TEST(Discovery, WalksDepthFirstInCodePointOrderAndPrunes) {
  TempDir dir;
  const auto root = dir / "root";
  for (const std::string name : {"b", "B", "a/z", "a/y/deep", ".hidden/r", "Build/r", "é"}) GitRepo::init(root / name);
  for (const std::string name : {"node_modules/r", "x/build/r", "x/__pycache__/r", "dist/r", "x/.venv/r"}) {
    GitRepo::init(root / name);
  }
  GitRepo outer = GitRepo::init(root / "outer");
  GitRepo::init(root / "outer" / "inner");  // nested inside a found repository: not listed
  // The empty ".git" folder sets has_git_entry, but is_repository_top turns it down, so the walk
  // goes on into the sub-folders and still finds "below".
  std::filesystem::create_directories(root / "plain" / "broken" / ".git");  // not a usable repository
  GitRepo::init(root / "plain" / "broken" / "below");
  GitRepo::init(dir / "elsewhere" / "r");
  // list_folder keeps only real directories, so the repository behind this link must not appear.
  std::filesystem::create_directory_symlink(dir / "elsewhere", root / "link");

  const auto workspace = workspace_for(root);
  const std::vector<std::string> expected = {".hidden/r", "B", "Build/r", "a/y/deep", "a/z", "b",
                                             "outer", "plain/broken/below", "é"};
  EXPECT_EQ(relative_ids(discover_git_repos(workspace, 1), root), expected);
  // Four threads may add to the found list in any order; the final sort has to give the same
  // result as one thread.
  EXPECT_EQ(relative_ids(discover_git_repos(workspace, 4), root), expected);
}

TEST(Discovery, ResolveRepoStaysInsideTheScanRoot) {
  TempDir dir;
  const auto root = dir / "root";
  GitRepo::init(root / "work" / "app");
  // The scan root is no repository in this test, so this id has to lead to the real folder of that
  // name.
  GitRepo::init(root / "__scan_root__");
  GitRepo::init(dir / "outside");
  std::filesystem::create_directory_symlink(dir / "outside", root / "out-link");
  // "x" has to exist for "work/x/../app" to be a path the file system can follow.
  std::filesystem::create_directories(root / "work" / "x");
  const auto workspace = workspace_for(root);
  const std::string app = (root / "work" / "app").string();
  struct Case {
    std::string id;
    std::optional<std::string> expected;
  };
  // The last id is built with its length, 10: eight characters, a NUL and "x". Without the length
  // the string would end at the NUL and become "work/app", which does resolve.
  const Case cases[] = {
      {"work/app", app},
      {"work/x/../app", app},
      {"work//app/", app},
      {"../outside", std::nullopt},
      {(dir / "outside").string(), std::nullopt},
      {"out-link", std::nullopt},
      {"", std::nullopt},
      {"work", std::nullopt},  // a plain folder
      {".", std::nullopt},     // the scan root is no repository here
      {"__scan_root__", (root / "__scan_root__").string()},
      {std::string("work/app\0x", 10), std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(resolve_repo(workspace, c.id), c.expected) << c.id;
}

