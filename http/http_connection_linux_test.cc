// Who may be served, over real sockets, where only Linux can show it: a client that runs as
// another user of this machine.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>

#include "http/http_connection.h"
#include "http/request_body.h"
#include "tests/support/other_user.h"
#include "tests/support/raw_http_client.h"
#include "tests/support/test_http_server.h"

using testing_support::RawHttpConnection;
using testing_support::status_line;
using testing_support::TestHttpServer;

namespace {

// A route table that counts the changes it is asked for.
struct CountingRoutes {
  CountingRoutes() {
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

