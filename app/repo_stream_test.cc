// The list streamed line by line as it is made: the same entries as GET /api/repos, sent before
// the scan has ended, then the list's own order.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <sstream>
#include <thread>
#include <vector>

#include "app/api_test_support.h"
#include "base/paths.h"
#include "tests/support/git_fixture.h"
#include "tests/support/raw_http_client.h"
#include "tests/support/temp_dir.h"

using testing_support::GitRepo;
using testing_support::TempDir;
namespace fs = std::filesystem;

namespace {

std::vector<Json> ndjson_lines(const std::string& body) {
  std::vector<Json> lines;
  std::istringstream in(body);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty()) lines.push_back(Json::parse(line));
  }
  return lines;
}

// A plain GET on its own connection, read as it arrives.
std::unique_ptr<testing_support::RawHttpConnection> raw_get(const ApiServer& api, const std::string& path) {
  auto connection = std::make_unique<testing_support::RawHttpConnection>(api.port());
  if (!connection->send("GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(api.port()) + "\r\n" +
                   api.cookie_line() + "Connection: close\r\n\r\n")) {
    return nullptr;
  }
  return connection;
}

}  // namespace

TEST(RepoStream, EntriesEqualTheListsAndTheLastLineGivesItsOrderAndCounts) {
  TempDir dir;
  const fs::path root = dir / "root";
  GitRepo::init(root / "clean").commit_file("a.txt", "a\n", "first");
  GitRepo changed = GitRepo::init(root / "changed");
  changed.commit_file("a.txt", "a\n", "first");
  changed.write("a.txt", "b\n");
  changed.write("new file.txt", "n\n");
  GitRepo staged = GitRepo::init(root / "group" / "staged");
  staged.commit_file("a.txt", "a\n", "first");
  staged.write("b.txt", "b\n");
  staged.add({"b.txt"});
  GitRepo::init(root / "unborn");
  GitRepo::clone_with_origin(dir / "origin.git", root / "tracking").commit_file("c.txt", "c\n", "ahead");
  fs::create_directories(root / "plain" / "inside");
  ApiServer api(root, dir / "data");
  ASSERT_EQ(api.post("/api/repo/clean/metadata", R"({"stage": "online", "description": "服务"})").status, 200);

  const auto listed = api.get("/api/repos");
  const auto streamed = api.get("/api/repos/stream");
  ASSERT_EQ(listed.status, 200) << listed.body;
  ASSERT_EQ(streamed.status, 200) << streamed.body;
  EXPECT_EQ(streamed.content_type, "application/x-ndjson");

  const Json list = listed.json();
  std::map<std::string, Json> by_id;
  for (const Json& entry : list["repos"]) by_id[entry["id"]] = entry;
  ASSERT_EQ(by_id.size(), 7u);  // five repositories, "group" and "plain"

  const std::vector<Json> lines = ndjson_lines(streamed.body);
  ASSERT_EQ(lines.size(), by_id.size() + 1) << streamed.body;
  std::map<std::string, Json> streamed_by_id;
  for (size_t i = 0; i + 1 < lines.size(); ++i) {
    ASSERT_EQ(lines[i].size(), 1u) << lines[i];
    const Json& entry = lines[i].at("entry");
    EXPECT_TRUE(streamed_by_id.emplace(entry["id"], entry).second) << "sent twice: " << entry["id"];
  }
  for (const auto& [id, entry] : by_id) {
    // Compared as written, so member order counts too.
    EXPECT_EQ(streamed_by_id[id].dump(), entry.dump()) << id;
  }

  Json order = Json::array();
  for (const Json& entry : list["repos"]) order.push_back(entry["id"]);
  const Json expected_last = {{"done", true}, {"order", order}, {"total", list["total"]}, {"git_total", list["git_total"]}};
  EXPECT_EQ(lines.back().dump(), expected_last.dump());
  EXPECT_EQ(list["git_total"], 5);
}

TEST(RepoStream, EntriesLeaveBeforeASlowRepositoryIsSummarised) {
  TempDir dir;
  const fs::path root = dir / "root";
  // a-fast has a change, so it comes first in the list whatever the commit times.
  GitRepo fast = GitRepo::init(root / "a-fast");
  fast.commit_file("a.txt", "a\n", "first");
  fast.write("a.txt", "changed\n");
  GitRepo::init(root / "b-slow").commit_file("b.txt", "b\n", "first");
  fs::create_directories(root / "plain");
  // Every git call inside b-slow waits until the test opens the gate.
  const fs::path gate = dir / "gate";
  const fs::path wrapper = dir / "gated-git";
  testing_support::write_file(wrapper, "#!/bin/sh\ncase \"$(pwd -P)\" in */b-slow) i=0; while [ ! -e '" + gate.string() +
                                           "' ] && [ $i -lt 500 ]; do sleep 0.05; i=$((i+1)); done;; esac\nexec '" +
                                           testing_support::git_executable() + "' \"$@\"\n");
  fs::permissions(wrapper, fs::perms::owner_all);
  ServiceOptions options = test_service_options(dir / "data");
  options.git_executable = wrapper.string();
  ApiServer api(root, std::move(options));

  const auto get = raw_get(api, "/api/repos/stream");
  ASSERT_TRUE(get);
  const std::string early = get->read_until("\"id\":\"a-fast\"");
  EXPECT_NE(early.find("HTTP/1.1 200"), std::string::npos) << early;
  EXPECT_NE(early.find("Transfer-Encoding: chunked"), std::string::npos) << early;
  EXPECT_NE(early.find("\"id\":\"a-fast\""), std::string::npos) << early;
  EXPECT_EQ(early.find("b-slow"), std::string::npos) << "the gated repository can't be summarised yet";
  EXPECT_EQ(early.find("\"done\""), std::string::npos);

  testing_support::write_file(gate, "");
  const std::string all = get->read_until("\r\n0\r\n\r\n");
  EXPECT_NE(all.find("\"id\":\"b-slow\""), std::string::npos) << all;
  EXPECT_NE(all.find("{\"done\":true,\"order\":[\"a-fast\",\"b-slow\",\"plain\"],\"total\":3,\"git_total\":2}"),
            std::string::npos)
      << all;
}

TEST(RepoStream, WithoutGitTheUsualRefusal) {
  TempDir dir;
  fs::create_directories(dir / "root");
  ServiceOptions options = test_service_options(dir / "data");
  options.git_executable = std::nullopt;
  ApiServer api(dir / "root", std::move(options));
  const auto reply = api.get("/api/repos/stream");
  EXPECT_EQ(reply.status, 500);
  EXPECT_EQ(reply.json(), (Json{{"error", "未找到 Git，请先安装 Git 后再重试"}}));
}

namespace {

size_t count_of(const std::string& text, const std::string& needle) {
  size_t count = 0;
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++count;
  return count;
}

std::string line_starting(const std::string& text, const std::string& start) {
  const size_t at = text.find(start);
  return at == std::string::npos ? std::string() : text.substr(at, text.find('\n', at) - at);
}

}  // namespace

// Streams that arrive while a scan is under way read that scan: the entries sent so far at once,
// then the rest, then the same last line. Lists asked for meanwhile share the next scan, so the
// work stays one scan under way and one waiting.
TEST(RepoStream, ConcurrentStreamsShareTheScanUnderWay) {
  TempDir dir;
  const fs::path root = dir / "root";
  GitRepo fast = GitRepo::init(root / "a-fast");
  fast.commit_file("a.txt", "a\n", "first");
  fast.write("a.txt", "changed\n");
  GitRepo::init(root / "b-slow").commit_file("b.txt", "b\n", "first");
  // Each scan runs `git status` in b-slow once; the wrapper notes it and holds it at the gate.
  const fs::path gate = dir / "gate";
  const fs::path calls = dir / "slow-status-calls";
  const fs::path wrapper = dir / "gated-git";
  testing_support::write_file(
      wrapper, "#!/bin/sh\ncase \"$(pwd -P)\" in */b-slow) if [ \"$1\" = status ]; then echo >>'" + calls.string() +
                   "'; fi; i=0; while [ ! -e '" + gate.string() +
                   "' ] && [ $i -lt 1200 ]; do sleep 0.05; i=$((i+1)); done;; esac\nexec '" +
                   testing_support::git_executable() + "' \"$@\"\n");
  fs::permissions(wrapper, fs::perms::owner_all);
  ServiceOptions options = test_service_options(dir / "data");
  options.git_executable = wrapper.string();
  ApiServer api(root, std::move(options));

  // Sent together, well within the time a stream may still join a scan after its start.
  constexpr int STREAMS = 16;
  std::vector<std::unique_ptr<testing_support::RawHttpConnection>> streams;
  for (int i = 0; i < STREAMS; ++i) streams.push_back(raw_get(api, "/api/repos/stream"));
  for (const auto& stream : streams) {
    ASSERT_TRUE(stream);
    // Whichever came first started the scan; the others get what was sent before they came.
    const std::string early = stream->read_until("\"id\":\"a-fast\"");
    EXPECT_EQ(count_of(early, "\"id\":\"a-fast\""), 1u) << early;
    EXPECT_EQ(early.find("b-slow"), std::string::npos) << "the gated repository can't be summarised yet";
  }
  constexpr int LISTS = 4;
  std::vector<ApiServer::Response> lists(LISTS);
  std::vector<std::thread> listers;
  for (int i = 0; i < LISTS; ++i) listers.emplace_back([&, i] { lists[i] = api.get("/api/repos"); });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // for the lists to reach the service
  testing_support::write_file(gate, "");

  const std::string expected_last = R"({"done":true,"order":["a-fast","b-slow"],"total":2,"git_total":2})";
  for (const auto& stream : streams) {
    const std::string all = stream->read_until("\r\n0\r\n\r\n");
    EXPECT_EQ(count_of(all, "{\"entry\":"), 2u) << all;
    EXPECT_EQ(count_of(all, "\"id\":\"b-slow\""), 1u) << all;
    EXPECT_EQ(line_starting(all, "{\"done\""), expected_last) << all;
  }
  for (auto& lister : listers) lister.join();
  for (const auto& list : lists) {
    ASSERT_EQ(list.status, 200) << list.body;
    EXPECT_EQ(list.json()["git_total"], 2);
  }
  const std::optional<std::string> noted = paths::read_file(calls);
  ASSERT_TRUE(noted);
  // The scan the streams shared, and the one after it that the lists shared.
  EXPECT_EQ(std::count(noted->begin(), noted->end(), '\n'), 2) << "scans were not shared";
}
