/*
 * Checks discovery, id resolution and the path rules, using real repositories and links built in
 * temporary folders where the file system matters. The discovery tests lay out a tree, wrap its
 * root in a Workspace that runs the real git, and mostly compare results as ids rather than
 * absolute paths. The path rule tests are mainly tables of input and expected value, with the
 * input printed on failure so that a broken row can be told apart.
 */
#include "app/discovery.h"

#include <gtest/gtest.h>

#include "app/repo_paths.h"
#include "base/process.h"
#include "git/git_network.h"
#include "git/git_test_support.h"
#include "tests/support/git_fixture.h"
#include "tests/support/temp_dir.h"

using testing_support::GitRepo;
using testing_support::TempDir;

namespace {

Workspace workspace_for(const std::filesystem::path& root) { return Workspace{root.string(), {}, real_run_git()}; }

// Ids are relative to root, so expected lists hold no temporary path. The input order is kept,
// which lets a test check the walk's order.
std::vector<std::string> relative_ids(const std::vector<std::string>& repos, const std::filesystem::path& root) {
  std::vector<std::string> ids;
  for (const auto& repo : repos) ids.push_back(repo_id_for(repo, root.string()));
  return ids;
}

}  // namespace

TEST(Discovery, WalksDepthFirstInCodePointOrderAndPrunes) {
  TempDir dir;
  const auto root = dir / "root";
  // "Build" is entered because exclusion compares names exactly, and "é" sorts last because its
  // UTF-8 bytes lie above ASCII.
  for (const std::string name : {"b", "B", "a/z", "a/y/deep", ".hidden/r", "Build/r", "é"}) GitRepo::init(root / name);
  for (const std::string name : {"node_modules/r", "x/build/r", "x/__pycache__/r", "dist/r", "x/.venv/r"}) {
    GitRepo::init(root / name);
  }
  GitRepo outer = GitRepo::init(root / "outer");
  GitRepo::init(root / "outer" / "inner");  // nested inside a found repository: not listed
  // An empty .git folder passes the first check, but git does not confirm this folder as a top, so
  // the walk goes on and finds "below".
  std::filesystem::create_directories(root / "plain" / "broken" / ".git");  // not a usable repository
  GitRepo::init(root / "plain" / "broken" / "below");
  GitRepo::init(dir / "elsewhere" / "r");
  std::filesystem::create_directory_symlink(dir / "elsewhere", root / "link");

  const auto workspace = workspace_for(root);
  const std::vector<std::string> expected = {".hidden/r", "B", "Build/r", "a/y/deep", "a/z", "b",
                                             "outer", "plain/broken/below", "é"};
  EXPECT_EQ(relative_ids(discover_git_repos(workspace, 1), root), expected);
  EXPECT_EQ(relative_ids(discover_git_repos(workspace, 4), root), expected);
}

TEST(Discovery, GitFileOfALinkedWorkingTreeMarksARepository) {
  TempDir dir;
  GitRepo main_repo = GitRepo::init(dir / "root" / "main");
  main_repo.commit_file("a", "a\n", "one");
  // git writes a .git file, not a folder, into an added working tree; the assertion below makes
  // sure of that.
  main_repo.run({"worktree", "add", "-q", (dir / "root" / "wt").string()});
  ASSERT_TRUE(std::filesystem::is_regular_file(dir / "root" / "wt" / ".git"));
  EXPECT_EQ(relative_ids(discover_git_repos(workspace_for(dir / "root")), dir / "root"),
            (std::vector<std::string>{"main", "wt"}));
}

TEST(Discovery, ScanRootThatIsARepositoryIsTheOnlyOne) {
  TempDir dir;
  GitRepo::init(dir / "root");
  // Not listed, since a root that is a repository ends the search before its sub-folders are read.
  GitRepo::init(dir / "root" / "sub");
  const auto workspace = workspace_for(dir / "root");
  const auto repos = discover_git_repos(workspace, 2);
  ASSERT_EQ(repos.size(), 1u);
  EXPECT_EQ(repo_id_for(repos[0], workspace.scan_root), "__scan_root__");
  EXPECT_EQ(resolve_repo(workspace, "__scan_root__"), (dir / "root").string());
  EXPECT_EQ(resolve_repo(workspace, "."), (dir / "root").string());
}

TEST(Discovery, ResolveRepoStaysInsideTheScanRoot) {
  TempDir dir;
  const auto root = dir / "root";
  GitRepo::init(root / "work" / "app");
  // The scan root is not a repository here, so this id falls back to naming the folder.
  GitRepo::init(root / "__scan_root__");
  GitRepo::init(dir / "outside");
  // The link's own path lies inside root but its target does not, so containment must be judged
  // after resolving it.
  std::filesystem::create_directory_symlink(dir / "outside", root / "out-link");
  std::filesystem::create_directories(root / "work" / "x");
  const auto workspace = workspace_for(root);
  const std::string app = (root / "work" / "app").string();
  struct Case {
    std::string id;
    std::optional<std::string> expected;
  };
  // The last id is built with its length, 10, because the literal alone would end at the NUL.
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

TEST(PathRules, RepositoryRelativeFilePaths) {
  struct Case {
    Json input;
    std::optional<std::string> expected;
  };
  // Inputs are Json so that a non-string such as 5 can be tried. "." gives an empty path, which
  // differs from the nullopt for "".
  const Case cases[] = {
      {"a\\b.txt", "a/b.txt"}, {"a//b/./c", "a/b/c"},  {"a/../b", std::nullopt}, {"/etc/passwd", std::nullopt},
      {"\\etc\\passwd", std::nullopt}, {std::string("a\0b", 3), std::nullopt}, {".", ""}, {"", std::nullopt},
      {5, std::nullopt},       {"./x/", "x"},
  };
  for (const Case& c : cases) EXPECT_EQ(normalize_repo_relative_path(c.input), c.expected) << c.input.dump();

  TempDir dir;
  std::filesystem::create_directories(dir / "repo" / "sub");
  std::filesystem::create_directory_symlink(dir.path(), dir / "repo" / "escape");
  // Dangling: nothing is there yet, but a file written through it would land outside.
  std::filesystem::create_symlink("../planted.txt", dir / "repo" / "planted");
  // new.txt does not exist: resolving must accept a file that is yet to be created, and turn the
  // backslash into a slash.
  const auto inside = resolve_repo_file((dir / "repo").string(), Json("sub\\new.txt"));
  ASSERT_TRUE(inside);
  EXPECT_EQ(inside->relative, "sub/new.txt");
  EXPECT_EQ(inside->full, (dir / "repo" / "sub" / "new.txt").string());
  EXPECT_FALSE(resolve_repo_file((dir / "repo").string(), Json("escape/secret")));
  EXPECT_FALSE(resolve_repo_file((dir / "repo").string(), Json("planted")));
  EXPECT_FALSE(resolve_repo_file((dir / "repo").string(), Json("./")));
}

TEST(PathRules, ExclusionPatterns) {
  struct Case {
    std::vector<std::string> patterns;
    std::string path;
    bool ignored;
  };
  const Case cases[] = {
      {{"*.log"}, "app.log", true},
      {{"*.log"}, "logs/app.log", true},
      {{"logs/*"}, "logs/a/b/c.txt", true},
      {{"logs/*"}, "sub/logs/x", false},
      {{".DS_Store"}, "a/b/.DS_Store", true},
      {{"a?c"}, "a/c", true},  // "?" matches "/"
      {{"[!a]x"}, "bx", true},
      {{"[!a]x"}, "ax", false},
      {{"[a-c]x"}, "bx", true},
      {{"[ab"}, "[ab", true},  // an unclosed "[" stands for itself
      {{"[ab"}, "a", false},
      {{"?.txt"}, "好.txt", true},  // characters, not bytes
      {{"*.LOG"}, "app.log", false},
      {{"x"}, "dir\\x", true},
      {{}, "anything", false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_scanner_ignored(c.path, c.patterns), c.ignored) << c.path;
}

TEST(PathRules, RepositoryNameFromRemoteAddress) {
  struct Case {
    std::optional<std::string> url;
    std::optional<std::string> name;
  };
  // Only a lower-case ".git" ending is cut, after trailing slashes, so "app.GIT" stays whole. With
  // no path left the host serves as the name, and slashes alone give none.
  const Case cases[] = {
      {"https://example.com/team/app.git", "app"}, {"git@example.com:team/app.git", "app"},
      {"/srv/git/app.git/", "app"},                {"https://example.com/team/app/", "app"},
      {"git@example.com:app.git", "app"},          {"app.GIT", "app.GIT"},
      {"", std::nullopt},                          {std::nullopt, std::nullopt},
      {"https://example.com/", "example.com"},     {"///", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(repo_name_from_url(c.url), c.name) << c.url.value_or("(none)");
}
