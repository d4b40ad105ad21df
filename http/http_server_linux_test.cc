// The loopback server's sockets are never inherited, as Linux shows in /proc.
#include <fcntl.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "http/http_server.h"
#include "tests/support/raw_http_client.h"
#include "tests/support/test_http_server.h"

namespace {

// The descriptors of this process that are sockets bound to 127.0.0.1:`port`: the server's
// listening socket and the connections it accepted (a client's own end has another local port).
// Read from /proc alone: touching every descriptor would race with connection threads that
// close theirs meanwhile (an earlier readiness probe, say), and could meet a reused number.
std::set<std::string> socket_inodes_on_port(int port) {
  std::set<std::string> inodes;
  std::ifstream table("/proc/net/tcp");
  std::string line;
  std::getline(table, line);  // the column names
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
    fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
    const std::size_t colon = local.find(':');
    if (colon != std::string::npos && std::stoi(local.substr(colon + 1), nullptr, 16) == port) inodes.insert(inode);
  }
  return inodes;
}

struct OpenSocket {
  int fd;
  bool close_on_exec;
};

std::vector<OpenSocket> server_sockets(int port) {
  const std::set<std::string> inodes = socket_inodes_on_port(port);
  std::vector<OpenSocket> found;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code error;
    const std::string target = std::filesystem::read_symlink(entry.path(), error).string();
    if (error || !target.starts_with("socket:[") || !inodes.contains(target.substr(8, target.size() - 9))) continue;
    const std::string fd = entry.path().filename().string();
    std::ifstream info("/proc/self/fdinfo/" + fd);
    std::string name, value;
    long flags = -1;
    while (info >> name >> value) {
      if (name == "flags:") flags = std::stol(value, nullptr, 8);
    }
    found.push_back({std::stoi(fd), flags >= 0 && (flags & O_CLOEXEC) != 0});
  }
  return found;
}

}  // namespace

// A program started while a connection is open (git, a hook, the browser) must not hold it open.
TEST(HttpServer, ListeningAndAcceptedSocketsAreCloseOnExec) {
  RouteTable routes;
  routes.add("GET", "/x", "x", [](const HttpRequest&) { return HttpReply::json(Json::object()); });
  testing_support::TestHttpServer server(routes);

  testing_support::RawHttpConnection client(server.port());
  ASSERT_TRUE(client.connected());
  ASSERT_TRUE(client.send("GET /x HTTP/1.1\r\n" + server.host_and_cookie() + "Connection: keep-alive\r\n\r\n"));
  // Answered, so accepted; kept alive.
  EXPECT_EQ(testing_support::status_line(client.read_until("{}")), "HTTP/1.1 200 OK");

  const std::vector<OpenSocket> sockets = server_sockets(server.port());
  EXPECT_GE(sockets.size(), 2u);  // listening and accepted
  for (const OpenSocket& socket : sockets) EXPECT_TRUE(socket.close_on_exec) << "descriptor " << socket.fd;
}

