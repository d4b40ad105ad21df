/*
 * Runs the unstage, discard, last-commit and amend endpoints against real Git repositories in a
 * temporary folder. The tests prepare a repository below the scan root, start the API server on
 * that root, post JSON bodies, and then check the reply as well as the files, index and commits
 * left behind. The folder name "app" is also the id in the request URLs, so the two must stay the
 * same. Trash tests redirect XDG_DATA_HOME before the server starts, which keeps the real user's
 * trash out of play.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <regex>

#include "app/api_test_support.h"
#include "tests/support/git_fixture.h"
#include "tests/support/temp_dir.h"

namespace {

using testing_support::GitRepo;
using testing_support::TempDir;

// The repository "app" directly below the scan root `dir/root`, with a.txt and b.txt committed.
GitRepo make_repo(const TempDir& dir) {
  GitRepo repo = GitRepo::init(dir / "root" / "app");
  repo.set_identity();
  repo.write("a.txt", "a\n");
  repo.write("b.txt", "b\n");
  repo.commit_all("initial");
  return repo;
}

// Compares the index with HEAD and gives one name per line, or an empty string when nothing is
// staged. On a branch without commits Git compares with an empty tree, so this works there too.
std::string staged_names(const GitRepo& repo) { return repo.run({"diff", "--cached", "--name-only"}); }

// XDG_DATA_HOME for the life of one test: where the service looks for the user's trash.
class DataHome {
 public:
  explicit DataHome(const std::filesystem::path& folder) {
    // Copied into a string at once, because the pointer from getenv may no longer be valid after
    // setenv.
    if (const char* old = std::getenv("XDG_DATA_HOME")) old_ = old;
    ::setenv("XDG_DATA_HOME", folder.c_str(), 1);
  }
  // The environment belongs to the whole process, so the old state must come back before the next
  // test. Declared before the server, this object is destroyed after it, so the variable holds for
  // the server's whole life.
  ~DataHome() {
    if (old_) ::setenv("XDG_DATA_HOME", old_->c_str(), 1);
    else ::unsetenv("XDG_DATA_HOME");
  }

 private:
  // Empty when the variable was not set at all, which differs from set to "": the destructor then
  // removes it.
  std::optional<std::string> old_;
};

Json path_body(const std::string& path) { return Json{{"path", path}}; }

}  // namespace

TEST(UndoRoutes, UnstageTakesTheFileOutOfTheIndexAndKeepsItsContent) {
  TempDir dir;
  GitRepo repo = make_repo(dir);
  repo.write("a.txt", "a staged\n");
  repo.run({"add", "a.txt"});
  // git mv changes the index at once: b.txt is staged as deleted and c.txt as added with the same
  // content, which Git reports as a rename.
  repo.run({"mv", "b.txt", "c.txt"});
  ApiServer api(dir / "root", dir / "data");

  auto response = api.post("/api/repo/app/unstage", path_body("a.txt").dump());
  ASSERT_EQ(response.status, 200) << response.body;
  EXPECT_EQ(response.json()["message"], "已取消暂存：a.txt");
  EXPECT_EQ(testing_support::read_file(repo.path() / "a.txt"), "a staged\n");
  // A staged rename goes back whole: neither the new name nor the deletion stays staged.
  response = api.post("/api/repo/app/unstage", path_body("c.txt").dump());
  ASSERT_EQ(response.status, 200) << response.body;
  // An empty result also proves that b.txt's deletion was unstaged, although the request named
  // only c.txt.
  EXPECT_EQ(staged_names(repo), "");
  EXPECT_EQ(testing_support::read_file(repo.path() / "c.txt"), "b\n");

  struct Case {
    std::string path;
    int status;
    Json expected;
  };
  // b.txt now differs from the index but has nothing staged, just like a.txt since its unstaging.
  // README.md has no change of any kind, hence its different message, and "../a.txt" leaves the
  // repository, so it is a bad request rather than a stale list.
  repo.write("b.txt", "b again\n");
  const Case refusals[] = {
      {"b.txt", 409, {{"error", "文件没有已暂存的改动：b.txt"}, {"code", "file_list_changed"}}},
      {"a.txt", 409, {{"error", "文件没有已暂存的改动：a.txt"}, {"code", "file_list_changed"}}},
      {"README.md", 409, {{"error", "文件已没有改动，请刷新列表：README.md"}, {"code", "file_list_changed"}}},
      {"../a.txt", 400, {{"error", "文件路径无效"}, {"code", nullptr}}},
  };
  for (const Case& c : refusals) {
    response = api.post("/api/repo/app/unstage", path_body(c.path).dump());
    EXPECT_EQ(response.status, c.status) << c.path;
    EXPECT_EQ(response.json(), c.expected) << c.path;
  }
}

TEST(UndoRoutes, UnstageOnABranchWithoutCommits) {
  TempDir dir;
  GitRepo repo = GitRepo::init(dir / "root" / "app");
  repo.write("first.txt", "first\n");
  repo.run({"add", "first.txt"});
  ApiServer api(dir / "root", dir / "data");
  // There is no HEAD to restore the index entry from, so unstaging has to drop the entry and leave
  // the file untracked.
  const auto response = api.post("/api/repo/app/unstage", path_body("first.txt").dump());
  ASSERT_EQ(response.status, 200) << response.body;
  EXPECT_EQ(staged_names(repo), "");
  EXPECT_EQ(repo.run({"status", "--porcelain"}), "?? first.txt");
}

TEST(UndoRoutes, DiscardRestoresATrackedFileFromTheIndexOnly) {
  TempDir dir;
  GitRepo repo = make_repo(dir);
  repo.write("a.txt", "a staged\n");
  repo.run({"add", "a.txt"});
  // a.txt now exists in three versions: "a" in HEAD, "a staged" in the index and the edited one on
  // disk. Discarding must bring back the middle one; for b.txt, index and HEAD agree, so it
  // returns to "b".
  repo.write("a.txt", "a staged\nthen edited\n");
  repo.write("b.txt", "b edited\n");
  ApiServer api(dir / "root", dir / "data");

  for (const std::string path : {"a.txt", "b.txt"}) {
    const auto response = api.post("/api/repo/app/discard", path_body(path).dump());
    ASSERT_EQ(response.status, 200) << response.body;
    EXPECT_EQ(response.json(), Json({{"success", true}, {"message", "已放弃改动：" + path}, {"trashed", false}}));
  }
  EXPECT_EQ(testing_support::read_file(repo.path() / "a.txt"), "a staged\n");
  EXPECT_EQ(testing_support::read_file(repo.path() / "b.txt"), "b\n");
  // The staged edit of a.txt survives the discard, since only the working copy was replaced.
  EXPECT_EQ(staged_names(repo), "a.txt");
  // Only staged changes are left: nothing to discard.
  const auto response = api.post("/api/repo/app/discard", path_body("a.txt").dump());
  EXPECT_EQ(response.status, 409);
  EXPECT_EQ(response.json()["error"], "文件没有未暂存的改动：a.txt");
}

TEST(UndoRoutes, DiscardMovesAnUntrackedFileToTheTrashWithItsRecord) {
  TempDir dir;
  GitRepo repo = make_repo(dir);
  DataHome data_home(dir / "data-home");
  ApiServer api(dir / "root", dir / "data");
  // Chosen to need escaping in the trash record: multi-byte characters, a space and a percent
  // sign, which become UTF-8 bytes in %XX form, %20 and %25.
  const std::string name = "新 文件%.txt";
  const std::filesystem::path trash = dir / "data-home" / "Trash";
  // The path is made canonical in case the temporary folder is reached through a symbolic link.
  // The folder part is not escaped here, so the test relies on it holding only characters that
  // need no escaping.
  const std::string expected_path =
      "Path=" + std::filesystem::canonical(repo.path()).string() + "/%E6%96%B0%20%E6%96%87%E4%BB%B6%25.txt";

  // The same name twice: the second one gets a number, and both can be put back.
  for (const std::string& trashed_as : {name, name + ".2"}) {
    // The first round moved the file away, so this creates it anew. The text names the expected
    // trash entry, which shows that the second round did not overwrite the first.
    repo.write(name, "draft of " + trashed_as + "\n");
    const auto response = api.post("/api/repo/app/discard", path_body(name).dump());
    ASSERT_EQ(response.status, 200) << response.body;
    EXPECT_EQ(response.json(), Json({{"success", true}, {"message", "已移到回收站：" + name}, {"trashed", true}}));
    EXPECT_FALSE(std::filesystem::exists(repo.path() / name));
    EXPECT_EQ(testing_support::read_file(trash / "files" / trashed_as), "draft of " + trashed_as + "\n");
    const std::string record = testing_support::read_file(trash / "info" / (trashed_as + ".trashinfo"));
    const std::regex shape("\\[Trash Info\\]\n(Path=[^\n]*)\nDeletionDate=\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\n");
    std::smatch match;
    ASSERT_TRUE(std::regex_match(record, match, shape)) << record;
    // The original path is the same in both rounds: the ".2" belongs to the trash entry, not to
    // the place the file is restored to.
    EXPECT_EQ(match[1].str(), expected_path);
  }
}

TEST(UndoRoutes, WithoutATrashAnUntrackedFileIsDeletedOnlyWhenTheUserSaidSo) {
  TempDir dir;
  GitRepo repo = make_repo(dir);
  // A data folder under a plain file: no trash can be made there.
  testing_support::write_file(dir / "not-a-folder", "");
  // No folder can be created below a plain file even by root, whereas removed write permission
  // would not stop a test run as root.
  DataHome data_home(dir / "not-a-folder" / "share");
  ApiServer api(dir / "root", dir / "data");
  repo.write("scratch.txt", "scratch\n");

  // Neither a missing flag nor the string "yes" counts as consent; the file must survive both
  // requests. Only the JSON value true, sent below, deletes it.
  for (const std::string body : {R"({"path": "scratch.txt"})", R"({"path": "scratch.txt", "delete_permanently": "yes"})"}) {
    const auto response = api.post("/api/repo/app/discard", body);
    EXPECT_EQ(response.status, 409) << body;
    EXPECT_EQ(response.json(), Json({{"error", "回收站不可用，无法把文件移到回收站：scratch.txt"}, {"code", "no_trash"}}));
    EXPECT_TRUE(std::filesystem::exists(repo.path() / "scratch.txt")) << body;
  }
  const auto response = api.post("/api/repo/app/discard", R"({"path": "scratch.txt", "delete_permanently": true})");
  ASSERT_EQ(response.status, 200) << response.body;
  EXPECT_EQ(response.json(), Json({{"success", true}, {"message", "已永久删除：scratch.txt"}, {"trashed", false}}));
  EXPECT_FALSE(std::filesystem::exists(repo.path() / "scratch.txt"));
}

TEST(UndoRoutes, AmendIsRefusedOnceARemoteHasTheCommit) {
  TempDir dir;
  GitRepo repo = GitRepo::clone_with_origin(dir / "origin.git", dir / "root" / "app");
  repo.set_identity();
  // Kept to prove later that amending replaced the local commit: HEAD~1 must still be this one,
  // not "first try".
  const std::string base = repo.run({"rev-parse", "HEAD"});
  repo.commit_file("a.txt", "a\n", "first try");
  repo.write("b.txt", "b\n");
  repo.run({"add", "b.txt"});
  ApiServer api(dir / "root", dir / "data");

  auto response = api.get("/api/repo/app/last-commit");
  ASSERT_EQ(response.status, 200) << response.body;
  EXPECT_EQ(response.json()["message"], "first try");
  // The new commit is only local; origin/main still stands at the base commit.
  EXPECT_EQ(response.json()["pushed_to"], Json::array());

  // The message alone: the staged file stays staged.
  response = api.post("/api/repo/app/amend", R"({"message": "  better words \n"})");
  ASSERT_EQ(response.status, 200) << response.body;
  EXPECT_EQ(response.json()["commit"], repo.run({"rev-parse", "HEAD"}));
  EXPECT_EQ(repo.run({"log", "-1", "--format=%B"}), "better words");
  EXPECT_EQ(repo.run({"rev-parse", "HEAD~1"}), base);
  // The empty format drops the commit header, leaving just the changed file names.
  EXPECT_EQ(repo.run({"show", "--name-only", "--format=", "HEAD"}), "a.txt");
  EXPECT_EQ(staged_names(repo), "b.txt");

  // With the staged changes: they join the commit.
  response = api.post("/api/repo/app/amend", R"({"message": "a and b", "include_staged": true})");
  ASSERT_EQ(response.status, 200) << response.body;
  EXPECT_EQ(repo.run({"show", "--name-only", "--format=", "HEAD"}), "a.txt\nb.txt");
  EXPECT_EQ(staged_names(repo), "");

  // Blank after trimming, so it is refused as an empty message.
  response = api.post("/api/repo/app/amend", R"({"message": "  "})");
  EXPECT_EQ(response.status, 400);
  EXPECT_EQ(response.json()["error"], "提交信息不能为空");

  // Pushing also moves the clone's own origin/main to this commit.
  repo.run({"push", "-q", "origin", "main"});
  const std::string pushed = repo.run({"rev-parse", "HEAD"});
  response = api.get("/api/repo/app/last-commit");
  EXPECT_EQ(response.json()["pushed_to"], Json({"origin/main"}));
  response = api.post("/api/repo/app/amend", R"({"message": "rewritten"})");
  EXPECT_EQ(response.status, 409);
  EXPECT_EQ(response.json(), Json({{"error", "上一次提交已推送到 origin/main，修改它会改写远程已有的历史，因此未修改"},
                                   {"code", "commit_pushed"}}));
  // The refusal must leave HEAD on the same hash; even an amend with an unchanged message could
  // produce a new one.
  EXPECT_EQ(repo.run({"rev-parse", "HEAD"}), pushed);

  // Still refused on another branch that carries the pushed commit without an upstream.
  repo.run({"switch", "-q", "-c", "topic"});
  // topic points at the same commit, so looking only at the current branch's upstream would miss
  // that origin/main has it.
  response = api.post("/api/repo/app/amend", R"({"message": "rewritten"})");
  EXPECT_EQ(response.status, 409);
  EXPECT_EQ(response.json()["code"], "commit_pushed");
}

TEST(UndoRoutes, AmendIsRefusedOnABranchWithoutCommits) {
  TempDir dir;
  GitRepo repo = GitRepo::init(dir / "root" / "app");
  ApiServer api(dir / "root", dir / "data");
  // HEAD names a branch that has no commit yet. Amending is a conflict without a code, while
  // last-commit describes the same state with a null commit and empty values instead of an error.
  auto response = api.post("/api/repo/app/amend", R"({"message": "m"})");
  EXPECT_EQ(response.status, 409);
  EXPECT_EQ(response.json(), Json({{"error", "当前分支还没有提交，无法修改上一次提交"}, {"code", nullptr}}));
  response = api.get("/api/repo/app/last-commit");
  EXPECT_EQ(response.json(), Json({{"commit", nullptr}, {"message", ""}, {"pushed_to", Json::array()}}));
}
