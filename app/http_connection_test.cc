// One connection from accept to close, over real sockets: who may be served, and the bounds a
// client can't break.
#include "app/http_connection.h"

#include <gtest/gtest.h>

#include "app/api_test_support.h"
#include "tests/support/git_fixture.h"
#include "tests/support/other_user.h"
#include "tests/support/temp_dir.h"

using testing_support::GitRepo;
using testing_support::TempDir;

namespace {

std::string post_request(int port, const std::string& path, const std::string& body) {
  return "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
         "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\nConnection: close\r\n\r\n" + body;
}

}  // namespace

TEST(HttpConnection, OnlyTheOwnersProcessesAreServed) {
  if (!testing_support::can_act_as_other_user()) {
    GTEST_SKIP() << "not run as root: can't connect as another user (setresuid), so this case is not covered";
  }
  TempDir dir;
  GitRepo repo = GitRepo::init(dir / "root" / "app");
  repo.commit_file("a.txt", "a\n", "first");
  repo.write("b.txt", "b\n");
  ApiServer api(dir / "root", dir / "data");

  // A request that would change the repository, sent by another account of this machine.
  const std::string request = post_request(api.port(), "/api/repo/app/ignore", R"({"path": "b.txt"})");
  const std::string reply = testing_support::exchange_as_other_user(api.port(), request);
  EXPECT_TRUE(reply.starts_with("HTTP/1.1 403 ")) << reply;
  EXPECT_TRUE(reply.ends_with("\r\n\r\n{\"error\":\"请求来源无效\"}")) << reply;
  EXPECT_FALSE(std::filesystem::exists(repo.path() / ".gitignore"));

  // The same request from the owner is served.
  const auto served = api.post("/api/repo/app/ignore", R"({"path": "b.txt"})");
  EXPECT_EQ(served.status, 200) << served.body;
  EXPECT_EQ(testing_support::read_file(repo.path() / ".gitignore"), "b.txt\n");
}
