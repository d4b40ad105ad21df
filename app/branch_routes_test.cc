// Branches, publishing a branch and pulling a branch that has commits of its own, over real HTTP
// on real repositories with a bare origin.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "app/api_test_support.h"
#include "tests/support/git_fixture.h"
#include "tests/support/temp_dir.h"

using testing_support::GitRepo;
using testing_support::TempDir;
namespace fs = std::filesystem;

namespace {

// A clone at root/app of a new origin, with the fixture's identity for the commits the service
// makes (merges, rebases).
GitRepo app_with_origin(const fs::path& dir) {
  // The scan root in these tests is dir/root, so the folder name "app" becomes the repository id
  // in the URLs, while origin.git and any other clone lie outside the root and stay out of the
  // list.
  GitRepo app = GitRepo::clone_with_origin(dir / "origin.git", dir / "root" / "app");
  app.set_identity();
  return app;
}

// The origin gains a commit from another computer.
void commit_elsewhere(const fs::path& dir, const std::string& file, const std::string& content) {
  // The clone's folder is named after the file, so calls for different files can share one dir.
  // The push moves main in the origin only: the app clone's origin/main stays behind until
  // something there fetches.
  GitRepo other = GitRepo::clone(dir / "origin.git", dir / ("other-" + file));
  other.commit_file(file, content, "from elsewhere");
  other.run({"push", "-q", "origin", "main"});
}

// Gives the short form, such as "origin/main". Git fails for a branch without upstream, and run
// throws when its command fails, so a missing upstream ends the test instead of comparing as an
// empty string.
std::string upstream_of(const GitRepo& repo, const std::string& branch) {
  return repo.run({"rev-parse", "--abbrev-ref", branch + "@{u}"});
}

// Takes the first entry, which is the app repository only while it is alone below the scan root.
// Each call asks the server again, so the result reflects what Git holds at that moment.
Json repo_in_list(ApiServer& api) { return api.get("/api/repos").json()["repos"][0]; }

}  // namespace

// One repository is carried through all the steps, so each depends on the HEAD left by the one
// before: main, topic, feature, main, feature and main again. A step inserted in between must
// leave HEAD where the next one expects it.
TEST(BranchRoutes, ListsCreatesAndSwitchesIncludingToARemoteTrackingBranch) {
  TempDir dir;
  GitRepo app = app_with_origin(dir.path());
  GitRepo other = GitRepo::clone(dir / "origin.git", dir / "other");
  other.run({"switch", "-q", "-c", "feature"});
  const std::string feature_commit = other.commit_file("feature.txt", "f\n", "feature");
  other.run({"push", "-q", "origin", "feature"});
  // After the fetch the app knows feature only as origin/feature. It must have no local branch of
  // that name yet, or the first switch below would have nothing to create.
  app.run({"fetch", "-q"});
  app.run({"remote", "set-head", "origin", "main"});  // a symbolic ref, which is no branch to offer
  ApiServer api(dir / "root", dir / "data");

  auto response = api.get("/api/repo/app/branches");
  ASSERT_EQ(response.status, 200) << response.body;
  // The whole reply is compared, so the order of the arrays counts, and an entry for origin/HEAD
  // or a local feature branch would fail the test.
  EXPECT_EQ(response.json(),
            (Json{{"current", "main"},
                  {"local", Json::array({Json{{"name", "main"}, {"upstream", "origin/main"}, {"current", true}}})},
                  {"remote", Json::array({Json{{"name", "origin/feature"}, {"remote", "origin"}, {"branch", "feature"}},
                                          Json{{"name", "origin/main"}, {"remote", "origin"}, {"branch", "main"}}})}}));

  // A new branch at HEAD, switched to.
  response = api.post("/api/repo/app/branches/create", R"({"name": " topic ", "switch": true})");
  ASSERT_EQ(response.status, 200) << response.body;
  // The name was sent as " topic " and comes back as "topic": surrounding spaces are dropped
  // before the branch is made.
  EXPECT_EQ(response.json(), (Json{{"success", true}, {"message", "已创建并切换到分支 topic"}, {"branch", "topic"}}));
  EXPECT_EQ(app.run({"symbolic-ref", "--short", "HEAD"}), "topic");
  EXPECT_EQ(app.run({"rev-parse", "topic"}), app.run({"rev-parse", "main"}));

  // Refused names and an existing one leave HEAD where it is.
  struct Refused {
    std::string body;
    int status;
    std::string error;
    std::string details_part;  // "" when the reply has no details
  } refused[] = {
      {R"({"name": "topic"})", 409, "分支 topic 已存在", ""},
      {R"({"name": "main", "switch": true})", 409, "分支 main 已存在", ""},
      {R"({"name": "a b"})", 400, "分支名称无效：a b", "not a valid branch name"},
      {R"({"name": "-x"})", 400, "分支名称无效：-x", "not a valid branch name"},
      {R"({"name": "@{-1}"})", 400, "分支名称无效：@{-1}", ""},
      {R"({"name": "  "})", 400, "分支名称不能为空", ""},
      {R"({"name": 5})", 400, "分支名称不能为空", ""},
  };
  // "@{-1}" is Git's shorthand for the branch checked out before, here main, so it has to be
  // refused rather than expanded. The number 5 gets the same answer as a blank name. The case for
  // main asks for a switch too, so a server that skipped creation but still switched would be
  // caught by the HEAD check after the loop.
  for (const Refused& c : refused) {
    SCOPED_TRACE(c.body);
    response = api.post("/api/repo/app/branches/create", c.body);
    EXPECT_EQ(response.status, c.status) << response.body;
    const Json body = response.json();
    EXPECT_EQ(body["error"], c.error);
    // Without details the key has to be absent; an empty string under it would fail as well.
    if (c.details_part.empty()) {
      EXPECT_FALSE(body.contains("details")) << response.body;
    } else {
      EXPECT_NE(body.value("details", "").find(c.details_part), std::string::npos) << response.body;
    }
  }
  EXPECT_EQ(app.run({"symbolic-ref", "--short", "HEAD"}), "topic");

  // The remote's branch: a local branch tracking it is made, as `git switch feature` would.
  response = api.post("/api/repo/app/branches/switch", R"({"remote_branch": "origin/feature"})");
  ASSERT_EQ(response.status, 200) << response.body;
  EXPECT_EQ(response.json()["branch"], "feature");
  EXPECT_EQ(app.run({"symbolic-ref", "--short", "HEAD"}), "feature");
  EXPECT_EQ(upstream_of(app, "feature"), "origin/feature");
  // HEAD was on topic, at main's commit, before the request. Finding feature_commit here shows
  // that the new branch starts from the remote's branch and not from the current HEAD.
  EXPECT_EQ(app.run({"rev-parse", "HEAD"}), feature_commit);
  const Json listed = repo_in_list(api);
  EXPECT_EQ(listed["branch"], "feature");
  EXPECT_EQ(listed["upstream"], "origin/feature");

  // Once it exists, the same request switches to it; a local branch is switched to by name.
  response = api.post("/api/repo/app/branches/switch", R"({"branch": "main"})");
  ASSERT_EQ(response.status, 200) << response.body;
  EXPECT_EQ(response.json()["message"], "已切换到分支 main");
  EXPECT_EQ(app.run({"symbolic-ref", "--short", "HEAD"}), "main");
  response = api.post("/api/repo/app/branches/switch", R"({"remote_branch": "origin/feature"})");
  ASSERT_EQ(response.status, 200) << response.body;
  // The local feature branch now exists and tracks origin/feature, so this request must reuse it;
  // trying to create it again would fail on the existing name.
  EXPECT_EQ(app.run({"symbolic-ref", "--short", "HEAD"}), "feature");

  // A local branch of the remote branch's name that tracks nothing is not taken over.
  app.run({"branch", "--unset-upstream", "feature"});
  // HEAD leaves feature first, so that a switch which should have been refused would show up as a
  // changed HEAD in the last check of this test.
  app.run({"switch", "-q", "main"});
  response = api.post("/api/repo/app/branches/switch", R"({"remote_branch": "origin/feature"})");
  EXPECT_EQ(response.status, 409) << response.body;
  EXPECT_EQ(response.json()["error"], "本地已有同名分支 feature，它没有跟踪 origin/feature，请直接切换到本地分支");

  // A missing local branch and a missing remote one are worded differently but share the status
  // 404, unlike the 409 for a branch that exists and is in the way.
  for (const auto& [body, error] : std::vector<std::pair<std::string, std::string>>{
           {R"({"branch": "nope"})", "找不到分支：nope"},
           {R"({"remote_branch": "origin/nope"})", "找不到远端分支：origin/nope"},
       }) {
    response = api.post("/api/repo/app/branches/switch", body);
    EXPECT_EQ(response.status, 404) << body;
    EXPECT_EQ(response.json()["error"], error) << body;
  }
  // Covers the three refusals above together: none of them may have moved HEAD.
  EXPECT_EQ(app.run({"symbolic-ref", "--short", "HEAD"}), "main");
}

TEST(BranchRoutes, SwitchRefusedWhenUncommittedChangesAreInTheWay) {
  TempDir dir;
  GitRepo app = app_with_origin(dir.path());
  app.run({"switch", "-q", "-c", "elsewhere"});
  // README.md must differ between the two branches. Git carries an uncommitted edit along when the
  // file is the same on both sides, and then the switch would succeed.
  app.commit_file("README.md", "elsewhere\n", "elsewhere");
  app.run({"switch", "-q", "main"});
  app.write("README.md", "my edit\n");
  ApiServer api(dir / "root", dir / "data");

  const auto response = api.post("/api/repo/app/branches/switch", R"({"branch": "elsewhere"})");
  EXPECT_EQ(response.status, 409) << response.body;
  const Json body = response.json();
  EXPECT_EQ(body["error"], "本地改动会被切换覆盖，请先提交或暂存这些改动后再切换分支");
  const std::string details = body["details"];
  // Both searches look for Git's own output, passed on under details: its English wording and the
  // name of the file in the way.
  EXPECT_NE(details.find("would be overwritten"), std::string::npos) << details;
  EXPECT_NE(details.find("README.md"), std::string::npos) << details;
  EXPECT_EQ(app.run({"symbolic-ref", "--short", "HEAD"}), "main");
  // The refusal must also leave the user's uncommitted text untouched.
  EXPECT_EQ(testing_support::read_file(app.path() / "README.md"), "my edit\n");

  // In the middle of a merge, the switch is refused before Git is asked.
  app.run({"checkout", "-q", "--", "README.md"});
  // The edit to README.md was undone just before, so the merge is the only thing left that can
  // block the switch and the 409 can't come from the earlier cause.
  app.make_conflict("c.txt");
  const auto during = api.post("/api/repo/app/branches/switch", R"({"branch": "elsewhere"})");
  EXPECT_EQ(during.status, 409);
  // Comparing the whole object also shows that there are no details, which would carry Git's
  // output had it been run.
  EXPECT_EQ(during.json(), (Json{{"error", "有进行中的合并，请先完成或中止后再切换分支"}}));
}

TEST(BranchRoutes, PublishPushesTheBranchToThePreferredRemoteAndSetsItsUpstream) {
  TempDir dir;
  GitRepo app = app_with_origin(dir.path());
  ApiServer api(dir / "root", dir / "data");

  // The list offers publishing for a branch without upstream; the branch already tracking one
  // is refused.
  auto response = api.post("/api/repo/app/branches/publish");
  // The clone made main track origin/main, so publishing it has nothing to do and is refused.
  EXPECT_EQ(response.status, 409);
  EXPECT_EQ(response.json()["error"], "分支 main 已有上游分支 origin/main");

  app.run({"switch", "-q", "-c", "topic"});
  const std::string commit = app.commit_file("t.txt", "t\n", "topic work");
  // A branch started from main with switch -c gets no upstream, which the list reports as null
  // rather than as an empty string.
  EXPECT_TRUE(repo_in_list(api)["upstream"].is_null());
  response = api.post("/api/repo/app/branches/publish");
  ASSERT_EQ(response.status, 200) << response.body;
  const Json body = response.json();
  EXPECT_EQ(body["message"], "已发布分支 topic 到 origin");
  EXPECT_EQ(body["upstream"], "origin/topic");
  // Git's push report names the refs as "local -> remote"; finding it shows that the output field
  // holds what the push printed.
  EXPECT_NE(body["output"].get<std::string>().find("topic -> topic"), std::string::npos) << response.body;
  EXPECT_EQ(upstream_of(app, "topic"), "origin/topic");
  // Asks the bare origin itself, since the clone's origin/topic alone would not prove that the
  // commit arrived there.
  EXPECT_EQ(testing_support::git(dir / "origin.git", {"rev-parse", "topic"}), commit);
  const Json listed = repo_in_list(api);
  EXPECT_EQ(listed["upstream"], "origin/topic");
  EXPECT_EQ(listed["ahead"], 0);

  // Without origin, the first remote; a remote that can't be reached is worded as a push failure.
  struct Case {
    std::vector<std::string> remotes;  // added in this order; each its own bare repository
    // In the second case mirror is added first, yet backup is expected: the first remote is the
    // first by name, as Git lists them, not the first one added.
    std::string chosen;
  } cases[] = {
      {{"mirror", "origin", "backup"}, "origin"},
      {{"mirror", "backup"}, "backup"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.chosen);
    // The counter keeps the repositories (r1, r2) and their bare remotes apart. They are created
    // while the server is already running, so it has to find them without a restart.
    GitRepo repo = GitRepo::init(dir / "root" / ("r" + std::to_string(++n)));
    repo.commit_file("a.txt", "a\n", "one");
    for (const std::string& remote : c.remotes) {
      const fs::path bare = dir / ("bare-" + std::to_string(n) + "-" + remote);
      fs::create_directories(bare);
      testing_support::git(bare, {"init", "-q", "--bare"});
      repo.run({"remote", "add", remote, bare.string()});
    }
    response = api.post("/api/repo/r" + std::to_string(n) + "/branches/publish");
    ASSERT_EQ(response.status, 200) << response.body;
    EXPECT_EQ(upstream_of(repo, "main"), c.chosen + "/main");
  }

  GitRepo lost = GitRepo::init(dir / "root" / "lost");
  lost.commit_file("a.txt", "a\n", "one");
  // The path missing.git is never created, so the remote is configured but the push can't reach
  // it.
  lost.run({"remote", "add", "origin", (dir / "missing.git").string()});
  response = api.post("/api/repo/lost/branches/publish");
  EXPECT_EQ(response.status, 500);
  EXPECT_TRUE(response.json()["error"].get<std::string>().starts_with("推送失败：")) << response.body;
  EXPECT_NE(response.json()["details"].get<std::string>().find("does not appear to be a git repository"),
            std::string::npos)
      << response.body;
  // A failed push must not leave an upstream behind. With --default Git prints an empty line for
  // an unset key; without it the command would fail and run would throw.
  EXPECT_EQ(lost.run({"config", "--get", "--default", "", "branch.main.remote"}), "");

  GitRepo alone = GitRepo::init(dir / "root" / "alone");
  alone.commit_file("a.txt", "a\n", "one");
  EXPECT_EQ(api.post("/api/repo/alone/branches/publish").json()["error"], "这个仓库没有配置远端，无法发布分支");
  alone.detach_head();
  // The repository still has no remote, but the detached HEAD is what gets reported, so that
  // condition takes precedence over the missing remote.
  EXPECT_EQ(api.post("/api/repo/alone/branches/publish").json()["error"], "当前不在任何分支上（分离的 HEAD），无法发布");
}

TEST(BranchRoutes, PullOfADivergedBranchMergesOrRebasesAsChosen) {
  struct Case {
    std::string body;
    int status;
    int parents;  // of HEAD afterwards: 2 for a merge commit; 0 when nothing was pulled
  } cases[] = {
      {R"({"mode": "merge"})", 200, 2},
      {R"({"mode": "rebase"})", 200, 1},
      {R"({"mode": "squash"})", 400, 0},
  };
  // Each case builds its own origin, clone and server, because a pull changes the history that the
  // next case would start from.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    TempDir dir;
    GitRepo app = app_with_origin(dir.path());
    commit_elsewhere(dir.path(), "theirs.txt", "t\n");
    // Committed before the fetch and on the old main, so the two histories fork: one commit only
    // here, one only in the origin.
    const std::string mine = app.commit_file("mine.txt", "m\n", "mine");
    app.run({"fetch", "-q"});
    ApiServer api(dir / "root", dir / "data");
    EXPECT_EQ(repo_in_list(api)["behind"], 1);

    const auto response = api.post("/api/repo/app/pull", c.body);
    EXPECT_EQ(response.status, c.status) << response.body;
    if (c.status == 400) {
      EXPECT_EQ(response.json(), (Json{{"error", "拉取方式只能是合并（merge）或变基（rebase）"}}));
    }
    if (c.parents == 0) {
      // The unknown mode is refused before anything changes, so HEAD is still the local commit,
      // and the checks on a finished pull are skipped.
      EXPECT_EQ(app.run({"rev-parse", "HEAD"}), mine);
      continue;
    }
    const std::string head_and_parents = app.run({"rev-list", "--parents", "-n", "1", "HEAD"});
    // rev-list prints the commit followed by its parents, separated by spaces, so the spaces count
    // the parents: "C P1 P2" has two for a merge, "C P1" has one after a rebase.
    EXPECT_EQ(std::count(head_and_parents.begin(), head_and_parents.end(), ' '), c.parents) << head_and_parents;
    EXPECT_EQ(app.run({"merge-base", "--is-ancestor", "origin/main", "HEAD"}), "");  // throws when not
    const Json listed = repo_in_list(api);
    EXPECT_EQ(listed["behind"], 0);
    // After a merge both the local commit and the merge commit are missing from origin/main, which
    // makes 2; after a rebase only the rewritten local commit is, which makes 1.
    EXPECT_EQ(listed["ahead"], c.parents == 2 ? 2 : 1);
    EXPECT_TRUE(listed["operation"].is_null());
  }
}

TEST(BranchRoutes, PullThatStopsOnAConflictLeavesTheOperationForThePage) {
  struct Case {
    std::string mode;
    std::string operation;
    std::string error;
  } cases[] = {
      {"merge", "merge", "拉取时出现冲突，仓库停在合并中：请解决冲突后完成合并，或中止合并"},
      {"rebase", "rebase", "拉取时出现冲突，仓库停在变基中：请解决冲突后继续变基，或中止变基"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    TempDir dir;
    GitRepo app = app_with_origin(dir.path());
    // Both sides change README.md from the same base, which makes the conflict certain in either
    // mode. Nothing is fetched here, so the pull itself has to bring in the other commit.
    commit_elsewhere(dir.path(), "README.md", "theirs\n");
    const std::string mine = app.commit_file("README.md", "mine\n", "mine");
    ApiServer api(dir / "root", dir / "data");

    auto response = api.post("/api/repo/app/pull", R"({"mode": ")" + c.mode + R"("})");
    EXPECT_EQ(response.status, 409) << response.body;
    const Json body = response.json();
    EXPECT_EQ(body["error"], c.error);
    EXPECT_EQ(body["code"], "pull_conflict");
    EXPECT_NE(body["details"].get<std::string>().find("CONFLICT (content): Merge conflict in README.md"),
              std::string::npos)
        << response.body;
    // The conflict reply alone is not enough: the list has to show the stopped operation and its
    // one conflicted file, read from the repository afresh.
    const Json listed = repo_in_list(api);
    EXPECT_EQ(listed["operation"], c.operation);
    EXPECT_EQ(listed["conflicted"], 1);

    // A second pull meets the operation already there: Git's refusal, not a new conflict.
    response = api.post("/api/repo/app/pull", R"({"mode": ")" + c.mode + R"("})");
    // The status tells the two situations apart: 409 with a code for a pull that stopped at a
    // conflict, 500 for one that Git would not start.
    EXPECT_EQ(response.status, 500) << response.body;
    EXPECT_TRUE(response.json()["error"].get<std::string>().starts_with("拉取失败：")) << response.body;

    response = api.post("/api/repo/app/operation/abort");
    EXPECT_EQ(response.status, 200) << response.body;
    // Matters most for the rebase, which moves HEAD onto the other side's commit while it is
    // stopped; aborting must bring the original local commit back.
    EXPECT_EQ(app.run({"rev-parse", "HEAD"}), mine);
    EXPECT_TRUE(repo_in_list(api)["operation"].is_null());
  }
}
