// One connection from accept to close, over real sockets: who may be served, and the bounds a
// client can't break.
#include "http/http_connection.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "app/api_test_support.h"
#include "tests/support/git_fixture.h"
#include "tests/support/other_user.h"
#include "tests/support/temp_dir.h"

using testing_support::GitRepo;
using testing_support::TempDir;

namespace {

// A client that sends `head`, then `filler` again and again (up to `limit` bytes in all), then
// `tail`, while watching for the server's answer: as soon as the server answers it stops sending
// and reads the reply to the end. What a server that reads everything would never answer early.
struct Exchange {
  std::string reply;
  size_t sent = 0;
};
Exchange stream_request(int port, const std::string& head, const std::string& filler, size_t limit,
                        const std::string& tail = "") {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  Exchange result;
  std::string pending = head;
  bool tail_queued = false;
  bool sending = true;
  while (true) {
    if (sending && pending.empty()) {
      if (result.sent < limit && !filler.empty()) {
        pending = filler;
      } else if (!tail_queued) {
        pending = tail;
        tail_queued = true;
      }
      if (pending.empty()) sending = false;
    }
    pollfd p{fd, static_cast<short>(POLLIN | (sending ? POLLOUT : 0)), 0};
    if (::poll(&p, 1, 60000) <= 0) break;
    if (p.revents & (POLLIN | POLLHUP | POLLERR)) {
      char buffer[65536];
      const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      result.reply.append(buffer, static_cast<size_t>(n));
      sending = false;  // the server has answered: it reads no more of this request
      continue;
    }
    if (p.revents & POLLOUT) {
      const ssize_t n = ::send(fd, pending.data(), pending.size(), MSG_NOSIGNAL);
      if (n < 0 && errno != EAGAIN) {
        sending = false;
        continue;
      }
      if (n > 0) {
        pending.erase(0, static_cast<size_t>(n));
        result.sent += static_cast<size_t>(n);
      }
    }
  }
  ::close(fd);
  return result;
}

std::string status_line(const std::string& reply) { return reply.substr(0, reply.find("\r\n")); }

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

TEST(HttpConnection, HeaderSectionIsBounded) {
  TempDir dir;
  std::filesystem::create_directories(dir / "root");
  ApiServer api(dir / "root", dir / "data");
  const std::string start = "GET /api/repos HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(api.port()) + "\r\n";
  const std::string field = "X-Filler: " + std::string(40, 'a') + "\r\n";  // 52 bytes
  const auto fields = [&](size_t count) {
    std::string text;
    for (size_t i = 0; i < count; ++i) text += field;
    return text;
  };
  struct Case {
    std::string label;
    std::string head;
    std::string status;
  };
  const Case cases[] = {
      {"100 fields", start + fields(98) + "Connection: close\r\n\r\n", "HTTP/1.1 200 OK"},
      {"101 fields", start + fields(99) + "Connection: close\r\n\r\n", "HTTP/1.1 431 Request Header Fields Too Large"},
      {"bare LF lines count too", start + std::string(200, '\n') + "\r\n", "HTTP/1.1 431 Request Header Fields Too Large"},
      {"over 64 KiB in long fields",
       start + "X-A: " + std::string(8000, 'a') + "\r\n" + "X-B: " + std::string(8000, 'b') + "\r\n" +
           "X-C: " + std::string(8000, 'c') + "\r\n" + "X-D: " + std::string(8000, 'd') + "\r\n" +
           "X-E: " + std::string(8000, 'e') + "\r\n" + "X-F: " + std::string(8000, 'f') + "\r\n" +
           "X-G: " + std::string(8000, 'g') + "\r\n" + "X-H: " + std::string(8000, 'h') + "\r\n" +
           "X-I: " + std::string(2000, 'i') + "\r\n\r\n",
       "HTTP/1.1 431 Request Header Fields Too Large"},
  };
  for (const Case& c : cases) {
    const Exchange exchange = stream_request(api.port(), c.head, "", 0);
    EXPECT_EQ(status_line(exchange.reply), c.status) << c.label;
  }

  // Header lines without end: the server answers long before 200 MB have been sent, instead of
  // keeping every line it is sent.
  const size_t limit = 200u * 1024 * 1024;
  const Exchange endless = stream_request(api.port(), start, field, limit);
  EXPECT_EQ(status_line(endless.reply), "HTTP/1.1 431 Request Header Fields Too Large");
  EXPECT_LT(endless.sent, limit / 10);
  // The server goes on serving.
  EXPECT_EQ(api.get("/api/repos").status, 200);
}

TEST(HttpConnection, ChunkedBodyMeetsTheSameBoundAsADeclaredLength) {
  TempDir dir;
  std::filesystem::create_directories(dir / "root");
  ApiServer api(dir / "root", dir / "data");
  const std::string head = "POST /api/project-stages HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(api.port()) +
                           "\r\nContent-Type: application/json\r\n";
  const std::string chunked = head + "Transfer-Encoding: chunked\r\n\r\n";
  const auto chunk = [](const std::string& data) {
    char size[32];
    std::snprintf(size, sizeof size, "%zx\r\n", data.size());
    return size + data + "\r\n";
  };
  // A JSON text that is a string: read whole, it is refused by the body rule, not by the bound.
  const auto body_of = [](size_t size) { return std::string(size - 3, ' ') + "\"x\""; };

  Exchange exchange = stream_request(api.port(), chunked + chunk(body_of(MAX_BODY_BYTES)) + "0\r\n\r\n", "", 0);
  EXPECT_EQ(status_line(exchange.reply), "HTTP/1.1 400 Bad Request");
  EXPECT_TRUE(exchange.reply.ends_with("{\"error\":\"请求格式不正确\"}")) << exchange.reply.substr(0, 300);

  exchange = stream_request(api.port(), chunked + chunk(body_of(MAX_BODY_BYTES + 1)) + "0\r\n\r\n", "", 0);
  EXPECT_EQ(status_line(exchange.reply), "HTTP/1.1 413 Payload Too Large");

  // Chunks without end are refused at the bound, as a declared length over it is at once.
  const size_t limit = 200u * 1024 * 1024;
  exchange = stream_request(api.port(), chunked, chunk(std::string(65536, ' ')), limit);
  EXPECT_EQ(status_line(exchange.reply), "HTTP/1.1 413 Payload Too Large");
  EXPECT_LT(exchange.sent, limit / 4);
  exchange = stream_request(api.port(), head + "Content-Length: " + std::to_string(MAX_BODY_BYTES + 1) + "\r\n\r\n",
                            std::string(65536, ' '), limit);
  EXPECT_EQ(status_line(exchange.reply), "HTTP/1.1 413 Payload Too Large");
  EXPECT_LT(exchange.sent, limit / 4);
  EXPECT_EQ(api.get("/api/repos").status, 200);
}
