// Endpoints that read repositories or change their project metadata, over real HTTP.
#include <gtest/gtest.h>

#include <cstdint>
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/api_test_support.h"
#include "base/paths.h"
#include "tests/support/git_fixture.h"
#include "tests/support/temp_dir.h"

using testing_support::GitRepo;
using testing_support::TempDir;

TEST(RepoRoutes, ProjectMetadataOfARepositoryShowsInTheList) {
  TempDir dir;
  GitRepo::init(dir / "root" / "team" / "app").commit_file("x.txt", "x\n", "first");
  ApiServer api(dir / "root", dir / "data");

  auto response = api.post("/api/repo/team/app/metadata", R"({"stage": "online", "description": " 对外服务 "})");
  ASSERT_EQ(response.status, 200) << response.body;
  EXPECT_EQ(response.json(), (Json{{"success", true},
                                   {"project_stage", "online"},
                                   {"project_stage_label", "已上线"},
                                   {"project_stage_color", "green"},
                                   {"project_description", "对外服务"}}));
  const Json repo = api.get("/api/repos").json()["repos"][0];
  EXPECT_EQ(repo["project_stage"], "online");
  EXPECT_EQ(repo["project_description"], "对外服务");
  const Json stages = api.get("/api/project-stages").json()["stages"];
  EXPECT_EQ(stages[3]["id"], "online");
  EXPECT_EQ(stages[3]["usage_count"], 1);

  // Refusals leave the record alone; an id that names no repository is 404 before the body.
  EXPECT_EQ(api.post("/api/repo/team/app/metadata", R"({"stage": null})").json(), (Json{{"error", "项目阶段无效"}}));
  EXPECT_EQ(api.post("/api/repo/team/metadata", "[1]").status, 404);
  EXPECT_EQ(api.post("/api/repo/team/app/metadata", "[1]").json(), (Json{{"error", "请求格式不正确"}}));
  EXPECT_EQ(api.post("/api/repo/team/app/metadata", "{}", "text/plain").status, 415);
  EXPECT_EQ(api.get("/api/repos").json()["repos"][0]["project_stage"], "online");

  response = api.post("/api/repo/team/app/metadata", "{}");
  EXPECT_EQ(response.json()["project_stage_label"], "未设置");
  const Json saved = Json::parse(testing_support::read_file(dir / "data" / ".tessary-projects.json"));
  EXPECT_TRUE(saved["repositories"].empty());
}

TEST(RepoRoutes, HistoryLimitIsReadFromTheQuery) {
  TempDir dir;
  GitRepo repo = GitRepo::init(dir / "root" / "app");
  for (int i = 0; i < 3; ++i) repo.commit_file("f.txt", std::to_string(i), "commit " + std::to_string(i));
  ApiServer api(dir / "root", dir / "data");
  struct Case {
    std::string query;
    size_t commits;
  };
  const Case cases[] = {{"", 3}, {"?limit=2", 2}, {"?limit=0", 1}, {"?limit=-5", 1}, {"?limit=%202%20", 2},
                        {"?limit=abc", 3}, {"?limit=10.5", 3}};
  for (const Case& c : cases) {
    const Json body = api.get("/api/repo/app/history" + c.query).json();
    EXPECT_EQ(body["commits"].size(), c.commits) << c.query;
  }
  const Json body = api.get("/api/repo/app/history?limit=1").json();
  EXPECT_EQ(body["commits"][0]["subject"], "commit 2");
  EXPECT_EQ(body["local_hash"], repo.run({"rev-parse", "HEAD"}));
  EXPECT_TRUE(body["remote_hash"].is_null());
  // The page and earlier replies read the members in this order.
  const auto keys = [](const Json& object) {
    std::vector<std::string> names;
    for (const auto& [name, value] : object.items()) names.push_back(name);
    return names;
  };
  EXPECT_EQ(keys(body), (std::vector<std::string>{"local_hash", "remote_hash", "commits"}));
  EXPECT_EQ(keys(body["commits"][0]),
            (std::vector<std::string>{"hash", "short_hash", "subject", "message", "timestamp", "author"}));
}

// Git takes committer times far beyond today (up to 2^64 - 2 seconds). The list and the history
// read them by one rule: whatever fits in int64 is shown as it is, in both; beyond that the time
// can't be read, which the list shows as null and the history as 0.
TEST(RepoRoutes, LargeCommitTimesReadTheSameInTheListAndTheHistory) {
  struct Case {
    std::string date;
    Json last_updated, timestamp;
  };
  const Case cases[] = {
      {"@1000000000000000000 +0000", 1000000000000000000LL, 1000000000000000000LL},  // 19 digits
      {"@9223372036854775807 +0000", INT64_MAX, INT64_MAX},
      {"@9223372036854775808 +0000", nullptr, 0},  // one past int64
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.date);
    TempDir dir;
    GitRepo repo = GitRepo::init(dir / "root" / "app");
    ::setenv("GIT_COMMITTER_DATE", c.date.c_str(), 1);
    repo.commit_file("f.txt", "x\n", "far future");
    ::unsetenv("GIT_COMMITTER_DATE");
    ASSERT_EQ(repo.run({"log", "-1", "--format=%ct"}), c.date.substr(1, c.date.find(' ') - 1));
    ApiServer api(dir / "root", dir / "data");
    EXPECT_EQ(api.get("/api/repos").json()["repos"][0]["last_updated"], c.last_updated);
    EXPECT_EQ(api.get("/api/repo/app/history").json()["commits"][0]["timestamp"], c.timestamp);
  }
}

// Many lists asked for at once share a few scans instead of making one each; every caller gets
// the whole list.
// Connections accepted by the server listening on `port` and not yet closed.
static int open_server_connections(int port) {
  std::ifstream table("/proc/net/tcp");
  std::string line;
  std::getline(table, line);  // the column names
  int open = 0;
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state;
    fields >> slot >> local >> remote >> state;
    const std::size_t colon = local.find(':');
    if (state == "01" && colon != std::string::npos && std::stoi(local.substr(colon + 1), nullptr, 16) == port) ++open;
  }
  return open;
}

TEST(RepoRoutes, ConcurrentListsShareScans) {
  TempDir dir;
  GitRepo::init(dir / "root" / "app").commit_file("x.txt", "x\n", "first");
  // A git that notes each status call and holds it until the test lets go, so that every
  // request surely arrives while a scan is under way, however slowly the clients start.
  const std::filesystem::path log = dir / "status-calls";
  const std::filesystem::path release = dir / "release";
  const std::filesystem::path wrapper = dir / "slow-git";
  testing_support::write_file(wrapper, "#!/bin/sh\ncase \"$1\" in status) echo >>'" + log.string() +
                                           "'; while [ ! -e '" + release.string() +
                                           "' ]; do sleep 0.02; done;; esac\nexec '" +
                                           testing_support::git_executable() + "' \"$@\"\n");
  std::filesystem::permissions(wrapper, std::filesystem::perms::owner_all);
  ServiceOptions options = test_service_options(dir / "data");
  options.git_executable = wrapper.string();
  ApiServer api(dir / "root", options);

  constexpr int REQUESTS = 32;
  std::vector<ApiServer::Response> replies(REQUESTS);
  std::vector<std::thread> clients;
  for (int i = 0; i < REQUESTS; ++i) clients.emplace_back([&, i] { replies[i] = api.get("/api/repos"); });
  // Every request connected, and a moment for each to be read, before the first scan may end.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (open_server_connections(api.port()) < REQUESTS && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  testing_support::write_file(release, "");
  for (auto& client : clients) client.join();

  for (const auto& reply : replies) {
    ASSERT_EQ(reply.status, 200) << reply.body;
    EXPECT_EQ(reply.json()["git_total"], 1);
    EXPECT_EQ(reply.body, replies[0].body);
  }
  const std::optional<std::string> calls = paths::read_file(log);
  ASSERT_TRUE(calls);
  // The scan running when they came, and the one after it that they all share.
  EXPECT_LE(std::count(calls->begin(), calls->end(), '\n'), 2) << "one scan per request instead of shared scans";
}
