// The loopback server itself: a stop is never lost, and no connection thread outlives it.
#include "http/http_server.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include "tests/support/raw_http_client.h"
#include "tests/support/test_http_server.h"

TEST(HttpServer, StopBeforeServingStartedStillEndsServing) {
  const RouteTable routes;
  HttpServer server(routes);
  server.bind("127.0.0.1", 0);
  server.stop();
  auto serving = std::async(std::launch::async, [&server] { server.serve(); });
  // A lost stop would serve for ever; the bound only keeps a failure from hanging the run.
  ASSERT_EQ(serving.wait_for(std::chrono::seconds(60)), std::future_status::ready);
}

// A handler still running when the server stops holds no reference to a freed server: serving
// ends at once, and the server waits for the handler's thread before it goes.
TEST(HttpServer, StopEndsServingAndTheServerWaitsForItsConnectionThreads) {
  std::promise<void> entered;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<bool> handler_done{false};
  RouteTable routes;
  routes.add("GET", "/slow", "slow", [&](const HttpRequest&) {
    entered.set_value();
    released.wait();
    handler_done = true;
    return HttpReply::json(Json::object());
  });
  auto server = std::make_unique<HttpServer>(routes);
  const int port = server->bind("127.0.0.1", 0);
  auto serving = std::async(std::launch::async, [&server] { server->serve(); });

  testing_support::RawHttpConnection client(port);
  ASSERT_TRUE(client.send("GET /slow HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n" +
                          testing_support::session_cookie_line(server->session_secret()) + "\r\n"));
  entered.get_future().wait();

  server->stop();
  // The bound only keeps a failure from hanging the run.
  ASSERT_EQ(serving.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  EXPECT_FALSE(handler_done);
  // The open connection was shut down: the client sees the end, not a reply.
  EXPECT_EQ(client.read_to_end(), "");

  std::thread releaser([&release] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    release.set_value();
  });
  server.reset();
  EXPECT_TRUE(handler_done) << "the server was gone before its connection thread";
  releaser.join();
}
