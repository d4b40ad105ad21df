// Fetching and fast-forwarding against real bare origins, over real HTTP.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "app/api_test_support.h"
#include "tests/support/git_fixture.h"
#include "tests/support/temp_dir.h"

using testing_support::GitRepo;
using testing_support::TempDir;
namespace fs = std::filesystem;

namespace {

// A clone of a new origin at root/<name>, and the origin gaining one commit from elsewhere.
GitRepo behind_clone(const fs::path& dir, const std::string& name) {
  // The service scans only root, so neither the origin nor the second clone under elsewhere
  // appears in its list.
  GitRepo repo = GitRepo::clone_with_origin(dir / "origins" / (name + ".git"), dir / "root" / name);
  GitRepo other = GitRepo::clone(dir / "origins" / (name + ".git"), dir / "elsewhere" / name);
  other.commit_file("theirs.txt", "t\n", "theirs");
  // The push moves the origin only. The returned clone's origin/main stays where it was until
  // something fetches, so the clone does not yet count as behind.
  other.run({"push", "-q"});
  return repo;
}

// Asks the server anew on each call, so a test can compare the state before and after a fetch. A
// null value means that the id is not listed.
Json repo_in_list(ApiServer& api, const std::string& id) {
  const Json body = api.get("/api/repos").json();
  for (const Json& repo : body["repos"]) {
    if (repo["id"] == id) return repo;
  }
  return Json();
}

// Polls because the run goes on after the POST has answered. 600 tries 50 ms apart allow about 30
// s; a null value means it was still running then.
Json wait_for_fetch_all(ApiServer& api) {
  for (int i = 0; i < 600; ++i) {
    const Json progress = api.get("/api/fetch-all").json();
    if (!progress["running"].get<bool>()) return progress;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return Json();
}

}  // namespace

TEST(Fetch, BringsTheRemotesCommitsAndPrunesItsDeletedBranches) {
  TempDir dir;
  GitRepo repo = behind_clone(dir.path(), "app");
  // This clone already holds "theirs", so its later commit goes on top and can be pushed as a
  // fast-forward.
  GitRepo other = GitRepo::clone(dir / "origins" / "app.git", dir / "third");
  other.run({"push", "-q", "origin", "HEAD:refs/heads/old"});
  // After this fetch the repository knows origin/old and one new commit on main; the branch is
  // then deleted and a second commit pushed without its knowledge.
  repo.run({"fetch", "-q"});
  other.run({"push", "-q", "origin", "--delete", "old"});
  other.commit_file("more.txt", "m\n", "more");
  other.run({"push", "-q", "origin", "HEAD:main"});
  ApiServer api(dir / "root", dir / "data");
  const long long before = api.get("/api/repo/app/fetch").json()["last_fetch"];
  // Still 1 although the origin is two commits ahead: the list counts against the last fetched
  // state.
  EXPECT_EQ(repo_in_list(api, "app")["behind"], 1);

  const auto reply = api.post("/api/repo/app/fetch");
  ASSERT_EQ(reply.status, 200) << reply.body;
  EXPECT_EQ(reply.json()["success"], true);
  EXPECT_GE(reply.json()["last_fetch"].get<long long>(), before);
  const Json listed = repo_in_list(api, "app");
  EXPECT_EQ(listed["behind"], 2);
  EXPECT_EQ(listed["action_label"], "待拉取");
  // An empty listing proves the prune, since the earlier fetch had created origin/old.
  EXPECT_EQ(repo.run({"branch", "-r", "--list", "origin/old"}), "");
}

TEST(Fetch, AFailureIsWordedForTheUserWithGitsTextAsDetails) {
  TempDir dir;
  GitRepo repo = GitRepo::init(dir / "root" / "app");
  repo.commit_file("a", "a\n", "one");
  repo.run({"remote", "add", "origin", (dir / "missing.git").string()});
  ApiServer api(dir / "root", dir / "data");
  EXPECT_TRUE(api.get("/api/repo/app/fetch").json()["last_fetch"].is_null());
  const auto reply = api.post("/api/repo/app/fetch");
  ASSERT_EQ(reply.status, 500);
  const Json body = reply.json();
  const std::string details = body["details"];
  // Only a part of git's message is compared, as the rest holds the temporary path.
  EXPECT_NE(details.find("does not appear to be a git repository"), std::string::npos) << details;
  EXPECT_EQ(body["error"], "获取失败：" + details);
  EXPECT_EQ(api.post("/api/repo/nothing/fetch").status, 404);
}

TEST(FetchAll, FetchesEveryRepositoryAndReportsTheOnesThatFailed) {
  TempDir dir;
  behind_clone(dir.path(), "one");
  behind_clone(dir.path(), "two");
  GitRepo broken = GitRepo::init(dir / "root" / "broken");
  broken.run({"remote", "add", "origin", (dir / "missing.git").string()});
  fs::create_directories(dir / "root" / "plain");
  ApiServer api(dir / "root", dir / "data");

  ASSERT_EQ(api.post("/api/fetch-all").status, 200);
  const Json progress = wait_for_fetch_all(api);
  // The plain folder is not counted, and done includes the failed fetch: two succeeded and one
  // failed.
  EXPECT_EQ(progress["total"], 3);
  EXPECT_EQ(progress["done"], 3);
  EXPECT_EQ(progress["cancelled"], false);
  ASSERT_EQ(progress["failed"].size(), 1u) << progress;
  EXPECT_EQ(progress["failed"][0]["id"], "broken");
  EXPECT_EQ(progress["failed"][0]["error"].get<std::string>().rfind("获取失败：", 0), 0u);
  EXPECT_EQ(repo_in_list(api, "one")["behind"], 1);
  EXPECT_EQ(repo_in_list(api, "two")["behind"], 1);
}

TEST(FetchAll, CancellingStopsFurtherFetches) {
  TempDir dir;
  for (const std::string name : {"a", "b", "c", "d", "e", "f", "g"}) {
    GitRepo::clone_with_origin(dir / "origins" / (name + ".git"), dir / "root" / name);
  }
  // A remote that answers slowly: each fetch takes half a second.
  const fs::path wrapper = dir / "slow-git";
  // The script delays only calls whose first argument is fetch and hands all arguments on to the
  // real git, so other git calls keep their speed.
  testing_support::write_file(wrapper, "#!/bin/sh\ncase \"$1\" in fetch) sleep 0.5;; esac\nexec '" +
                                           testing_support::git_executable() + "' \"$@\"\n");
  fs::permissions(wrapper, fs::perms::owner_all);
  ServiceOptions options = test_service_options(dir / "data");
  options.git_executable = wrapper.string();
  ApiServer api(dir / "root", options);

  ASSERT_EQ(api.post("/api/fetch-all").json()["total"], 7);
  EXPECT_EQ(api.post("/api/fetch-all/cancel").json()["cancelled"], true);
  // Cancelling keeps new fetches from starting but lets running ones end, so the final count is
  // read after the run has stopped.
  const Json progress = wait_for_fetch_all(api);
  EXPECT_EQ(progress["cancelled"], true);
  EXPECT_LE(progress["done"].get<int>(), 4);  // those under way when it was cancelled
}

// The progress while every fetch is held by a remote that has not answered yet: the run, its
// total and the repositories under way show before any fetch ends, and fetches to one host are
// shared out as the remotes' addresses say (two at once per host).
TEST(FetchAll, ShowsTheTotalAndTheRepositoriesUnderWayBeforeAnyFetchEnds) {
  TempDir dir;
  for (const std::string name : {"a", "b", "c"}) {
    GitRepo repo = GitRepo::init(dir / "root" / name);
    repo.commit_file("f.txt", name + "\n", "one");
    // The three addresses share the host one.example and so compete for its two places, while d,
    // with a local origin, does not.
    repo.run({"remote", "add", "origin", "git@one.example:" + name + ".git"});
  }
  GitRepo::clone_with_origin(dir / "origins" / "d.git", dir / "root" / "d");
  fs::create_directories(dir / "root" / "plain");
  // Every fetch waits for the gate file (at most 20 s); then the ssh remotes fail at once.
  const fs::path gate = dir / "gate";
  const fs::path wrapper = dir / "gated-git";
  // The gate test is on the first argument, so only fetches are held. With core.sshCommand set to
  // false, git runs the command "false" in place of ssh, which exits with an error without
  // contacting a host.
  testing_support::write_file(
      wrapper, "#!/bin/sh\nif [ \"$1\" = fetch ]; then\n  i=0\n  while [ ! -e '" + gate.string() +
                   "' ] && [ $i -lt 400 ]; do sleep 0.05; i=$((i+1)); done\n  exec '" +
                   testing_support::git_executable() + "' -c core.sshCommand=false \"$@\"\nfi\nexec '" +
                   testing_support::git_executable() + "' \"$@\"\n");
  fs::permissions(wrapper, fs::perms::owner_all);
  ServiceOptions options = test_service_options(dir / "data");
  options.git_executable = wrapper.string();
  ApiServer api(dir / "root", options);

  const Json started = api.post("/api/fetch-all").json();
  EXPECT_EQ(started["running"], true);
  EXPECT_EQ(started["total"], 4);
  // No fetch can have ended yet, because the gate file is not there and each fetch waits for it.
  EXPECT_EQ(started["done"], 0);
  Json held;
  // The pauses add up to 12 s (600 times 20 ms), below the 20 s after which the wrapper stops
  // waiting for the gate.
  for (int i = 0; i < 600 && held.is_null(); ++i) {
    const Json progress = api.get("/api/fetch-all").json();
    if (progress["active"].size() >= 3) held = progress;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_FALSE(held.is_null());
  std::vector<std::string> active = held["active"];
  std::sort(active.begin(), active.end());
  EXPECT_EQ(active, (std::vector<std::string>{"a", "b", "d"}));  // c waits for a fetch of one.example
  EXPECT_EQ(held["done"], 0);
  EXPECT_EQ(held["running"], true);

  // Creating the file releases the held fetches; c then gets its turn as places for one.example
  // come free.
  testing_support::write_file(gate, "");
  const Json progress = wait_for_fetch_all(api);
  EXPECT_EQ(progress["done"], 4);
  EXPECT_EQ(progress["active"], Json::array());
  std::vector<std::string> failed;
  for (const Json& failure : progress["failed"]) failed.push_back(failure["id"]);
  std::sort(failed.begin(), failed.end());
  // d is absent because its local origin needs no ssh.
  EXPECT_EQ(failed, (std::vector<std::string>{"a", "b", "c"}));
}

TEST(PullAll, FastForwardsOnlyCleanRepositoriesThatAreBehindAndSaysWhyTheOthersWereSkipped) {
  TempDir dir;
  GitRepo behind = behind_clone(dir.path(), "behind");
  GitRepo changed = behind_clone(dir.path(), "changed");
  // README.md is a tracked file, which the diff check near the end relies on, so this is an
  // uncommitted change rather than an untracked file.
  changed.write("README.md", "local edit\n");
  GitRepo diverged = behind_clone(dir.path(), "diverged");
  diverged.commit_file("mine.txt", "m\n", "mine");
  GitRepo untracked = behind_clone(dir.path(), "untracked");
  untracked.write("notes.txt", "n\n");
  GitRepo::clone_with_origin(dir / "origins" / "current.git", dir / "root" / "current");  // nothing to pull
  // Makes the origin's new commit known in each clone, so all four are behind; diverged is also
  // one ahead.
  for (GitRepo* repo : {&behind, &changed, &diverged, &untracked}) repo->run({"fetch", "-q"});
  const std::string changed_head = changed.run({"rev-parse", "HEAD"});
  const std::string diverged_head = diverged.run({"rev-parse", "HEAD"});
  ApiServer api(dir / "root", dir / "data");

  const auto reply = api.post("/api/pull-all");
  ASSERT_EQ(reply.status, 200) << reply.body;
  const Json results = reply.json()["results"];
  ASSERT_EQ(results.size(), 1u) << results;
  EXPECT_EQ(results[0]["id"], "behind");
  EXPECT_EQ(results[0]["success"], true);
  EXPECT_EQ(behind.run({"rev-parse", "HEAD"}), behind.run({"rev-parse", "origin/main"}));
  EXPECT_EQ(changed.run({"rev-parse", "HEAD"}), changed_head);
  // A non-empty diff shows that the local edit survived; the unchanged HEAD alone would not.
  EXPECT_EQ(testing_support::git(changed.path(), {"diff", "--stat"}).empty(), false);
  EXPECT_EQ(diverged.run({"rev-parse", "HEAD"}), diverged_head);
  EXPECT_EQ(repo_in_list(api, "behind")["action_state"], "clean");
  // In the list's order, which is not this test's concern.
  Json skipped = reply.json()["skipped"];
  std::sort(skipped.begin(), skipped.end(), [](const Json& a, const Json& b) { return a["id"] < b["id"]; });
  // The count 1 comes from the commit "mine". notes.txt blocks the pull although it does not clash
  // with the incoming theirs.txt.
  EXPECT_EQ(skipped,
            Json::parse(R"([{"id": "changed", "reason": "有未提交的改动，请先提交后再拉取"},
                            {"id": "diverged", "reason": "本地与远端已分叉（本地有 1 个未推送的提交），需要手动合并或变基"},
                            {"id": "untracked", "reason": "有未跟踪的文件，请先提交或忽略后再拉取"}])"));
}

TEST(AutoFetch, ThePageReadsTheSavedIntervalAndAnOlderFileMeansOff) {
  const struct {
    const char* member;  // the settings file's auto_fetch_minutes, or nothing
    // The value the page should get: 30 is kept, while 7 and a missing member both read as 0.
    int minutes;
  } cases[] = {{nullptr, 0}, {"30", 30}, {"7", 0}};
  for (const auto& c : cases) {
    TempDir dir;
    fs::create_directories(dir / "root");
    Json saved = {{"scan_root", (dir / "root").string()}};
    if (c.member) saved["auto_fetch_minutes"] = Json::parse(c.member);
    // Written before the server is constructed, so that it is there whenever the server reads it.
    testing_support::write_file(dir / "data" / ".tessary-settings.json", saved.dump());
    ApiServer api(dir / "root", dir / "data");
    const auto reply = api.get("/api/auto-fetch");
    ASSERT_EQ(reply.status, 200) << reply.body;
    EXPECT_EQ(reply.json(), (Json{{"auto_fetch_minutes", c.minutes}})) << (c.member ? c.member : "absent");
  }
}
