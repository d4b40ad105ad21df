// The loopback server itself: its sockets are never inherited, and a stop is never lost.
#include "http/http_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "app/api_test_support.h"
#include "tests/support/temp_dir.h"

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
  testing_support::TempDir dir;
  std::filesystem::create_directories(dir / "root");
  ApiServer api(dir / "root", dir / "data");

  const int client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(api.port()));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  const std::string request = "GET /api/project-stages HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(api.port()) +
                              "\r\n" + api.cookie_line() + "Connection: keep-alive\r\n\r\n";
  ASSERT_EQ(::write(client, request.data(), request.size()), static_cast<ssize_t>(request.size()));
  char reply[64] = {};
  ASSERT_GT(::read(client, reply, sizeof reply - 1), 0);  // answered, so accepted; kept alive
  EXPECT_EQ(std::string(reply).substr(0, 12), "HTTP/1.1 200");

  const std::vector<OpenSocket> sockets = server_sockets(api.port());
  EXPECT_GE(sockets.size(), 2u);  // listening and accepted
  for (const OpenSocket& socket : sockets) EXPECT_TRUE(socket.close_on_exec) << "descriptor " << socket.fd;
  ::close(client);
}

TEST(HttpServer, StopBeforeServingStartedStillEndsServing) {
  const RouteTable routes;
  HttpServer server(routes);
  server.bind("127.0.0.1", 0);
  server.stop();
  auto serving = std::async(std::launch::async, [&server] { server.serve(); });
  // A lost stop would serve for ever; the bound only keeps a failure from hanging the run.
  ASSERT_EQ(serving.wait_for(std::chrono::seconds(60)), std::future_status::ready);
}
