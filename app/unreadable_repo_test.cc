// Repositories whose state Git can't read, or can read only in part, as the list and the changes
// endpoint report them over real HTTP: never as a clean working tree.
#include <gtest/gtest.h>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <iostream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "app/api_test_support.h"
#include "base/log.h"
#include "base/paths.h"
#include "tests/support/git_fixture.h"
#include "tests/support/other_user.h"
#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;
using testing_support::GitRepo;
using testing_support::TempDir;

namespace {

std::map<std::string, Json> entries_by_id(const Json& list, std::vector<std::string>* order = nullptr) {
  std::map<std::string, Json> by_id;
  for (const Json& repo : list["repos"]) {
    if (order) order->push_back(repo["id"]);
    by_id[repo["id"]] = repo;
  }
  return by_id;
}

// Everything below `path` handed to another user, as a folder copied from another account is.
void give_to_another_user(const fs::path& path) {
  const passwd* nobody = ::getpwnam("nobody");
  ASSERT_NE(nobody, nullptr);
  for (const auto& item : fs::recursive_directory_iterator(path)) {
    ASSERT_EQ(::lchown(item.path().c_str(), nobody->pw_uid, nobody->pw_gid), 0) << item.path();
  }
  ASSERT_EQ(::lchown(path.c_str(), nobody->pw_uid, nobody->pw_gid), 0);
}

}  // namespace

// A repository Git can't read is listed with Git's reason among those needing the user, and its
// changes are a failure, not an empty list. Beside it, a clean repository and one with changes.
TEST(UnreadableRepository, IsListedWithItsReasonAndItsChangesAreAFailure) {
  struct Case {
    std::string name;
    std::function<void(const GitRepo&)> spoil;
    std::function<std::string(const fs::path&)> expected_reason;  // exact; "" to look for `contains`
    std::string contains;
  };
  const std::vector<Case> cases = {
      {"corrupt-index",
       [](const GitRepo& repo) {
         testing_support::write_file(repo.path() / ".git" / "index", "garbage\n");
         repo.write("untracked.txt", "u\n");
       },
       [](const fs::path&) { return std::string(); }, "index file"},
      {"foreign-owner",
       [](const GitRepo& repo) {
         repo.write("untracked.txt", "u\n");
         give_to_another_user(repo.path());
       },
       [](const fs::path& path) {
         return "Git 拒绝读取：该文件夹属于其他用户。如信任它，可运行 git config --global --add safe.directory " +
                paths::canonical(path).string();
       },
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.name == "foreign-owner" && !testing_support::can_act_as_other_user()) {
      std::cout << "[ SKIPPED  ] " << c.name << ": needs root to hand a folder to another user\n";
      continue;
    }
    TempDir dir;
    GitRepo::init(dir / "root" / "clean").commit_file("a.txt", "a\n", "one");
    GitRepo changed = GitRepo::init(dir / "root" / "changed");
    changed.commit_file("a.txt", "a\n", "one");
    changed.write("a.txt", "b\n");
    GitRepo spoilt = GitRepo::init(dir / "root" / "spoilt");
    spoilt.commit_file("a.txt", "a\n", "one");
    c.spoil(spoilt);
    ApiServer api(dir / "root", dir / "data");

    std::vector<std::string> order;
    const std::map<std::string, Json> by_id = entries_by_id(api.get("/api/repos").json(), &order);
    ASSERT_TRUE(by_id.count("spoilt")) << "a repository Git refuses must still be listed";
    const Json& entry = by_id.at("spoilt");
    EXPECT_EQ(entry["is_git"], true);
    ASSERT_TRUE(entry["read_error"].is_string()) << entry;
    const std::string reason = entry["read_error"];
    const std::string expected = c.expected_reason(spoilt.path());
    if (!expected.empty()) {
      EXPECT_EQ(reason, expected);
    } else {
      EXPECT_NE(reason.find(c.contains), std::string::npos) << reason;
    }
    EXPECT_TRUE(by_id.at("clean")["read_error"].is_null());
    EXPECT_TRUE(by_id.at("changed")["read_error"].is_null());
    // With the repositories that need the user, ahead of the clean one.
    EXPECT_EQ(std::set<std::string>(order.begin(), order.begin() + 2), (std::set<std::string>{"changed", "spoilt"}));
    EXPECT_EQ(order[2], "clean");

    const auto changes = api.get("/api/repo/spoilt/diff");
    EXPECT_EQ(changes.status, 500) << changes.body;
    const std::string error = changes.json().value("error", "");
    EXPECT_NE(error.find(reason), std::string::npos) << error;
    // Staging can't be judged against changes that were not read.
    EXPECT_EQ(api.post("/api/repo/spoilt/stage", R"({"files": ["untracked.txt"]})").status, 500);
  }
}

// A conflict is counted in `conflicted`, the counts Git gives stay as they were, and a
// repository in the middle of a merge comes before one with plain changes.
TEST(UnreadableRepository, ConflictsComeFirstAndAreCountedApart) {
  TempDir dir;
  GitRepo changed = GitRepo::init(dir / "root" / "a-changed");
  changed.commit_file("a.txt", "a\n", "one");
  changed.write("a.txt", "b\n");
  changed.write("new.txt", "n\n");
  GitRepo conflict = GitRepo::init(dir / "root" / "z-conflict");
  conflict.make_conflict("c.txt");
  conflict.write("other.txt", "o\n");
  ApiServer api(dir / "root", dir / "data");

  std::vector<std::string> order;
  const std::map<std::string, Json> by_id = entries_by_id(api.get("/api/repos").json(), &order);
  EXPECT_EQ(order, (std::vector<std::string>{"z-conflict", "a-changed"}));
  const Json& entry = by_id.at("z-conflict");
  EXPECT_EQ(entry["conflicted"], 1);
  EXPECT_EQ(entry["operation"], "merge");
  EXPECT_EQ(entry["staged"], 1);
  EXPECT_EQ(entry["modified"], 1);
  EXPECT_EQ(entry["untracked"], 1);
  EXPECT_TRUE(entry["read_error"].is_null());
  EXPECT_EQ(by_id.at("a-changed")["conflicted"], 0);
}

// One repository whose `git status` never ends (its .gitignore is a FIFO nobody writes): the
// list still completes, that entry says it timed out, and the call is not made again in the
// separate form.
TEST(UnreadableRepository, AHangingStatusIsOneTimeOutAndAReadFailure) {
  TempDir dir;
  GitRepo::init(dir / "root" / "fine").commit_file("a.txt", "a\n", "one");
  GitRepo hanging = GitRepo::init(dir / "root" / "hanging");
  hanging.commit_file("a.txt", "a\n", "one");
  ASSERT_EQ(::mkfifo((hanging.path() / ".gitignore").c_str(), 0600), 0);
  ApiServer api(dir / "root", dir / "data");

  logging::start_capture();
  const auto started = std::chrono::steady_clock::now();
  const auto response = api.get("/api/repos");
  const auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  std::cout << "[ MEASURED ] list with a hanging repository: " << seconds << " s\n";
  ASSERT_EQ(response.status, 200);
  const std::map<std::string, Json> by_id = entries_by_id(response.json());
  ASSERT_TRUE(by_id.at("hanging")["read_error"].is_string()) << by_id.at("hanging");
  EXPECT_EQ(by_id.at("hanging")["read_error"].get<std::string>().rfind("Git 命令超时（30 秒）：git status", 0), 0u)
      << by_id.at("hanging")["read_error"];
  EXPECT_TRUE(by_id.at("fine")["read_error"].is_null());
  const std::string log = logging::captured();
  EXPECT_NE(log.find("Git 命令执行失败：status --porcelain=v2"), std::string::npos) << log;
  EXPECT_EQ(log.find("Git 命令执行失败：status --porcelain=v1"), std::string::npos) << log;
}
