// One connection from accept to close, over real sockets: who may be served, and the bounds a
// client can't break.
#include "http/http_connection.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <thread>
#include <vector>

#include "base/socket.h"
#include "http/message_body.h"
#include "http/request_head.h"
#include "tests/support/raw_http_client.h"
#include "tests/support/test_http_server.h"
#include "tests/support/under_wine.h"
#include "http/request_body.h"

using testing_support::RawHttpConnection;
using testing_support::status_line;
using testing_support::stream_request;
using testing_support::StreamedExchange;
using testing_support::TestHttpServer;

namespace {

// A route table that counts the changes it is asked for, reads JSON bodies by the body rule and
// tells how many it has seen.
struct CountingRoutes {
  CountingRoutes() {
    routes.add("GET", "/count", "count", [this](const HttpRequest&) {
      return HttpReply::json(Json{{"changes", changes.load()}});
    });
    routes.add("POST", "/change", "change", [this](const HttpRequest& request) {
      read_json_body(request);
      ++changes;
      return HttpReply::json(Json{{"changes", changes.load()}});
    });
  }
  std::atomic<int> changes{0};
  RouteTable routes;
};

std::string get_request(const TestHttpServer& server, const std::string& path, const std::string& more = "") {
  return "GET " + path + " HTTP/1.1\r\n" + server.host_and_cookie() + more + "Connection: close\r\n\r\n";
}

// The status of one request on a connection of its own.
std::string status_of(const TestHttpServer& server, const std::string& request) {
  RawHttpConnection connection(server.port());
  connection.send(request);
  return status_line(connection.read_to_end());
}

}  // namespace

TEST(HttpConnection, HeaderSectionIsBounded) {
  CountingRoutes counting;
  TestHttpServer server(counting.routes);
  // The request line, Host and Cookie: 2 fields.
  const std::string start = "GET /count HTTP/1.1\r\n" + server.host_and_cookie();
  const std::string field = "X-Filler: " + std::string(40, 'a') + "\r\n";  // 52 bytes
  const auto fields = [&](size_t count) {
    std::string text;
    for (size_t i = 0; i < count; ++i) text += field;
    return text;
  };
  std::string long_fields;
  for (const char c : std::string("abcdefgh")) long_fields += "X-" + std::string(1, c) + ": " + std::string(8000, c) + "\r\n";
  struct Case {
    std::string label;
    std::string head;
    std::string status;
  };
  const Case cases[] = {
      {"100 fields", start + fields(97) + "Connection: close\r\n\r\n", "HTTP/1.1 200 OK"},
      {"101 fields", start + fields(98) + "Connection: close\r\n\r\n", "HTTP/1.1 431 Request Header Fields Too Large"},
      {"bare LF lines count too", start + std::string(200, '\n') + "\r\n", "HTTP/1.1 431 Request Header Fields Too Large"},
      {"over 64 KiB in long fields", start + long_fields + "X-I: " + std::string(2000, 'i') + "\r\n\r\n",
       "HTTP/1.1 431 Request Header Fields Too Large"},
  };
  for (const Case& c : cases) {
    const StreamedExchange exchange = stream_request(server.port(), c.head, "", 0);
    EXPECT_EQ(status_line(exchange.reply), c.status) << c.label;
  }

  // Header lines without end: the server answers long before 200 MB have been sent, instead of
  // keeping every line it is sent.
  const size_t limit = 200u * 1024 * 1024;
  const StreamedExchange endless = stream_request(server.port(), start, field, limit);
  EXPECT_EQ(status_line(endless.reply), "HTTP/1.1 431 Request Header Fields Too Large");
  EXPECT_TRUE(endless.reply.ends_with("\r\nConnection: close\r\n\r\n431 Request Header Fields Too Large")) << endless.reply;
  EXPECT_LT(endless.sent, limit / 10);
  // The server goes on serving.
  EXPECT_EQ(status_of(server, get_request(server, "/count")), "HTTP/1.1 200 OK");
}

TEST(HttpConnection, ChunkedBodyMeetsTheSameBoundAsADeclaredLength) {
  CountingRoutes counting;
  TestHttpServer server(counting.routes);
  const std::string head = "POST /change HTTP/1.1\r\n" + server.host_and_cookie() + "Content-Type: application/json\r\n";
  const std::string chunked = head + "Transfer-Encoding: chunked\r\n\r\n";
  const auto chunk = [](const std::string& data) {
    char size[32];
    std::snprintf(size, sizeof size, "%zx\r\n", data.size());
    return size + data + "\r\n";
  };
  // A JSON text that is a string: read whole, it is refused by the body rule, not by the bound.
  const auto body_of = [](size_t size) { return std::string(size - 3, ' ') + "\"x\""; };

  StreamedExchange exchange = stream_request(server.port(), chunked + chunk(body_of(MAX_BODY_BYTES)) + "0\r\n\r\n", "", 0);
  EXPECT_EQ(status_line(exchange.reply), "HTTP/1.1 400 Bad Request");
  EXPECT_TRUE(exchange.reply.ends_with("{\"error\":\"请求格式不正确\"}")) << exchange.reply.substr(0, 300);

  exchange = stream_request(server.port(), chunked + chunk(body_of(MAX_BODY_BYTES + 1)) + "0\r\n\r\n", "", 0);
  EXPECT_EQ(status_line(exchange.reply), "HTTP/1.1 413 Payload Too Large");

  // Chunks without end are refused at the bound, as a declared length over it is at once.
  const size_t limit = 200u * 1024 * 1024;
  exchange = stream_request(server.port(), chunked, chunk(std::string(65536, ' ')), limit);
  EXPECT_EQ(status_line(exchange.reply), "HTTP/1.1 413 Payload Too Large");
  EXPECT_LT(exchange.sent, limit / 4);
  exchange = stream_request(server.port(), head + "Content-Length: " + std::to_string(MAX_BODY_BYTES + 1) + "\r\n\r\n",
                            std::string(65536, ' '), limit);
  EXPECT_EQ(status_line(exchange.reply), "HTTP/1.1 413 Payload Too Large");
  EXPECT_LT(exchange.sent, limit / 4);
  EXPECT_EQ(counting.changes, 0);
  EXPECT_EQ(status_of(server, get_request(server, "/count")), "HTTP/1.1 200 OK");
}

TEST(HttpConnection, PipelinedRequestsAreAnsweredInOrder) {
  CountingRoutes counting;
  TestHttpServer server(counting.routes);
  const std::string head = " HTTP/1.1\r\n" + server.host_and_cookie();
  const std::string body = R"({"a": 1})";
  RawHttpConnection connection(server.port());
  ASSERT_TRUE(connection.connected());
  // Three requests in one write: the second one changes something, the third reads it back.
  const std::string requests = "GET /count" + head + "\r\n" + "POST /change" + head +
                               "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
                               "\r\n\r\n" + body + "GET /count" + head + "Connection: close\r\n\r\n";
  ASSERT_TRUE(connection.send(requests));
  const std::string replies = connection.read_to_end();
  std::vector<size_t> starts;
  for (size_t at = replies.find("HTTP/1.1 "); at != std::string::npos; at = replies.find("HTTP/1.1 ", at + 1)) {
    starts.push_back(at);
  }
  ASSERT_EQ(starts.size(), 3u) << replies;
  for (size_t start : starts) EXPECT_EQ(replies.substr(start, 15), "HTTP/1.1 200 OK") << replies;
  EXPECT_TRUE(replies.substr(starts[0], starts[1] - starts[0]).ends_with("{\"changes\":0}")) << replies;
  EXPECT_TRUE(replies.ends_with("{\"changes\":1}")) << replies;
}

TEST(HttpConnection, SlowRequestHeadsHoldNoThreadAndEndAtTheirDeadline) {
  // Wine 8 reads the TCP table with owning processes in about 0.1 s with a quiet table and about
  // 5 s with 300 loopback connections open, and the server reads it once per accepted connection
  // (its owner check): accepting these 300 heads takes wine longer than CTest allows. With that
  // check left out, the test passes under wine as it does on Linux.
  if (testing_support::under_wine()) GTEST_SKIP() << "wine takes seconds per owner check with 300 connections open";
  CountingRoutes counting;
  TestHttpServer server(counting.routes);
  // More slow clients than there are serving threads, each sending its head a byte a second: never
  // slow enough for a read time-out.
  constexpr size_t SLOW_CLIENTS = 300;
  const std::string start = "GET /count HTTP/1.1\r\n" + server.host_and_cookie() + "X-Slow: ";
  std::vector<std::unique_ptr<RawHttpConnection>> slow;
  for (size_t i = 0; i < SLOW_CLIENTS; ++i) {
    slow.push_back(std::make_unique<RawHttpConnection>(server.port()));
    ASSERT_TRUE(slow.back()->connected());
    ASSERT_TRUE(slow.back()->send(start));
  }
  // True while the server has not closed the connection; sends the next byte of its head.
  const auto still_open = [](const RawHttpConnection& connection) {
    char byte;
    const long n = sockets::receive(connection.socket(), &byte, 1, false);
    if (n == 0 || n == -1) return false;
    return sockets::send(connection.socket(), "a", 1) == 1;
  };
  std::vector<bool> open(SLOW_CLIENTS, true);
  const auto trickle = [&] {
    size_t count = 0;
    for (size_t i = 0; i < SLOW_CLIENTS; ++i) {
      if (open[i]) open[i] = still_open(*slow[i]);
      count += open[i] ? 1 : 0;
    }
    return count;
  };

  // A whole request is answered while the slow heads are still coming in.
  std::future<std::string> answered =
      std::async(std::launch::async, [&] { return status_of(server, get_request(server, "/count")); });
  while (answered.wait_for(std::chrono::seconds(1)) != std::future_status::ready) trickle();
  const size_t open_when_answered = trickle();
  EXPECT_EQ(answered.get(), "HTTP/1.1 200 OK");
  EXPECT_GT(open_when_answered, 0u);

  // However steadily they send, they are closed once their head is overdue (a minute at most
  // here: a net against a hung test, not a measure).
  size_t left = open_when_answered;
  for (int second = 0; second < 60 && left > 0; ++second) {
    std::this_thread::sleep_for(std::chrono::seconds(1));
    left = trickle();
  }
  EXPECT_EQ(left, 0u);
  slow.clear();
  EXPECT_EQ(status_of(server, get_request(server, "/count")), "HTTP/1.1 200 OK");
}
