#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <functional>

#include "app/api_test_support.h"
#include "base/log.h"
#include "base/text.h"
#include "base/utf8_path.h"
#include "tests/support/git_fixture.h"
#include "tests/support/temp_dir.h"
#include "tests/support/under_wine.h"

namespace {

using testing_support::GitRepo;
using testing_support::TempDir;

// The repository "app" directly below the scan root `dir/root`, with a.txt, b.txt and c.txt.
GitRepo make_repo(const TempDir& dir) {
  GitRepo repo = GitRepo::init(dir / "root" / "app");
  repo.set_identity();
  for (const char* name : {"a.txt", "b.txt", "c.txt"}) repo.write(name, std::string(name) + "\n");
  repo.commit_all("initial");
  return repo;
}

Json files(std::initializer_list<const char*> paths) { return Json(std::vector<std::string>(paths.begin(), paths.end())); }

std::string staged_names(const GitRepo& repo) { return repo.run({"diff", "--cached", "--name-only"}); }

size_t text_words(const std::string& line) { return text::split_whitespace(line).size(); }

}  // namespace

TEST(ChangeRoutes, StaleOrHiddenSelectionsAreRefusedWithTheirCode) {
  TempDir dir;
  GitRepo repo = make_repo(dir);
  repo.write("a.txt", "changed\n");
  repo.write("debug.log", "hidden by the exclusion patterns\n");
  ApiServer api(dir / "root", dir / "data");
  SettingsChange change;
  change.scan_root = (dir / "root").string();
  change.ignored_patterns = {"*.log"};
  api.service().settings_store().save(change);

  struct Case {
    Json files;
    std::string error;
  };
  const Case cases[] = {
      {files({"a.txt", "w", "x", "y", "z"}), "待提交文件已变化，请确认刷新后的列表：w、x、y 等 4 个文件"},
      {files({"x", "a.txt", "y"}), "待提交文件已变化，请确认刷新后的列表：x、y"},
      {files({"debug.log"}), "待提交文件已变化，请确认刷新后的列表：debug.log"},
  };
  for (const std::string endpoint : {"stage", "commit"}) {
    for (const Case& c : cases) {
      const Json body = {{"message", "m"}, {"files", c.files}};
      const auto response = api.post("/api/repo/app/" + endpoint, body.dump());
      EXPECT_EQ(response.status, 409) << endpoint << c.files;
      EXPECT_EQ(response.json(), Json({{"error", c.error}, {"code", "file_list_changed"}})) << endpoint << c.files;
    }
  }
  EXPECT_EQ(staged_names(repo), "");  // nothing reached the index
}

TEST(ChangeRoutes, RefusalsBeforeGitCarryANullCodeExceptTheFrames) {
  TempDir dir;
  GitRepo repo = make_repo(dir);
  repo.write("a.txt", "changed\n");
  const std::string head = repo.run({"rev-parse", "HEAD"});
  ApiServer api(dir / "root", dir / "data");
  struct Case {
    std::string endpoint, body;
    int status;
    Json expected;
  };
  const Case cases[] = {
      {"commit", R"({"message": " \t ", "files": ["a.txt"]})", 400, {{"error", "提交信息不能为空"}, {"code", nullptr}}},
      {"commit", R"({"files": ["a.txt"]})", 400, {{"error", "提交信息不能为空"}, {"code", nullptr}}},
      {"commit", R"({"message": "kept\u0000cut off", "files": ["a.txt"]})", 400,
       {{"error", "提交信息不能包含空字符"}, {"code", nullptr}}},
      {"commit", R"({"message": " \u0000 ", "files": ["a.txt"]})", 400,
       {{"error", "提交信息不能包含空字符"}, {"code", nullptr}}},
      // The commit's own refusals come before those of the selection.
      {"commit", R"({"message": "", "files": [1]})", 400, {{"error", "提交信息不能为空"}, {"code", nullptr}}},
      {"commit", R"({"message": "m", "files": "a.txt"})", 400, {{"error", "请先选择文件"}, {"code", nullptr}}},
      {"stage", R"({"files": []})", 400, {{"error", "请先选择文件"}, {"code", nullptr}}},
      {"stage", R"({"files": ["a.txt", null]})", 400, {{"error", "选择中包含无效文件"}, {"code", nullptr}}},
      {"stage", Json{{"files", Json::array_t(501, 1)}}.dump(), 400, {{"error", "一次最多处理 500 个文件"}, {"code", nullptr}}},
      {"stage", R"({"files": ["../a.txt"]})", 400, {{"error", "选择中包含无效文件"}, {"code", nullptr}}},
      {"stage", "[1]", 400, {{"error", "请求格式不正确"}}},
      {"commit", "\"text\"", 400, {{"error", "请求格式不正确"}}},
  };
  for (const Case& c : cases) {
    const auto response = api.post("/api/repo/app/" + c.endpoint, c.body);
    EXPECT_EQ(response.status, c.status) << c.body;
    EXPECT_EQ(response.json(), c.expected) << c.body;
  }
  EXPECT_EQ(repo.run({"rev-parse", "HEAD"}), head);
  EXPECT_EQ(staged_names(repo), "");
}

TEST(ChangeRoutes, CommitRecordsOnlyItsSelectionAndLeavesEarlierStagingAlone) {
  TempDir dir;
  GitRepo repo = make_repo(dir);
  repo.write("a.txt", "a staged earlier\n");
  repo.write("b.txt", "b to commit\n");
  ApiServer api(dir / "root", dir / "data");

  auto response = api.post("/api/repo/app/stage", R"({"files": ["a.txt", "./a.txt"]})");
  ASSERT_EQ(response.status, 200) << response.body;
  EXPECT_EQ(response.json(), Json({{"success", true}, {"file_count", 1}}));
  EXPECT_EQ(staged_names(repo), "a.txt");

  response = api.post("/api/repo/app/commit", R"({"message": "  only b\n", "files": ["b.txt"]})");
  ASSERT_EQ(response.status, 200) << response.body;
  EXPECT_EQ(response.json(), Json({{"success", true}, {"file_count", 1}, {"message", "提交成功"}}));
  EXPECT_EQ(repo.run({"log", "-1", "--format=%B"}), "only b");
  EXPECT_EQ(repo.run({"show", "--name-only", "--format=", "HEAD"}), "b.txt");
  EXPECT_EQ(repo.run({"show", "HEAD:b.txt"}), "b to commit");
  EXPECT_EQ(staged_names(repo), "a.txt");

  // A number is recorded in its decimal form.
  response = api.post("/api/repo/app/commit", R"({"message": 2024, "files": ["a.txt"]})");
  ASSERT_EQ(response.status, 200) << response.body;
  EXPECT_EQ(repo.run({"log", "-1", "--format=%B"}), "2024");
}

// The service names each selected file literally in Git's arguments, not through Git's
// environment: a hook that asks Git about "*.txt" still gets the pattern it wrote, and a file
// named like a pattern or pathspec magic is staged, shown and committed alone.
TEST(ChangeRoutes, DeletedFilesCanBeStagedAndCommitted) {
  TempDir dir;
  GitRepo repo = make_repo(dir);
  repo.remove("b.txt");
  repo.remove("c.txt");
  ApiServer api(dir / "root", dir / "data");

  auto response = api.post("/api/repo/app/stage", R"({"files": ["c.txt"]})");
  ASSERT_EQ(response.status, 200) << response.body;
  EXPECT_EQ(repo.run({"diff", "--cached", "--name-status"}), "D\tc.txt");

  response = api.post("/api/repo/app/commit", R"({"message": "remove b", "files": ["b.txt"]})");
  ASSERT_EQ(response.status, 200) << response.body;
  EXPECT_EQ(repo.run({"show", "--name-status", "--format=", "HEAD"}), "D\tb.txt");
  EXPECT_EQ(repo.run({"diff", "--cached", "--name-status"}), "D\tc.txt");

  // The usual flow: a deletion staged first, then committed. `git add` of a path gone from both
  // the index and the working tree would fail, so the commit must not depend on it.
  response = api.post("/api/repo/app/commit", R"({"message": "remove c", "files": ["c.txt"]})");
  ASSERT_EQ(response.status, 200) << response.body;
  EXPECT_EQ(repo.run({"show", "--name-status", "--format=", "HEAD"}), "D\tc.txt");
  EXPECT_EQ(repo.run({"status", "--porcelain"}), "");
}

// A rename is one change with two names; the page lists only the new one. Whether the rename is
// staged (git mv) or only seen in the working tree (a moved file added with intent-to-add), and
// whether the new file was edited afterwards, staging and committing the new name records both.
TEST(ChangeRoutes, RenamesAreStagedAndCommittedWithBothNames) {
  // Long enough for Git to still see a rename after a one-line edit.
  static const std::string LONG_TEXT = "one\ntwo\nthree\nfour\nfive\nsix\nseven\neight\n";
  struct Case {
    std::string name;
    std::function<void(const GitRepo&)> rename;
    std::string status_before;
  };
  const Case cases[] = {
      {"staged rename", [](const GitRepo& repo) { repo.run({"mv", "b.txt", "moved.txt"}); },
       "R  b.txt -> moved.txt"},
      {"staged rename edited afterwards",
       [](const GitRepo& repo) {
         repo.run({"mv", "b.txt", "moved.txt"});
         repo.write("moved.txt", LONG_TEXT + "edited\n");
       },
       "RM b.txt -> moved.txt"},
      {"rename seen in the working tree only",
       [](const GitRepo& repo) {
         std::filesystem::rename(repo.path() / "b.txt", repo.path() / "moved.txt");
         repo.run({"add", "-N", "moved.txt"});
       },
       " R b.txt -> moved.txt"},
  };
  for (const std::string endpoint : {"stage", "commit"}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(endpoint + ": " + c.name);
      TempDir dir;
      GitRepo repo = make_repo(dir);
      repo.commit_file("b.txt", LONG_TEXT, "longer b");
      repo.write("a.txt", "staged earlier, not selected\n");
      repo.add({"a.txt"});
      c.rename(repo);
      ASSERT_EQ(repo.run({"status", "--porcelain"}), "M  a.txt\n" + c.status_before);
      ApiServer api(dir / "root", dir / "data");

      const auto response = api.post("/api/repo/app/" + endpoint, R"({"message": "move b", "files": ["moved.txt"]})");
      ASSERT_EQ(response.status, 200) << response.body;
      EXPECT_EQ(response.json()["file_count"], 1);
      if (endpoint == "stage") {
        EXPECT_EQ(repo.run({"status", "--porcelain"}), "M  a.txt\nR  b.txt -> moved.txt");
      } else {
        EXPECT_EQ(repo.run({"status", "--porcelain"}), "M  a.txt");
        const std::string recorded = repo.run({"show", "-M", "--name-status", "--format=", "HEAD"});
        EXPECT_TRUE(recorded.starts_with("R")) << recorded;
        EXPECT_TRUE(recorded.ends_with("\tb.txt\tmoved.txt")) << recorded;
      }
    }
  }
}

// Linux allows any bytes in a file name; the page only ever sees such a name with U+FFFD in place
// of the bad bytes, which names no file. Such files are refused with the reason, while a name
// that really holds U+FFFD works.
// a.txt and b.txt changed differently on main and on the branch other, and `git merge other`
// stopped at both conflicts.
GitRepo make_merge_conflict(const TempDir& dir) {
  GitRepo repo = make_repo(dir);
  repo.run({"checkout", "-q", "-b", "other"});
  repo.write("a.txt", "a from other\n");
  repo.write("b.txt", "b from other\n");
  repo.commit_all("other side");
  repo.run({"checkout", "-q", "main"});
  repo.write("a.txt", "a from main\n");
  repo.write("b.txt", "b from main\n");
  repo.commit_all("main side");
  EXPECT_THROW(repo.run({"merge", "-q", "other"}), std::runtime_error);
  return repo;
}

std::vector<std::string> keys_of(const Json& object) {
  std::vector<std::string> keys;
  for (const auto& [key, value] : object.items()) keys.push_back(key);
  return keys;
}

TEST(ChangeRoutes, MergeConflictsAreShownResolvedAndTheMergeFinished) {
  TempDir dir;
  GitRepo repo = make_merge_conflict(dir);
  repo.write("c.txt", "an unrelated change\n");
  ApiServer api(dir / "root", dir / "data");

  const Json listed = api.get("/api/repos").json()["repos"][0];
  EXPECT_EQ(listed["operation"], "merge");
  EXPECT_EQ(listed["conflicted"], 2);
  const std::vector<std::string> keys = keys_of(listed);
  ASSERT_EQ(keys.size(), 28u);
  EXPECT_EQ(std::vector<std::string>(keys.end() - 6, keys.end()),
            (std::vector<std::string>{"action_state", "action_label", "operation", "conflicted", "read_error",
                                      "detached"}));
  const Json changed = api.get("/api/repo/app/diff").json()["changed_files"];
  ASSERT_EQ(changed.size(), 3u);
  EXPECT_EQ(keys_of(changed[0]), (std::vector<std::string>{"path", "status", "staged", "unstaged", "untracked",
                                                           "conflicted"}));
  EXPECT_EQ(changed[0]["conflicted"], true);
  EXPECT_EQ(changed[1]["conflicted"], true);
  EXPECT_EQ(changed[2]["conflicted"], false);

  // Git takes no partial commit during a merge, whatever the rest of the request holds.
  auto response = api.post("/api/repo/app/commit", R"({"message": "m", "files": ["c.txt"]})");
  EXPECT_EQ(response.status, 409);
  EXPECT_EQ(response.json(), Json({{"error", "合并进行中，请先解决冲突并使用“完成合并”提交"}, {"code", nullptr}}));
  response = api.post("/api/repo/app/commit", R"({"message": "", "files": 7})");
  EXPECT_EQ(response.status, 409);
  EXPECT_EQ(response.json(), Json({{"error", "合并进行中，请先解决冲突并使用“完成合并”提交"}, {"code", nullptr}}));

  response = api.post("/api/repo/app/merge/continue");
  EXPECT_EQ(response.status, 409);
  EXPECT_EQ(response.json(), Json({{"error", "仍有 2 个文件存在冲突，请先解决并暂存"}}));

  // Files that still hold markers are refused; a resolved one passes; a confirmation lets the
  // rest through as they are.
  response = api.post("/api/repo/app/stage", R"({"files": ["a.txt", "b.txt", "c.txt"]})");
  EXPECT_EQ(response.status, 409);
  EXPECT_EQ(response.json(), Json({{"error", "以下文件仍含有冲突标记：a.txt、b.txt。请先解决冲突，或确认后再暂存"},
                                   {"code", "conflict_markers"}}));
  EXPECT_EQ(repo.run({"diff", "--name-only", "--diff-filter=U"}), "a.txt\nb.txt");
  repo.write("a.txt", "a resolved\n");
  response = api.post("/api/repo/app/stage", R"({"files": ["a.txt", "b.txt"], "confirm_conflicts": "yes"})");
  EXPECT_EQ(response.status, 409);
  EXPECT_EQ(response.json()["error"], "以下文件仍含有冲突标记：b.txt。请先解决冲突，或确认后再暂存");
  response = api.post("/api/repo/app/stage", R"({"files": ["a.txt"]})");
  ASSERT_EQ(response.status, 200) << response.body;

  response = api.post("/api/repo/app/merge/continue");
  EXPECT_EQ(response.status, 409);
  EXPECT_EQ(response.json(), Json({{"error", "仍有 1 个文件存在冲突，请先解决并暂存"}}));

  response = api.post("/api/repo/app/stage", R"({"files": ["b.txt"], "confirm_conflicts": true})");
  ASSERT_EQ(response.status, 200) << response.body;
  EXPECT_EQ(repo.run({"diff", "--name-only", "--diff-filter=U"}), "");

  // Git's prepared message lists the conflicts as comment lines: the user sees it without them.
  EXPECT_NE(testing_support::read_file(repo.path() / ".git" / "MERGE_MSG").find("# Conflicts:"), std::string::npos);
  response = api.get("/api/repo/app/merge/message");
  ASSERT_EQ(response.status, 200) << response.body;
  EXPECT_EQ(response.json(), Json({{"message", "Merge branch 'other'"}}));

  // What is left once comments and blanks go may not be empty; the merge waits.
  for (const char* empty : {R"({"message": ""})", R"({"message": "  \n# Conflicts:\n#\ta.txt\n"})"}) {
    response = api.post("/api/repo/app/merge/continue", empty);
    EXPECT_EQ(response.status, 400) << empty;
    EXPECT_EQ(response.json(), Json({{"error", "合并说明不能为空"}})) << empty;
  }
  EXPECT_EQ(repo.run({"rev-parse", "-q", "--verify", "MERGE_HEAD"}).empty(), false);

  response = api.post("/api/repo/app/merge/continue",
                      R"({"message": "Merge branch 'other'  \n\n\n解决了 a.txt 的冲突\n# Conflicts:\n#\tb.txt\n\n"})");
  ASSERT_EQ(response.status, 200) << response.body;
  EXPECT_EQ(response.json(), Json({{"success", true}, {"message", "合并已完成"}}));
  EXPECT_EQ(text_words(repo.run({"rev-list", "--parents", "-n", "1", "HEAD"})), 3u);
  EXPECT_EQ(repo.run({"cat-file", "commit", "HEAD"}).ends_with("\n\nMerge branch 'other'\n\n解决了 a.txt 的冲突"), true)
      << repo.run({"cat-file", "commit", "HEAD"});
  EXPECT_EQ(repo.run({"show", "HEAD:a.txt"}), "a resolved");
  EXPECT_EQ(repo.run({"status", "--porcelain"}), " M c.txt");  // the unrelated change is left alone

  const Json after = api.get("/api/repos").json()["repos"][0];
  EXPECT_TRUE(after["operation"].is_null());
  EXPECT_EQ(after["conflicted"], 0);
  response = api.post("/api/repo/app/merge/continue");
  EXPECT_EQ(response.status, 409);
  EXPECT_EQ(response.json(), Json({{"error", "当前没有进行中的合并"}}));
}

TEST(ChangeRoutes, ASubmoduleWithChangesOfItsOwnIsMarkedAndItsCommitSaysWhatToDo) {
  if (testing_support::under_wine()) {
    GTEST_SKIP() << "the git.exe the tests run under wine has no 'git submodule' (a shell script, and it has no shell)";
  }
  TempDir dir;
  GitRepo lib = GitRepo::init(dir / "lib");
  lib.commit_file("lib.txt", "1\n", "lib");
  GitRepo repo = make_repo(dir);
  repo.run({"-c", "protocol.file.allow=always", "submodule", "add", "-q", (dir / "lib").string(), "lib"});
  repo.commit_all("add lib");
  testing_support::write_file(repo.path() / "lib" / "lib.txt", "2\n");
  repo.write("a.txt", "a changed\n");
  ApiServer api(dir / "root", dir / "data");

  const Json changed = api.get("/api/repo/app/diff").json()["changed_files"];
  ASSERT_EQ(changed.size(), 2u) << changed;
  EXPECT_EQ(changed[1]["path"], "lib");
  EXPECT_EQ(changed[1]["submodule"], true);
  EXPECT_FALSE(changed[0].contains("submodule"));  // a file says nothing of it

  // The superproject has nothing to record for it: said before Git is asked.
  auto response = api.post("/api/repo/app/commit", R"({"message": "m", "files": ["lib"]})");
  EXPECT_EQ(response.status, 409);
  EXPECT_EQ(response.json()["error"], "子模块有未提交的修改，请先在子模块中提交");
  EXPECT_EQ(repo.run({"rev-list", "--count", "HEAD"}), "2");

  // Beside a file, the file is committed. Once committed inside, its new commit is recorded.
  response = api.post("/api/repo/app/commit", R"({"message": "a", "files": ["a.txt", "lib"]})");
  ASSERT_EQ(response.status, 200) << response.body;
  testing_support::git(repo.path() / "lib", {"commit", "-q", "-am", "lib 2"});
  response = api.post("/api/repo/app/commit", R"({"message": "lib 2", "files": ["lib"]})");
  ASSERT_EQ(response.status, 200) << response.body;
  EXPECT_EQ(repo.run({"show", "--format=", "--name-only", "HEAD"}), "lib");
}

TEST(ChangeRoutes, MergeRebaseAndCherryPickAreAbortedByTheirOwnCommand) {
  struct Case {
    std::string operation, message;
    std::vector<std::string> start;  // run on the diverged repository, stops at a conflict
    std::string branch_after;
  };
  const Case cases[] = {
      {"merge", "已中止合并", {"merge", "-q", "other"}, "main"},
      {"rebase", "已中止变基", {"rebase", "other"}, "main"},
      {"cherry_pick", "已中止拣选", {"cherry-pick", "other"}, "main"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.operation);
    TempDir dir;
    GitRepo repo = make_merge_conflict(dir);
    repo.run({"merge", "--abort"});
    const std::string head = repo.run({"rev-parse", "HEAD"});
    EXPECT_THROW(repo.run(c.start), std::runtime_error);
    ApiServer api(dir / "root", dir / "data");

    Json listed = api.get("/api/repos").json()["repos"][0];
    EXPECT_EQ(listed["operation"], c.operation);
    EXPECT_GE(listed["conflicted"], 1);
    if (c.operation != "merge") {
      const auto refused = api.post("/api/repo/app/merge/continue");
      EXPECT_EQ(refused.status, 409);
      EXPECT_EQ(refused.json(), Json({{"error", "当前没有进行中的合并"}}));
    }

    auto response = api.post("/api/repo/app/operation/abort");
    ASSERT_EQ(response.status, 200) << response.body;
    EXPECT_EQ(response.json(), Json({{"success", true}, {"message", c.message}}));
    EXPECT_EQ(repo.run({"rev-parse", "HEAD"}), head);
    EXPECT_EQ(repo.run({"symbolic-ref", "--short", "HEAD"}), c.branch_after);
    EXPECT_EQ(repo.run({"status", "--porcelain"}), "");
    listed = api.get("/api/repos").json()["repos"][0];
    EXPECT_TRUE(listed["operation"].is_null());
    EXPECT_EQ(listed["conflicted"], 0);

    response = api.post("/api/repo/app/operation/abort");
    EXPECT_EQ(response.status, 409);
    EXPECT_EQ(response.json(), Json({{"error", "当前没有进行中的操作"}}));
  }
}

TEST(ChangeRoutes, PushAndPullAgainstARealOrigin) {
  TempDir dir;
  GitRepo app = GitRepo::clone_with_origin(dir / "origin.git", dir / "root" / "app");
  app.set_identity();
  GitRepo other = GitRepo::clone(dir / "origin.git", dir / "other");
  ApiServer api(dir / "root", dir / "data");
  const auto origin_main = [&] { return testing_support::git(dir / "origin.git", {"rev-parse", "main"}); };

  // Behind: pull brings the other computer's commit.
  other.commit_file("from-other.txt", "o\n", "from other");
  other.run({"push", "-q", "origin", "main"});
  auto response = api.post("/api/repo/app/pull");
  ASSERT_EQ(response.status, 200) << response.body;
  EXPECT_EQ(response.json()["success"], true);
  const std::string pulled = response.json()["output"];
  EXPECT_NE(pulled.find("from-other.txt"), std::string::npos) << pulled;
  // The merge summary (standard output) and the fetch lines (standard error) on lines of their own.
  EXPECT_NE(pulled.find("\nFrom "), std::string::npos) << pulled;
  EXPECT_EQ(app.run({"rev-parse", "HEAD"}), origin_main());

  // Ahead: push reports Git's ref update, which Git writes to standard error. The body is not read.
  const std::string local = app.commit_file("mine.txt", "m\n", "mine");
  response = api.post("/api/repo/app/push", "[1, 2]");
  ASSERT_EQ(response.status, 200) << response.body;
  EXPECT_EQ(response.json()["success"], true);
  EXPECT_NE(response.json()["output"].get<std::string>().find("main -> main"), std::string::npos) << response.body;
  EXPECT_EQ(origin_main(), local);

  // Diverged: the remote refuses, and the failure is logged with the repository folder.
  other.run({"pull", "-q", "--ff-only"});
  other.commit_file("again.txt", "a\n", "again");
  other.run({"push", "-q", "origin", "main"});
  app.commit_file("late.txt", "l\n", "late");
  logging::start_capture();
  response = api.post("/api/repo/app/push");
  EXPECT_EQ(response.status, 500);
  const std::string message = "推送失败：远端已有新提交，请先 Pull 同步后再 Push";
  EXPECT_EQ(response.json()["error"], message);
  EXPECT_NE(response.json()["output"].get<std::string>().find("[rejected]"), std::string::npos) << response.body;
  const std::string log = logging::captured();
  EXPECT_NE(log.find(" ERROR app: " + message + "：" + paths::to_utf8(app.path()) + "\n"), std::string::npos) << log;
}

TEST(ChangeRoutes, PullThatStopsOnAConflictShowsWhatConflicts) {
  TempDir dir;
  GitRepo app = GitRepo::clone_with_origin(dir / "origin.git", dir / "root" / "app");
  app.set_identity();
  app.run({"config", "pull.rebase", "false"});  // merge, whatever the user's own setting
  GitRepo other = GitRepo::clone(dir / "origin.git", dir / "other");
  other.commit_file("README.md", "theirs\n", "theirs");
  other.run({"push", "-q", "origin", "main"});
  app.commit_file("README.md", "mine\n", "mine");
  ApiServer api(dir / "root", dir / "data");
  logging::start_capture();

  const auto response = api.post("/api/repo/app/pull");
  EXPECT_EQ(response.status, 500);
  const Json body = response.json();
  // The message is still made from standard error alone (here, the fetch lines).
  const std::string message = body["error"];
  EXPECT_TRUE(message.starts_with("拉取失败：From ")) << message;
  EXPECT_EQ(message.find("CONFLICT"), std::string::npos) << message;
  const std::string output = body["output"];
  EXPECT_NE(output.find("CONFLICT (content): Merge conflict in README.md\n"), std::string::npos) << output;
  EXPECT_NE(output.find("\nFrom "), std::string::npos) << output;
  EXPECT_NE(logging::captured().find(" ERROR app: " + message + "：" + paths::to_utf8(app.path())), std::string::npos);
}

TEST(ChangeRoutes, UnreachableRemoteIsWordedForTheUser) {
  if (testing_support::under_wine()) {
    GTEST_SKIP() << "the git.exe the tests run under wine is built without curl: it has no https remotes to fail on";
  }
  TempDir dir;
  GitRepo app = GitRepo::clone_with_origin(dir / "origin.git", dir / "root" / "app");
  // The .invalid domain never resolves, so nothing leaves the machine.
  app.run({"remote", "set-url", "origin", "https://nonexistent.invalid/x.git"});
  ApiServer api(dir / "root", dir / "data");
  logging::start_capture();
  const struct {
    const char* endpoint;
    const char* action;
    const char* proxy;  // Git's own http.proxy in the repository; nullptr: none
    std::string reason;
  } cases[] = {
      // No proxy anywhere: the name did not resolve, which is the network's doing.
      {"push", "推送", nullptr, "无法解析远程主机地址，请检查网络连接"},
      {"pull", "拉取", nullptr, "无法解析远程主机地址，请检查网络连接"},
      // A proxy that is not listening is what the user has to look at.
      {"push", "推送", "http://127.0.0.1:9", "无法连接远端，请检查代理是否已启动或修改 Git 网络代理"},
      {"pull", "拉取", "http://127.0.0.1:9", "无法连接远端，请检查代理是否已启动或修改 Git 网络代理"},
  };
  for (const auto& c : cases) {
    if (c.proxy) app.run({"config", "http.proxy", c.proxy});
    const auto response = api.post(std::string("/api/repo/app/") + c.endpoint);
    EXPECT_EQ(response.status, 500) << c.endpoint;
    const std::string message = std::string(c.action) + "失败：" + c.reason;
    EXPECT_EQ(response.json()["error"], message) << c.endpoint << " " << (c.proxy ? c.proxy : "");
    EXPECT_NE(response.json()["output"].get<std::string>().find(c.proxy ? "127.0.0.1" : "nonexistent.invalid"),
              std::string::npos)
        << response.body;
    EXPECT_NE(logging::captured().find(message + "：" + paths::to_utf8(app.path())), std::string::npos) << c.endpoint;
  }
}

TEST(ChangeRoutes, UnknownOrEscapingRepositoryIdIsNotFoundOnEveryEndpoint) {
  TempDir dir;
  make_repo(dir);
  GitRepo::init(dir / "outside");  // a real repository, next to the scan root
  ApiServer api(dir / "root", dir / "data");
  const std::pair<const char*, const char*> endpoints[] = {
      {"GET", "/diff"},   {"GET", "/diff-file?path=a.txt"}, {"POST", "/ignore"}, {"POST", "/stage"},
      {"POST", "/commit"}, {"POST", "/push"},                 {"POST", "/pull"},
      {"POST", "/merge/continue"}, {"GET", "/merge/message"}, {"POST", "/operation/abort"},
  };
  for (const char* id : {"nope", "..%2Foutside", "app%2F..%2F..%2Foutside"}) {
    for (const auto& [method, suffix] : endpoints) {
      const std::string path = std::string("/api/repo/") + id + suffix;
      const auto response = std::string(method) == "GET" ? api.get(path) : api.post(path, R"({"files": ["a.txt"]})");
      EXPECT_EQ(response.status, 404) << method << " " << path;
      EXPECT_EQ(response.json(), Json({{"error", "找不到 Git 仓库"}})) << method << " " << path;
    }
  }
}
