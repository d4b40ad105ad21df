/*
 * Tests how Git's status records are read, how folders are ordered by urgency, and what the page
 * receives as the list of repositories. The parsing and sort-key tests work on hand-made records
 * and entries and need no Git. The others start an ApiServer and read its JSON, mostly over real
 * repositories in a temporary folder. The RepositoryList fixture builds its tree anew for each
 * test, and the expected counts and positions follow from that tree, so a folder added there
 * changes them.
 */
#include "app/status.h"

#include <gtest/gtest.h>

#include "app/api_test_support.h"
#include "base/process.h"
#include "metadata/repository_metadata.h"
#include "tests/support/git_fixture.h"
#include "tests/support/temp_dir.h"

using testing_support::GitRepo;
using testing_support::TempDir;

namespace {

// Ends each field with a zero byte, as `git status -z` does. The byte is built with a count
// because appending the literal "\0" would add nothing.
std::string records(std::initializer_list<std::string> fields) {
  std::string out;
  for (const auto& f : fields) out += f + std::string(1, '\0');
  return out;
}

}  // namespace

TEST(StatusParsing, RecordsBecomeSortedChangeEntries) {
  struct Expected {
    std::string path, status;
    bool staged, unstaged, untracked;
  };
  // Thirteen fields give nine entries. The R and C records each take the next field as their
  // source, so "old.txt" and "original_file.txt" are no entries of their own; app.log falls to the
  // pattern, and "x" is too short to hold two letters, a space and a path.
  const std::string output =
      records({"R  new.txt", "old.txt", "C  copy.txt", "original_file.txt", "MM both.txt", "A  added.txt",
               "UU conflict.txt", "?? b.txt", "?? A.txt", " D gone.txt", "?? app.log", "x", "?? 文件.txt"});
  const std::vector<ChangeEntry> entries = parse_status_output(output, {"*.log"});
  // The first letter of a record stands for the index and the second for the working tree: "MM" is
  // staged and unstaged, " D" just unstaged. "UU" sets both flags as well, so a conflict shows on
  // both sides.
  const std::vector<Expected> expected = {
      {"A.txt", "?", false, false, true},       {"added.txt", "A", true, false, false},
      {"b.txt", "?", false, false, true},       {"both.txt", "M", true, true, false},
      {"conflict.txt", "U", true, true, false}, {"copy.txt", "C", true, false, false},
      {"gone.txt", "D", false, true, false},
      {"new.txt", "R", true, false, false},     {"文件.txt", "?", false, false, true},
  };
  ASSERT_EQ(entries.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(entries[i].path, expected[i].path);
    EXPECT_EQ(entries[i].status, expected[i].status) << expected[i].path;
    EXPECT_EQ(entries[i].staged, expected[i].staged) << expected[i].path;
    EXPECT_EQ(entries[i].unstaged, expected[i].unstaged) << expected[i].path;
    EXPECT_EQ(entries[i].untracked, expected[i].untracked) << expected[i].path;
  }
  // A rename keeps its former name for staging and committing, not for the page; a copy's source
  // is no part of the copy's change.
  EXPECT_EQ(entries[7].orig_path, "old.txt");
  EXPECT_EQ(entries[5].orig_path, "");
  EXPECT_FALSE(to_json(entries[7]).contains("orig_path"));
  // Equal lower-case keys keep Git's order; a rename at the very end has no former name to consume.
  const auto tie = parse_status_output(records({"?? a.txt", "?? B.txt", "?? A.txt", "R  z"}), {});
  ASSERT_EQ(tie.size(), 4u);
  EXPECT_EQ(tie[0].path, "a.txt");
  EXPECT_EQ(tie[1].path, "A.txt");
  EXPECT_EQ(tie[2].path, "B.txt");
  EXPECT_EQ(tie[3].path, "z");
}

TEST(StatusParsing, TheSevenUnmergedLetterPairsMarkAConflict) {
  // The pair decides, not its letters: A and D each occur in unmerged pairs, yet "AD" is a file
  // added to the index and then deleted from the working tree. A pair is unmerged when it has a U
  // or is AA or DD.
  const std::pair<std::string, bool> cases[] = {
      {"UU", true}, {"AA", true}, {"DD", true}, {"AU", true}, {"UA", true}, {"DU", true}, {"UD", true},
      {"MM", false}, {"AM", false}, {"AD", false}, {"MD", false}, {"D ", false}, {" A", false}, {"??", false},
  };
  for (const auto& [letters, conflicted] : cases) {
    const std::vector<ChangeEntry> entries = parse_status_output(records({letters + " f.txt"}), {});
    ASSERT_EQ(entries.size(), 1u) << letters;
    EXPECT_EQ(entries[0].conflicted, conflicted) << letters;
    EXPECT_EQ(to_json(entries[0])["conflicted"], conflicted) << letters;
  }
}

TEST(StatusSortKey, StateThenNewestThenLowerCasePath) {
  RepositoryEntry push_old, push_new, push_unborn, non_git, clean;
  push_old.is_git = push_new.is_git = push_unborn.is_git = clean.is_git = true;
  push_old.action_state = push_new.action_state = push_unborn.action_state = "push";
  clean.action_state = "clean";
  push_old.last_updated = 100;
  push_new.last_updated = 200;
  // The paths run against the times on purpose: "z" with 200 must come before "b" with 100, and
  // "a", which has no time because nothing was committed, must follow both. The path would give
  // the opposite order.
  push_old.relative_path = "b";
  push_new.relative_path = "z";
  push_unborn.relative_path = "a";
  EXPECT_LT(repository_sort_key(push_new), repository_sort_key(push_old));
  EXPECT_LT(repository_sort_key(push_old), repository_sort_key(push_unborn));
  EXPECT_LT(repository_sort_key(push_unborn), repository_sort_key(clean));
  EXPECT_LT(repository_sort_key(clean), repository_sort_key(non_git));
  EXPECT_EQ(status_rank("unknown"), 6);
}

// What the user must settle first: a merge or another operation stopped halfway, or conflicts,
// ahead of everything; a repository that could not be read with those that have changes.
TEST(StatusSortKey, OperationsAndConflictsFirstAndReadFailuresWithChanges) {
  const auto entry = [](std::string path, std::string state, long long time) {
    RepositoryEntry e;
    e.is_git = true;
    e.relative_path = std::move(path);
    e.action_state = std::move(state);
    e.last_updated = time;
    return e;
  };
  // Both have the time 1 and would sort after modify, which has 100, on state and time alone. Just
  // the operation or the conflict count can bring them to the front.
  RepositoryEntry merging = entry("m", "clean", 1), conflicted = entry("c", "modify", 1);
  merging.operation = "merge";
  conflicted.conflicted = 2;
  RepositoryEntry unreadable = entry("u", "clean", 50), modify = entry("x", "modify", 100);
  unreadable.read_error = "fatal: index file corrupt";
  const RepositoryEntry commit = entry("y", "commit", 500);
  EXPECT_LT(repository_sort_key(merging), repository_sort_key(modify));
  EXPECT_LT(repository_sort_key(conflicted), repository_sort_key(modify));
  EXPECT_LT(repository_sort_key(modify), repository_sort_key(unreadable));  // same rank, newer first
  // commit is the newest at 500 but still comes later, because the rank is compared before the
  // time. The unreadable entry's own state, "clean", would have put it behind commit.
  EXPECT_LT(repository_sort_key(unreadable), repository_sort_key(commit));
}

// With copy detection in the user's configuration Git writes copy records, which carry their
// source as a second field exactly like renames.
TEST(StatusOfARealRepository, CopyRecordsCountOnceWithoutTheirSource) {
  TempDir dir;
  GitRepo repo = GitRepo::init(dir / "root" / "app");
  repo.commit_file("original_file.txt", "a line long enough to be recognised as copied\n", "initial");
  repo.run({"config", "status.renames", "copies"});
  repo.write("copy.txt", "a line long enough to be recognised as copied\n");
  // The source has to change as well: with "copies" Git looks for the source of a copy among the
  // files modified in the same change, and would otherwise report copy.txt as a plain addition.
  repo.write("original_file.txt", "a line long enough to be recognised as copied\nand one more\n");
  repo.add({"copy.txt", "original_file.txt"});
  // Makes sure that this Git did write a copy record, without which the rest would prove nothing.
  // This form puts the source first; with -z the new name comes first and the source follows as
  // its own field.
  ASSERT_EQ(repo.run({"status", "--porcelain"}), "C  original_file.txt -> copy.txt\nM  original_file.txt");

  ApiServer api(dir / "root", dir / "data");
  const Json listed = api.get("/api/repos").json()["repos"][0];
  EXPECT_EQ(listed["staged"], 2);
  EXPECT_EQ(listed["modified"], 0);
  EXPECT_EQ(listed["untracked"], 0);
  const Json changed = api.get("/api/repo/app/diff").json()["changed_files"];
  ASSERT_EQ(changed.size(), 2u) << changed;
  EXPECT_EQ(changed[0]["path"], "copy.txt");
  EXPECT_EQ(changed[0]["status"], "C");
  EXPECT_EQ(changed[1]["path"], "original_file.txt");
}

class RepositoryList : public ::testing::Test {
 protected:
  // The origins, the second clone and the linked repository lie in `dir` beside `root`, so that a
  // scan of `root` doesn't list them as folders of their own.
  void SetUp() override {
    root = dir / "root";
    // One repository per state; commit times fixed so the order within a state is known.
    GitRepo modify = GitRepo::clone_with_origin(dir / "origins" / "modify.git", root / "modify");
    modify.write("README.md", "changed\n");
    GitRepo commit = GitRepo::clone_with_origin(dir / "origins" / "commit.git", root / "commit");
    commit.commit_file("ahead.txt", "x\n", "ahead");
    commit.write("staged.txt", "s\n");
    commit.add({"staged.txt"});
    GitRepo push = GitRepo::clone_with_origin(dir / "origins" / "push.git", root / "push");
    push.commit_file("p.txt", "p\n", "local only");
    GitRepo pull = GitRepo::clone_with_origin(dir / "origins" / "pull.git", root / "nested" / "pull");
    GitRepo other = GitRepo::clone(dir / "origins" / "pull.git", dir / "other");
    other.commit_file("o.txt", "o\n", "from elsewhere");
    other.run({"push", "-q"});
    // "Behind" is counted against the local origin/main, so the commit pushed from the other clone
    // shows up only after this fetch. Nothing is merged, which leaves the repository one commit
    // behind.
    pull.run({"fetch", "-q"});
    GitRepo clean = GitRepo::clone_with_origin(dir / "origins" / "clean.git", root / "clean");
    clean.run({"remote", "add", "upstream", "https://example.invalid/up/other.git"});
    GitRepo ignored_only = GitRepo::init(root / "ignored-only");
    ignored_only.commit_file("a", "a\n", "one");
    ignored_only.write("debug.log", "x\n");
    GitRepo unborn = GitRepo::init(root / "unborn");
    unborn.run({"checkout", "-q", "-b", "topic"});
    GitRepo detached = GitRepo::init(root / "detached");
    detached.commit_file("a", "a\n", "one");
    detached.commit_file("b", "b\n", "two");
    detached.detach_head();
    GitRepo second_remote = GitRepo::init(root / "remotes");
    second_remote.commit_file("a", "a\n", "one");
    // zeta is added before alpha, so the expected choice of alpha can't come from the order of
    // adding.
    second_remote.run({"remote", "add", "zeta", "git@example.invalid:team/zeta-app.git"});
    second_remote.run({"remote", "add", "alpha", "git@example.invalid:team/alpha-app.git"});
    std::filesystem::create_directories(root / "notes");
    std::filesystem::create_directories(root / ".cache");
    std::filesystem::create_directories(root / "node_modules");
    testing_support::write_file(root / "file.txt", "x");
    GitRepo::init(dir / "linked");
    std::filesystem::create_directory_symlink(dir / "linked", root / "link-to-repo");
  }

  TempDir dir;
  std::filesystem::path root;
};

TEST_F(RepositoryList, EveryFolderInOrderOfUrgencyWithItsFields) {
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
  // Nine repositories and four plain folders make 13; "nested" is listed as a plain folder
  // although it holds a repository. Counted from 0, positions 4 to 7 hold clean, ignored-only,
  // detached and remotes, whose order among themselves isn't compared.
  EXPECT_EQ(std::vector<std::string>(order.begin(), order.begin() + 4),
            (std::vector<std::string>{"modify", "commit", "push", "nested/pull"}));
  EXPECT_EQ(order[8], "unborn");
  EXPECT_EQ(std::vector<std::string>(order.begin() + 9, order.end()),
            (std::vector<std::string>{".cache", "nested", "node_modules", "notes"}));
  EXPECT_EQ(body["total"], 13);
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
  // Five characters of "HEAD@" and at least seven of the short commit id make 12.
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
  EXPECT_EQ(plain.size(), 18u);
  EXPECT_FALSE(plain.contains("action_state"));
  EXPECT_FALSE(plain.contains("project_stage"));
  EXPECT_EQ(plain["branch"], "-");
  // The 18 members of a plain folder and ten more for a repository: four for the project, two for
  // the action, then operation, conflicted, read_error and detached. A member added to to_json
  // changes this number.
  EXPECT_EQ(by_id["modify"].size(), 28u);
  EXPECT_TRUE(by_id["modify"]["operation"].is_null());
  EXPECT_TRUE(by_id["modify"]["read_error"].is_null());
  EXPECT_EQ(by_id["modify"]["conflicted"], 0);
  // Asked with count() because by_id[...] would insert the missing key. The link leads to a real
  // repository, so it is left out for being a link.
  EXPECT_FALSE(by_id.count("link-to-repo"));
}

TEST_F(RepositoryList, ScanRootRepositoryListsItsSubFoldersBesideIt) {
  GitRepo::init(dir / "solo").commit_file("a", "a\n", "one");
  std::filesystem::create_directories(dir / "solo" / "src");
  ApiServer api(dir / "solo", dir / "data");
  const Json body = api.get("/api/repos").json();
  std::vector<std::string> ids;
  for (const Json& repo : body["repos"]) ids.push_back(repo["id"]);
  // The root itself has no relative path to serve as its id and gets a fixed one, while its name
  // still comes from the folder. Its sub-folders follow as plain entries, .git among them.
  EXPECT_EQ(ids, (std::vector<std::string>{"__scan_root__", ".git", "src"}));
  EXPECT_EQ(body["repos"][0]["name"], "solo");
}

TEST(RepositoryListWithoutGit, AnswersItsOwnMessage) {
  TempDir dir;
  ServiceOptions options = test_service_options(dir / "data");
  options.git_executable.reset();
  ApiServer api(dir.path(), options);
  const auto response = api.get("/api/repos");
  EXPECT_EQ(response.status, 500);
  EXPECT_EQ(response.json(), (Json{{"error", "未找到 Git，请先安装 Git 后再重试"}}));
  // No folder x exists, and an unknown repository is answered 404 even without Git, where the list
  // above gives 500.
  EXPECT_EQ(api.get("/api/repo/x/history").status, 404);
}
