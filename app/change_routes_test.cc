#include <gtest/gtest.h>

#include "app/api_test_support.h"
#include "base/log.h"
#include "tests/support/git_fixture.h"
#include "tests/support/temp_dir.h"

namespace {

using testing_support::GitRepo;
using testing_support::TempDir;

// The service commits with the user's own Git settings; the repository carries an identity so
// that this works on a machine without one.
void give_identity(const GitRepo& repo) {
  repo.run({"config", "user.name", "Tessary Test"});
  repo.run({"config", "user.email", "test@tessary.invalid"});
  repo.run({"config", "commit.gpgsign", "false"});
}

// The repository "app" directly below the scan root `dir/root`, with a.txt, b.txt and c.txt.
GitRepo make_repo(const TempDir& dir) {
  GitRepo repo = GitRepo::init(dir / "root" / "app");
  give_identity(repo);
  for (const char* name : {"a.txt", "b.txt", "c.txt"}) repo.write(name, std::string(name) + "\n");
  repo.commit_all("initial");
  return repo;
}

Json files(std::initializer_list<const char*> paths) { return Json(std::vector<std::string>(paths.begin(), paths.end())); }

std::string staged_names(const GitRepo& repo) { return repo.run({"diff", "--cached", "--name-only"}); }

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
  make_repo(dir).write("a.txt", "changed\n");
  ApiServer api(dir / "root", dir / "data");
  struct Case {
    std::string endpoint, body;
    int status;
    Json expected;
  };
  const Case cases[] = {
      {"commit", R"({"message": " \t ", "files": ["a.txt"]})", 400, {{"error", "提交信息不能为空"}, {"code", nullptr}}},
      {"commit", R"({"files": ["a.txt"]})", 400, {{"error", "提交信息不能为空"}, {"code", nullptr}}},
      {"stage", R"({"files": []})", 400, {{"error", "请先选择文件"}, {"code", nullptr}}},
      {"stage", R"({"files": ["../a.txt"]})", 400, {{"error", "选择中包含无效文件"}, {"code", nullptr}}},
      {"stage", "[1]", 400, {{"error", "请求格式不正确"}}},
      {"commit", "\"text\"", 400, {{"error", "请求格式不正确"}}},
  };
  for (const Case& c : cases) {
    const auto response = api.post("/api/repo/app/" + c.endpoint, c.body);
    EXPECT_EQ(response.status, c.status) << c.body;
    EXPECT_EQ(response.json(), c.expected) << c.body;
  }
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
}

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

TEST(ChangeRoutes, PushAndPullAgainstARealOrigin) {
  TempDir dir;
  GitRepo app = GitRepo::clone_with_origin(dir / "origin.git", dir / "root" / "app");
  give_identity(app);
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
  EXPECT_NE(log.find(" ERROR app: " + message + "：" + app.path().string() + "\n"), std::string::npos) << log;
}

TEST(ChangeRoutes, PullThatStopsOnAConflictShowsWhatConflicts) {
  TempDir dir;
  GitRepo app = GitRepo::clone_with_origin(dir / "origin.git", dir / "root" / "app");
  give_identity(app);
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
  EXPECT_NE(logging::captured().find(" ERROR app: " + message + "：" + app.path().string()), std::string::npos);
}

TEST(ChangeRoutes, UnreachableRemoteIsWordedForTheUser) {
  TempDir dir;
  GitRepo app = GitRepo::clone_with_origin(dir / "origin.git", dir / "root" / "app");
  // The .invalid domain never resolves, so nothing leaves the machine.
  app.run({"remote", "set-url", "origin", "https://nonexistent.invalid/x.git"});
  ApiServer api(dir / "root", dir / "data");
  logging::start_capture();
  const std::pair<const char*, const char*> cases[] = {{"push", "推送"}, {"pull", "拉取"}};
  for (const auto& [endpoint, action] : cases) {
    const auto response = api.post(std::string("/api/repo/app/") + endpoint);
    EXPECT_EQ(response.status, 500) << endpoint;
    const std::string message = std::string(action) + "失败：无法连接远端，请检查代理是否已启动或修改 Git 网络代理";
    EXPECT_EQ(response.json()["error"], message) << endpoint;
    EXPECT_NE(response.json()["output"].get<std::string>().find("nonexistent.invalid"), std::string::npos)
        << response.body;
    EXPECT_NE(logging::captured().find(message + "：" + app.path().string()), std::string::npos) << endpoint;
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
