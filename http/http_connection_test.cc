// One connection from accept to close, over real sockets: who may be served, and the bounds a
// client can't break.
#include "http/http_connection.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

#include "http/message_body.h"
#include "http/request_head.h"
#include "tests/support/other_user.h"
#include "tests/support/raw_http_client.h"
#include "tests/support/test_http_server.h"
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

std::string post_request(const TestHttpServer& server, const std::string& path, const std::string& body) {
  return "POST " + path + " HTTP/1.1\r\n" + server.host_and_cookie() +
         "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\nConnection: close\r\n\r\n" + body;
}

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

TEST(HttpConnection, OnlyTheOwnersProcessesAreServed) {
  if (!testing_support::can_act_as_other_user()) {
    GTEST_SKIP() << "not run as root: can't connect as another user (setresuid), so this case is not covered";
  }
  CountingRoutes counting;
  TestHttpServer server(counting.routes);

  // A request that would change something, sent by another account of this machine.
  const std::string request = post_request(server, "/change", "{}");
  const std::string reply = testing_support::exchange_as_other_user(server.port(), request);
  EXPECT_TRUE(reply.starts_with("HTTP/1.1 403 ")) << reply;
  EXPECT_TRUE(reply.ends_with("\r\n\r\n{\"error\":\"请求来源无效\"}")) << reply;
  EXPECT_EQ(counting.changes, 0);

  // The same request from the owner is served.
  EXPECT_EQ(status_of(server, request), "HTTP/1.1 200 OK");
  EXPECT_EQ(counting.changes, 1);
}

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

namespace {

int connect_to(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// An HTTP proxy with CONNECT, run by the owner as many are (for Git, say): it connects where the
// client asks and relays bytes both ways. Serves one client.
class ConnectRelay {
 public:
  ConnectRelay() {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(listener_, 4);
    socklen_t length = sizeof address;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { relay_one(); });
  }
  ~ConnectRelay() {
    ::shutdown(listener_, SHUT_RDWR);
    thread_.join();
    ::close(listener_);
  }
  int port() const { return port_; }

 private:
  void relay_one() {
    const int client = ::accept(listener_, nullptr, nullptr);
    if (client < 0) return;
    std::string head;
    char byte;
    while (!head.ends_with("\r\n\r\n") && ::recv(client, &byte, 1, 0) == 1) head += byte;
    const int target_port = std::stoi(head.substr(head.find(':') + 1));
    const int target = connect_to(target_port);
    const std::string established = "HTTP/1.1 200 Connection established\r\n\r\n";
    ::send(client, established.data(), established.size(), MSG_NOSIGNAL);
    pollfd ends[2] = {{client, POLLIN, 0}, {target, POLLIN, 0}};
    while (::poll(ends, 2, 60000) > 0) {
      char buffer[16384];
      const int from = (ends[0].revents != 0) ? 0 : 1;
      const ssize_t n = ::recv(ends[from].fd, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      ::send(ends[1 - from].fd, buffer, static_cast<size_t>(n), MSG_NOSIGNAL);
    }
    ::close(target);
    ::close(client);
  }

  int listener_ = -1;
  int port_ = 0;
  std::thread thread_;
};

}  // namespace

TEST(HttpConnection, AnotherAccountThroughTheOwnersRelayIsRefused) {
  if (!testing_support::can_act_as_other_user()) {
    GTEST_SKIP() << "not run as root: can't connect as another user (setresuid), so this case is not covered";
  }
  CountingRoutes counting;
  TestHttpServer server(counting.routes);
  ConnectRelay relay;

  // The relay's socket is the owner's, so the owner check passes; the secret is what is missing.
  const std::string body = "{}";
  const std::string request = "CONNECT 127.0.0.1:" + std::to_string(server.port()) + " HTTP/1.1\r\n\r\n" +
                              "POST /change HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server.port()) +
                              "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
                              "\r\nConnection: close\r\n\r\n" + body;
  const std::string reply = testing_support::exchange_as_other_user(relay.port(), request);
  const std::string relayed = reply.substr(reply.find("\r\n\r\n") + 4);
  EXPECT_TRUE(relayed.starts_with("HTTP/1.1 403 ")) << reply;
  EXPECT_TRUE(relayed.ends_with("\r\n\r\n{\"error\":\"请求来源无效\"}")) << reply;
  EXPECT_EQ(counting.changes, 0);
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
  CountingRoutes counting;
  TestHttpServer server(counting.routes);
  // More slow clients than there are serving threads, each sending its head a byte a second: never
  // slow enough for a read time-out.
  constexpr size_t SLOW_CLIENTS = 300;
  const std::string start = "GET /count HTTP/1.1\r\n" + server.host_and_cookie() + "X-Slow: ";
  std::vector<int> slow;
  for (size_t i = 0; i < SLOW_CLIENTS; ++i) {
    const int fd = connect_to(server.port());
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::send(fd, start.data(), start.size(), MSG_NOSIGNAL), static_cast<ssize_t>(start.size()));
    slow.push_back(fd);
  }
  // True while the server has not closed `fd`; sends the next byte of its head.
  const auto still_open = [](int fd) {
    char byte;
    const ssize_t n = ::recv(fd, &byte, 1, MSG_DONTWAIT);
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) return false;
    return ::send(fd, "a", 1, MSG_NOSIGNAL) == 1;
  };
  std::vector<bool> open(SLOW_CLIENTS, true);
  const auto trickle = [&] {
    size_t count = 0;
    for (size_t i = 0; i < SLOW_CLIENTS; ++i) {
      if (open[i]) open[i] = still_open(slow[i]);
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
  for (int fd : slow) ::close(fd);
  EXPECT_EQ(status_of(server, get_request(server, "/count")), "HTTP/1.1 200 OK");
}
