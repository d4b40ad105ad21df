// The repository list and a repository's changes as the assembled service answers them.
#include <gtest/gtest.h>

#include <map>

#include "app/api_test_support.h"
#include "base/process.h"
#include "tests/support/git_fixture.h"
#include "tests/support/temp_dir.h"

using testing_support::GitRepo;
using testing_support::TempDir;

// With copy detection in the user's configuration Git writes copy records, which carry their
// source as a second field exactly like renames.
TEST(StatusOfARealRepository, CopyRecordsCountOnceWithoutTheirSource) {
  TempDir dir;
  GitRepo repo = GitRepo::init(dir / "root" / "app");
  repo.commit_file("original_file.txt", "a line long enough to be recognised as copied\n", "initial");
  repo.run({"config", "status.renames", "copies"});
  repo.write("copy.txt", "a line long enough to be recognised as copied\n");
  // The source has to change too: with "copies" Git looks for sources only among files changed
  // alongside the copy, and an untouched original would leave copy.txt a plain addition.
  repo.write("original_file.txt", "a line long enough to be recognised as copied\nand one more\n");
  repo.add({"copy.txt", "original_file.txt"});
  // Makes sure Git really reports a copy here; otherwise the checks below would pass without
  // testing one.
  ASSERT_EQ(repo.run({"status", "--porcelain"}), "C  original_file.txt -> copy.txt\nM  original_file.txt");

  ApiServer api(dir / "root", dir / "data");
  const Json listed = api.get("/api/repos").json()["repos"][0];
  // One for the copy and one for the modified original. Reading the copy's source field as a
  // record of its own would upset these counts.
  EXPECT_EQ(listed["staged"], 2);
  EXPECT_EQ(listed["modified"], 0);
  EXPECT_EQ(listed["untracked"], 0);
  const Json changed = api.get("/api/repo/app/diff").json()["changed_files"];
  ASSERT_EQ(changed.size(), 2u) << changed;
  EXPECT_EQ(changed[0]["path"], "copy.txt");
  EXPECT_EQ(changed[0]["status"], "C");
  EXPECT_EQ(changed[1]["path"], "original_file.txt");
}

// Builds a scan root with nine repositories and four plain folders, plus a file and a symlink that
// must not be listed. Each test gets a fresh tree, and the exact counts and positions in the tests
// depend on it: a folder added here changes them.
class RepositoryList : public ::testing::Test {
 protected:
  void SetUp() override {
    root = dir / "root";
    // One repository per state; commit times fixed so the order within a state is known.
    GitRepo modify = GitRepo::clone_with_origin(dir / "origins" / "modify.git", root / "modify");
    modify.write("README.md", "changed\n");
    GitRepo commit = GitRepo::clone_with_origin(dir / "origins" / "commit.git", root / "commit");
    commit.commit_file("ahead.txt", "x\n", "ahead");
    // Ahead by one commit and with a staged file at once, to show which state wins.
    commit.write("staged.txt", "s\n");
    commit.add({"staged.txt"});
    GitRepo push = GitRepo::clone_with_origin(dir / "origins" / "push.git", root / "push");
    push.commit_file("p.txt", "p\n", "local only");
    GitRepo pull = GitRepo::clone_with_origin(dir / "origins" / "pull.git", root / "nested" / "pull");
    // A second clone pushes a commit that pull then only fetches. The fetch matters: without it
    // the remote-tracking branch stays old and pull would not count as behind.
    GitRepo other = GitRepo::clone(dir / "origins" / "pull.git", dir / "other");
    other.commit_file("o.txt", "o\n", "from elsewhere");
    other.run({"push", "-q"});
    pull.run({"fetch", "-q"});
    GitRepo clean = GitRepo::clone_with_origin(dir / "origins" / "clean.git", root / "clean");
    clean.run({"remote", "add", "upstream", "https://example.invalid/up/other.git"});
    GitRepo ignored_only = GitRepo::init(root / "ignored-only");
    ignored_only.commit_file("a", "a\n", "one");
    // Untracked, so this repository is clean only while "*.log" is among the ignored patterns.
    ignored_only.write("debug.log", "x\n");
    GitRepo unborn = GitRepo::init(root / "unborn");
    // Still without a commit: only the name of the branch to be born changes.
    unborn.run({"checkout", "-q", "-b", "topic"});
    GitRepo detached = GitRepo::init(root / "detached");
    detached.commit_file("a", "a\n", "one");
    detached.commit_file("b", "b\n", "two");
    detached.detach_head();
    GitRepo second_remote = GitRepo::init(root / "remotes");
    second_remote.commit_file("a", "a\n", "one");
    // zeta is added before alpha, so that the order of adding and the sorted order give different
    // answers.
    second_remote.run({"remote", "add", "zeta", "git@example.invalid:team/zeta-app.git"});
    second_remote.run({"remote", "add", "alpha", "git@example.invalid:team/alpha-app.git"});
    std::filesystem::create_directories(root / "notes");
    std::filesystem::create_directories(root / ".cache");
    std::filesystem::create_directories(root / "node_modules");
    testing_support::write_file(root / "file.txt", "x");
    // The target lies outside the root, so the symlink is the only way a scan could reach it.
    GitRepo::init(dir / "linked");
    std::filesystem::create_directory_symlink(dir / "linked", root / "link-to-repo");
  }

  TempDir dir;
  std::filesystem::path root;
};

TEST_F(RepositoryList, EveryFolderInOrderOfUrgencyWithItsFields) {
  // In place before the service is built, so the list is made with the "*.log" pattern that
  // ignored-only needs.
  testing_support::write_file(dir / "data" / ".tessary-settings.json",
                              Json{{"scan_root", root.string()}, {"ignored_patterns", {"*.log"}}}.dump());
  ApiServer api(root, dir / "data");
  const auto response = api.get("/api/repos");
  ASSERT_EQ(response.status, 200);
  const Json body = response.json();
  std::map<std::string, Json> by_id;
  std::vector<std::string> order;
  for (const Json& repo : body["repos"]) {
    order.push_back(repo["id"]);
    by_id[repo["id"]] = repo;
  }
  // modify, commit, push, pull, then the clean ones newest first (the unborn one last), then
  // the plain folders by lower-case path.
  ASSERT_EQ(order.size(), 13u);
  EXPECT_EQ(std::vector<std::string>(order.begin(), order.begin() + 4),
            (std::vector<std::string>{"modify", "commit", "push", "nested/pull"}));
  // Four repositories need action and five are clean, so the clean ones fill 4 to 8, and the one
  // without a commit time takes the last of these. Places 4 to 7 are not checked.
  EXPECT_EQ(order[8], "unborn");
  EXPECT_EQ(std::vector<std::string>(order.begin() + 9, order.end()),
            (std::vector<std::string>{".cache", "nested", "node_modules", "notes"}));
  EXPECT_EQ(body["total"], 13);
  // The other four of the 13 are plain folders; "nested" is one of them, listed beside the
  // repository it holds.
  EXPECT_EQ(body["git_total"], 9);

  EXPECT_EQ(by_id["modify"]["action_label"], "待暂存");
  EXPECT_EQ(by_id["modify"]["modified"], 1);
  EXPECT_EQ(by_id["commit"]["action_state"], "commit");  // staged wins over ahead
  EXPECT_EQ(by_id["commit"]["ahead"], 1);
  EXPECT_EQ(by_id["commit"]["staged"], 1);
  EXPECT_EQ(by_id["push"]["upstream"], "origin/main");
  EXPECT_EQ(by_id["nested/pull"]["behind"], 1);
  EXPECT_EQ(by_id["nested/pull"]["action_label"], "待拉取");
  EXPECT_EQ(by_id["nested/pull"]["name"], "pull");
  EXPECT_EQ(by_id["clean"]["remote_name"], "origin");  // origin wins over upstream
  EXPECT_EQ(by_id["clean"]["remote_repo_name"], "clean");
  EXPECT_EQ(by_id["ignored-only"]["action_state"], "clean");
  EXPECT_EQ(by_id["ignored-only"]["clean"], true);
  EXPECT_EQ(by_id["unborn"]["branch"], "topic");
  EXPECT_TRUE(by_id["unborn"]["last_updated"].is_null());
  EXPECT_EQ(by_id["unborn"]["has_remote"], false);
  EXPECT_TRUE(by_id["unborn"]["remote_name"].is_null());
  const std::string detached_branch = by_id["detached"]["branch"];
  EXPECT_EQ(detached_branch.rfind("HEAD@", 0), 0u);
  // "HEAD@" is 5 characters, which leaves at least 7 for the short hash.
  EXPECT_GE(detached_branch.size(), 12u);
  EXPECT_TRUE(by_id["detached"]["upstream"].is_null());
  EXPECT_EQ(by_id["detached"]["detached"], true);
  EXPECT_EQ(by_id["unborn"]["detached"], false);
  EXPECT_EQ(by_id["modify"]["detached"], false);
  EXPECT_EQ(by_id["remotes"]["remote_name"], "alpha");  // no origin: the first name Git lists (sorted)
  EXPECT_EQ(by_id["remotes"]["remote_repo_name"], "alpha-app");
  EXPECT_EQ(by_id["remotes"]["project_stage_label"], "未设置");
  EXPECT_EQ(by_id["remotes"]["project_stage_color"], "gray");

  const Json& plain = by_id["notes"];
  EXPECT_EQ(plain["is_git"], false);
  // The exact sizes, 18 here and 28 for a repository, make any added or removed member fail the
  // test, so both change together with the reply.
  EXPECT_EQ(plain.size(), 18u);
  EXPECT_FALSE(plain.contains("action_state"));
  EXPECT_FALSE(plain.contains("project_stage"));
  EXPECT_EQ(plain["branch"], "-");
  EXPECT_EQ(by_id["modify"].size(), 28u);
  EXPECT_TRUE(by_id["modify"]["operation"].is_null());
  EXPECT_TRUE(by_id["modify"]["read_error"].is_null());
  EXPECT_EQ(by_id["modify"]["conflicted"], 0);
  // count() rather than [], which would insert the missing id.
  EXPECT_FALSE(by_id.count("link-to-repo"));
}

// Scans dir/solo instead of the fixture's root. A root that is itself a repository gets the fixed
// id "__scan_root__" but keeps its folder's name, and its .git is listed like any other
// sub-folder.
TEST_F(RepositoryList, ScanRootRepositoryListsItsSubFoldersBesideIt) {
  GitRepo::init(dir / "solo").commit_file("a", "a\n", "one");
  std::filesystem::create_directories(dir / "solo" / "src");
  ApiServer api(dir / "solo", dir / "data");
  const Json body = api.get("/api/repos").json();
  std::vector<std::string> ids;
  for (const Json& repo : body["repos"]) ids.push_back(repo["id"]);
  EXPECT_EQ(ids, (std::vector<std::string>{"__scan_root__", ".git", "src"}));
  EXPECT_EQ(body["repos"][0]["name"], "solo");
}

// The list refuses with its own message before any scan starts. The history route looks up the
// repository first, so an unknown id is still a 404 without Git.
TEST(RepositoryListWithoutGit, AnswersItsOwnMessage) {
  TempDir dir;
  ServiceOptions options = test_service_options(dir / "data");
  options.git_executable.reset();
  ApiServer api(dir.path(), options);
  const auto response = api.get("/api/repos");
  EXPECT_EQ(response.status, 500);
  EXPECT_EQ(response.json(), (Json{{"error", "未找到 Git，请先安装 Git 后再重试"}}));
  EXPECT_EQ(api.get("/api/repo/x/history").status, 404);
}
