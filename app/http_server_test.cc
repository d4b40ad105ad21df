// The loopback server itself: its sockets are never inherited, and a stop is never lost.
#include "http/http_server.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <future>

#include "app/api_test_support.h"
#include "tests/support/temp_dir.h"

namespace {

// The descriptors of this process that are sockets bound to 127.0.0.1:`port`: the server's
// listening socket and the connections it accepted (a client's own end has another local port).
std::vector<int> server_sockets(int port) {
  std::vector<int> found;
  DIR* folder = ::opendir("/proc/self/fd");
  while (dirent* entry = ::readdir(folder)) {
    const int fd = std::atoi(entry->d_name);
    struct stat st{};
    if (entry->d_name[0] == '.' || ::fstat(fd, &st) != 0 || !S_ISSOCK(st.st_mode)) continue;
    sockaddr_in address{};
    socklen_t length = sizeof address;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0 && address.sin_family == AF_INET &&
        ntohs(address.sin_port) == port) {
      found.push_back(fd);
    }
  }
  ::closedir(folder);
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
                              "\r\nConnection: keep-alive\r\n\r\n";
  ASSERT_EQ(::write(client, request.data(), request.size()), static_cast<ssize_t>(request.size()));
  char reply[64] = {};
  ASSERT_GT(::read(client, reply, sizeof reply - 1), 0);  // answered, so accepted; kept alive
  EXPECT_EQ(std::string(reply).substr(0, 12), "HTTP/1.1 200");

  const std::vector<int> sockets = server_sockets(api.port());
  EXPECT_GE(sockets.size(), 2u);  // listening and accepted
  for (const int fd : sockets) EXPECT_TRUE(::fcntl(fd, F_GETFD) & FD_CLOEXEC) << "descriptor " << fd;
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
