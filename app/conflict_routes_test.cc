// Conflicts settled file by file over HTTP, and the operation that stopped at them taken on, on
// real repositories.
#include <gtest/gtest.h>

#include "app/api_test_support.h"
#include "tests/support/git_fixture.h"
#include "tests/support/temp_dir.h"

namespace {

using testing_support::GitRepo;
using testing_support::TempDir;

// The repository "app" below the scan root: a.txt and b.txt changed one way on the branch other
// and another way on main, which is checked out. Nothing is in progress yet.
GitRepo make_diverged_repo(const TempDir& dir) {
  GitRepo repo = GitRepo::init(dir / "root" / "app");
  repo.set_identity();
  for (const char* name : {"a.txt", "b.txt", "c.txt"}) repo.write(name, std::string(name) + "\n");
  repo.commit_all("initial");
  repo.run({"checkout", "-q", "-b", "other"});
  repo.write("a.txt", "a from other\n");
  repo.write("b.txt", "b from other\n");
  repo.commit_all("other side");
  repo.run({"checkout", "-q", "main"});
  repo.write("a.txt", "a from main\n");
  repo.write("b.txt", "b from main\n");
  repo.commit_all("main side");
  return repo;
}

std::string unmerged(const GitRepo& repo) { return repo.run({"diff", "--name-only", "--diff-filter=U"}); }

std::string post_path(const std::string& path) { return Json({{"path", path}}).dump(); }

}  // namespace

// "本地" is always the user's branch and "对方" what comes in, whichever operation stopped; in a
// rebase Git's own "ours" and "theirs" are the other way round.
TEST(ConflictRoutes, LocalAndIncomingVersionsAreTheUsersAndTheOthersInEveryOperation) {
  struct Case {
    std::vector<std::string> start;
    std::string operation, prepared_message, finished_message;
  };
  const Case cases[] = {
      {{"merge", "-q", "other"}, "merge", "Merge branch 'other'", "合并已完成"},
      {{"rebase", "other"}, "rebase", "main side", "变基已完成"},
      {{"cherry-pick", "other"}, "cherry_pick", "other side", "拣选已完成"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.operation);
    TempDir dir;
    GitRepo repo = make_diverged_repo(dir);
    EXPECT_THROW(repo.run(c.start), std::runtime_error);
    ApiServer api(dir / "root", dir / "data");
    ASSERT_EQ(unmerged(repo), "a.txt\nb.txt");

    auto response = api.post("/api/repo/app/conflict/local", post_path("a.txt"));
    ASSERT_EQ(response.status, 200) << response.body;
    EXPECT_EQ(response.json(), Json({{"success", true}, {"message", "已使用本地版本：a.txt"}}));
    response = api.post("/api/repo/app/conflict/incoming", post_path("b.txt"));
    ASSERT_EQ(response.status, 200) << response.body;
    EXPECT_EQ(response.json(), Json({{"success", true}, {"message", "已使用对方版本：b.txt"}}));
    EXPECT_EQ(testing_support::read_file(repo.path() / "a.txt"), "a from main\n");
    EXPECT_EQ(testing_support::read_file(repo.path() / "b.txt"), "b from other\n");
    EXPECT_EQ(unmerged(repo), "");

    // A file that is no longer in conflict is refused: the list it was chosen from is stale.
    response = api.post("/api/repo/app/conflict/incoming", post_path("a.txt"));
    EXPECT_EQ(response.status, 409);
    EXPECT_EQ(response.json(), Json({{"error", "该文件当前没有冲突，请刷新列表"}}));
    EXPECT_EQ(testing_support::read_file(repo.path() / "a.txt"), "a from main\n");

    response = api.get("/api/repo/app/operation/message");
    ASSERT_EQ(response.status, 200) << response.body;
    EXPECT_EQ(response.json(), Json({{"operation", c.operation}, {"message", c.prepared_message}}));

    // The user's edit is what Git records, its comment lines stripped as Git's editor would.
    response = api.post("/api/repo/app/operation/continue",
                        Json({{"message", "settled by hand\n\n# Conflicts:\n#\ta.txt\n"}}).dump());
    ASSERT_EQ(response.status, 200) << response.body;
    EXPECT_EQ(response.json(), Json({{"success", true}, {"message", c.finished_message}, {"finished", true}}));
    EXPECT_EQ(repo.run({"log", "-1", "--format=%B"}), "settled by hand");
    EXPECT_EQ(repo.run({"show", "HEAD:a.txt"}), "a from main");
    EXPECT_EQ(repo.run({"show", "HEAD:b.txt"}), "b from other");
    EXPECT_EQ(repo.run({"symbolic-ref", "--short", "HEAD"}), "main");
    EXPECT_EQ(repo.run({"status", "--porcelain"}), "");
    EXPECT_TRUE(api.get("/api/repos").json()["repos"][0]["operation"].is_null());
  }
}

TEST(ConflictRoutes, MarkingResolvedIsRefusedWhileMarkersRemainUnlessConfirmed) {
  TempDir dir;
  GitRepo repo = make_diverged_repo(dir);
  EXPECT_THROW(repo.run({"merge", "-q", "other"}), std::runtime_error);
  ApiServer api(dir / "root", dir / "data");

  auto response = api.post("/api/repo/app/conflict/resolved", post_path("a.txt"));
  EXPECT_EQ(response.status, 409);
  EXPECT_EQ(response.json(), Json({{"error", "以下文件仍含有冲突标记：a.txt。请先解决冲突，或确认后再暂存"},
                                   {"code", "conflict_markers"}}));
  // Only a literal true confirms.
  response = api.post("/api/repo/app/conflict/resolved", R"({"path": "a.txt", "confirm_conflicts": "yes"})");
  EXPECT_EQ(response.status, 409);
  EXPECT_EQ(unmerged(repo), "a.txt\nb.txt");

  response = api.post("/api/repo/app/conflict/resolved", R"({"path": "a.txt", "confirm_conflicts": true})");
  ASSERT_EQ(response.status, 200) << response.body;
  EXPECT_EQ(response.json(), Json({{"success", true}, {"message", "已标记为已解决：a.txt"}}));
  EXPECT_NE(repo.run({"show", ":a.txt"}).find("<<<<<<< HEAD"), std::string::npos);

  // Edited by hand: accepted as it is. Deleted: its removal is recorded.
  repo.write("b.txt", "b merged by hand\n");
  response = api.post("/api/repo/app/conflict/resolved", post_path("b.txt"));
  ASSERT_EQ(response.status, 200) << response.body;
  EXPECT_EQ(repo.run({"show", ":b.txt"}), "b merged by hand");
  EXPECT_EQ(unmerged(repo), "");

  struct Refusal {
    std::string body;
    int status;
    std::string error;
  };
  const Refusal refusals[] = {
      {post_path("c.txt"), 409, "该文件当前没有冲突，请刷新列表"},
      {post_path("../outside.txt"), 400, "文件路径无效"},
      {post_path(""), 400, "文件路径无效"},
      {R"({"path": 7})", 400, "文件路径无效"},
      {"{}", 400, "文件路径无效"},
  };
  for (const Refusal& r : refusals) {
    for (const char* endpoint : {"/conflict/local", "/conflict/incoming", "/conflict/resolved"}) {
      response = api.post(std::string("/api/repo/app") + endpoint, r.body);
      EXPECT_EQ(response.status, r.status) << endpoint << " " << r.body;
      EXPECT_EQ(response.json(), Json({{"error", r.error}})) << endpoint << " " << r.body;
    }
  }
}

TEST(ConflictRoutes, ADeletedSideIsTakenAsTheFilesRemoval) {
  TempDir dir;
  GitRepo repo = make_diverged_repo(dir);
  repo.run({"checkout", "-q", "other"});
  repo.remove("a.txt");
  repo.commit_all("other removes a");
  repo.run({"checkout", "-q", "main"});
  EXPECT_THROW(repo.run({"merge", "-q", "other"}), std::runtime_error);
  ApiServer api(dir / "root", dir / "data");
  ASSERT_EQ(unmerged(repo), "a.txt\nb.txt");

  auto response = api.post("/api/repo/app/conflict/incoming", post_path("a.txt"));
  ASSERT_EQ(response.status, 200) << response.body;
  EXPECT_EQ(response.json(), Json({{"success", true}, {"message", "已使用对方版本（对方已删除该文件）：a.txt"}}));
  EXPECT_FALSE(std::filesystem::exists(repo.path() / "a.txt"));
  EXPECT_EQ(repo.run({"ls-files", "--", "a.txt"}), "");

  // The user deleted it too: marking it resolved records the removal.
  repo.remove("b.txt");
  response = api.post("/api/repo/app/conflict/resolved", post_path("b.txt"));
  ASSERT_EQ(response.status, 200) << response.body;
  EXPECT_EQ(repo.run({"ls-files", "--", "b.txt"}), "");
  EXPECT_EQ(unmerged(repo), "");
}

// A rebase of two commits that each conflict: refused while a file is unresolved, stopped again
// at the second, finished after it.
TEST(ConflictRoutes, ARebaseGoesOnOnlyOnceNothingIsUnresolved) {
  TempDir dir;
  GitRepo repo = GitRepo::init(dir / "root" / "app");
  repo.set_identity();
  repo.write("a.txt", "a\n");
  repo.write("b.txt", "b\n");
  repo.commit_all("initial");
  repo.run({"checkout", "-q", "-b", "other"});
  repo.write("a.txt", "a from other\n");
  repo.write("b.txt", "b from other\n");
  repo.commit_all("other side");
  repo.run({"checkout", "-q", "main"});
  repo.commit_file("a.txt", "a from main\n", "main changes a");
  repo.commit_file("b.txt", "b from main\n", "main changes b");
  const std::string other = repo.run({"rev-parse", "other"});
  ApiServer api(dir / "root", dir / "data");

  auto response = api.post("/api/repo/app/operation/continue");
  EXPECT_EQ(response.status, 409);
  EXPECT_EQ(response.json(), Json({{"error", "当前没有进行中的操作"}}));

  EXPECT_THROW(repo.run({"rebase", "other"}), std::runtime_error);
  ASSERT_EQ(unmerged(repo), "a.txt");
  response = api.post("/api/repo/app/operation/continue");
  EXPECT_EQ(response.status, 409);
  EXPECT_EQ(response.json(), Json({{"error", "仍有 1 个文件存在冲突，请先解决并暂存"}}));
  EXPECT_EQ(api.get("/api/repos").json()["repos"][0]["operation"], "rebase");

  ASSERT_EQ(api.post("/api/repo/app/conflict/local", post_path("a.txt")).status, 200);
  response = api.post("/api/repo/app/operation/continue");
  ASSERT_EQ(response.status, 200) << response.body;
  EXPECT_EQ(response.json(), Json({{"success", true},
                                   {"message", "已继续变基，下一个提交出现冲突，请解决后再继续"},
                                   {"finished", false}}));
  EXPECT_EQ(unmerged(repo), "b.txt");
  EXPECT_EQ(api.get("/api/repos").json()["repos"][0]["operation"], "rebase");

  ASSERT_EQ(api.post("/api/repo/app/conflict/local", post_path("b.txt")).status, 200);
  response = api.post("/api/repo/app/operation/continue");  // Git's own message, unedited
  ASSERT_EQ(response.status, 200) << response.body;
  EXPECT_EQ(response.json(), Json({{"success", true}, {"message", "变基已完成"}, {"finished", true}}));
  EXPECT_EQ(repo.run({"log", "--format=%s", "-3"}), "main changes b\nmain changes a\nother side");
  EXPECT_EQ(repo.run({"rev-parse", "HEAD~2"}), other);
  EXPECT_EQ(repo.run({"show", "HEAD:a.txt"}), "a from main");
  EXPECT_EQ(repo.run({"symbolic-ref", "--short", "HEAD"}), "main");
}

// Git refuses to record a cherry-pick that the resolution left empty: its words reach the user
// under "details", and the cherry-pick stays in progress.
TEST(ConflictRoutes, GitsRefusalToGoOnCarriesItsOwnWords) {
  TempDir dir;
  GitRepo repo = make_diverged_repo(dir);
  EXPECT_THROW(repo.run({"cherry-pick", "other"}), std::runtime_error);
  ApiServer api(dir / "root", dir / "data");
  ASSERT_EQ(api.post("/api/repo/app/conflict/local", post_path("a.txt")).status, 200);
  ASSERT_EQ(api.post("/api/repo/app/conflict/local", post_path("b.txt")).status, 200);

  const auto response = api.post("/api/repo/app/operation/continue");
  EXPECT_EQ(response.status, 500);
  const Json body = response.json();
  EXPECT_EQ(body["error"], "继续拣选失败");
  EXPECT_NE(body["details"].get<std::string>().find("cherry-pick is now empty"), std::string::npos) << body;
  EXPECT_EQ(api.get("/api/repos").json()["repos"][0]["operation"], "cherry_pick");
}

// Git writes "* Unmerged path <name>" for a conflicted file in the staged diff, a line the page
// read as part of the hunk before it. The three-way view comes with the unstaged side only.
TEST(ConflictRoutes, TheMergeDiffShowsGitsThreeWayViewWithoutUnmergedPathLines) {
  TempDir dir;
  GitRepo repo = make_diverged_repo(dir);
  repo.run({"checkout", "-q", "other"});
  repo.commit_file("0-new.txt", "new on other\n", "other adds a file");
  repo.run({"checkout", "-q", "main"});
  EXPECT_THROW(repo.run({"merge", "-q", "other"}), std::runtime_error);
  ApiServer api(dir / "root", dir / "data");

  const Json diff = api.get("/api/repo/app/diff").json();
  const std::string staged = diff["staged_diff"].get<std::string>();
  EXPECT_EQ(staged.find("Unmerged path"), std::string::npos) << staged;
  EXPECT_NE(staged.find("+++ b/0-new.txt\n@@ -0,0 +1 @@\n+new on other"), std::string::npos) << staged;
  const std::string unstaged = diff["unstaged_diff"].get<std::string>();
  EXPECT_NE(unstaged.find("diff --cc a.txt\n"), std::string::npos) << unstaged;
  EXPECT_NE(unstaged.find("++<<<<<<< HEAD\n +a from main\n++=======\n+ a from other\n++>>>>>>> other"),
            std::string::npos)
      << unstaged;
  EXPECT_NE(unstaged.find("diff --cc b.txt\n"), std::string::npos) << unstaged;

  // Either view of one conflicted file is the three-way one.
  for (const char* stage : {"staged", "unstaged"}) {
    const auto response = api.get(std::string("/api/repo/app/diff-file?path=b.txt&stage=") + stage);
    ASSERT_EQ(response.status, 200) << response.body;
    const std::string content = response.json()["content"].get<std::string>();
    EXPECT_TRUE(content.starts_with("diff --cc b.txt\n")) << stage << ": " << content;
  }
}
