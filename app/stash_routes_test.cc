/*
 * Drives the stash routes of an ApiServer against a real repository in a temporary folder, and
 * checks the answers together with what Git and the files show afterwards. make_repo builds the
 * repository under "root", the folder the server scans, so the routes reach it as "app". The steps
 * of a test depend on their order: an entry is read from the list and sent back through entry_body
 * before the list changes again.
 */
#include <gtest/gtest.h>

#include "app/api_test_support.h"
#include "tests/support/git_fixture.h"
#include "tests/support/temp_dir.h"

namespace {

using testing_support::GitRepo;
using testing_support::TempDir;

GitRepo make_repo(const TempDir& dir) {
  GitRepo repo = GitRepo::init(dir / "root" / "app");
  repo.set_identity();
  repo.write("a.txt", "a\n");
  repo.commit_all("initial");
  return repo;
}

// Names an entry by position and commit together: stash@{0} is another entry once a newer stash is
// pushed, and the commit shows whether the position still holds the listed one.
Json entry_body(const Json& entry) { return Json{{"index", entry["index"]}, {"commit", entry["commit"]}}; }

}  // namespace

TEST(StashRoutes, PushListPopAndDrop) {
  TempDir dir;
  GitRepo repo = make_repo(dir);
  repo.write("a.txt", "a edited\n");
  repo.write("new.txt", "new\n");
  ApiServer api(dir / "root", dir / "data");

  auto response = api.post("/api/repo/app/stash", R"({"message": " 半成品：登录页 "})");
  ASSERT_EQ(response.status, 200) << response.body;
  EXPECT_EQ(repo.run({"status", "--porcelain"}), "");

  response = api.get("/api/repo/app/stashes");
  ASSERT_EQ(response.status, 200) << response.body;
  Json stashes = response.json()["stashes"];
  ASSERT_EQ(stashes.size(), 1u) << stashes;
  EXPECT_EQ(stashes[0]["index"], 0);
  EXPECT_EQ(stashes[0]["branch"], "main");
  EXPECT_EQ(stashes[0]["message"], "半成品：登录页");
  EXPECT_EQ(stashes[0]["commit"], repo.run({"rev-parse", "stash@{0}"}));

  // An entry named by a list that has changed since is refused, whatever the step.
  for (const std::string step : {"apply", "pop", "drop"}) {
    // The first body has the right index with a wrong commit, the second the right commit with a
    // wrong index. Both must leave the entry alone, since the pop further down still needs it.
    for (const Json& body : {Json{{"index", 0}, {"commit", "0000000000000000000000000000000000000000"}},
                             Json{{"index", 1}, {"commit", stashes[0]["commit"]}}}) {
      response = api.post("/api/repo/app/stash/" + step, body.dump());
      EXPECT_EQ(response.status, 409) << step << body;
      EXPECT_EQ(response.json(), Json({{"error", "贮藏列表已变化，请刷新后重试"}, {"code", "stash_list_changed"}}));
    }
  }

  response = api.post("/api/repo/app/stash/pop", entry_body(stashes[0]).dump());
  ASSERT_EQ(response.status, 200) << response.body;
  EXPECT_EQ(testing_support::read_file(repo.path() / "a.txt"), "a edited\n");
  EXPECT_EQ(testing_support::read_file(repo.path() / "new.txt"), "new\n");
  EXPECT_EQ(api.get("/api/repo/app/stashes").json()["stashes"], Json::array());

  // Stashed again and dropped: gone from the list, and the changes with it.
  ASSERT_EQ(api.post("/api/repo/app/stash", R"({"message": "throw away"})").status, 200);
  stashes = api.get("/api/repo/app/stashes").json()["stashes"];
  ASSERT_EQ(stashes.size(), 1u);
  response = api.post("/api/repo/app/stash/drop", entry_body(stashes[0]).dump());
  ASSERT_EQ(response.status, 200) << response.body;
  EXPECT_EQ(api.get("/api/repo/app/stashes").json()["stashes"], Json::array());
  EXPECT_EQ(repo.run({"status", "--porcelain"}), "");

  response = api.post("/api/repo/app/stash", R"({"message": "nothing"})");
  EXPECT_EQ(response.status, 409);
  EXPECT_EQ(response.json(), Json({{"error", "没有可以贮藏的改动"}, {"code", nullptr}}));
}

TEST(StashRoutes, AConflictIsReportedWithGitsTextAndTheEntryIsKept) {
  TempDir dir;
  GitRepo repo = make_repo(dir);
  repo.write("a.txt", "stashed line\n");
  ApiServer api(dir / "root", dir / "data");
  ASSERT_EQ(api.post("/api/repo/app/stash", R"({"message": "mine"})").status, 200);
  // Changes the same line that the stash changes, both starting from "a", so that Git can't merge
  // the two and the pop below has to conflict.
  repo.commit_file("a.txt", "committed line\n", "theirs");
  const Json stashes = api.get("/api/repo/app/stashes").json()["stashes"];
  ASSERT_EQ(stashes.size(), 1u);

  const auto response = api.post("/api/repo/app/stash/pop", entry_body(stashes[0]).dump());
  EXPECT_EQ(response.status, 409);
  const Json reply = response.json();
  EXPECT_EQ(reply["error"], "应用贮藏时出现冲突：a.txt。贮藏仍然保留，请解决冲突后再提交");
  EXPECT_EQ(reply["code"], "stash_conflict");
  EXPECT_NE(reply["details"].get<std::string>().find("CONFLICT (content): Merge conflict in a.txt"), std::string::npos)
      << reply;
  EXPECT_EQ(api.get("/api/repo/app/stashes").json()["stashes"].size(), 1u);
  // The filter U lists unmerged paths: the conflict stays in the working tree for the user to
  // resolve.
  EXPECT_EQ(repo.run({"diff", "--name-only", "--diff-filter=U"}), "a.txt");
}
