// What POSIX alone shows of our sockets: none is inherited by a program we start (each is
// close-on-exec), and no other socket can share the server's port.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "base/socket.h"

TEST(Sockets, NoneIsInheritedByAProgramWeStart) {
  std::string failure;
  int port = 0;
  const sockets::Socket listening = sockets::listen_on("127.0.0.1", 0, port, failure);
  const sockets::Socket client = sockets::connect_loopback(port);
  ASSERT_NE(sockets::wait_ready(listening, sockets::READABLE, std::chrono::seconds(60)), 0u);
  const sockets::Socket accepted = sockets::accept_waiting(listening).socket;
  const struct {
    const char* label;
    const sockets::Socket& socket;
  } cases[] = {{"listening", listening}, {"connecting", client}, {"accepted", accepted}};
  for (const auto& c : cases) {
    ASSERT_TRUE(c.socket) << c.label;
    EXPECT_NE(::fcntl(static_cast<int>(c.socket.handle()), F_GETFD) & FD_CLOEXEC, 0) << c.label;
  }
}

// Another program of the user's, asking for every way of sharing a port there is, still can't
// bind ours: requests meant for us would go to it.
TEST(Sockets, NoOtherSocketCanShareTheListeningPort) {
  std::string failure;
  int port = 0;
  const sockets::Socket listening = sockets::listen_on("127.0.0.1", 0, port, failure);
  ASSERT_TRUE(listening) << failure;
  const int other = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(other, 0);
  int yes = 1;
  ::setsockopt(other, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  ::setsockopt(other, SOL_SOCKET, SO_REUSEPORT, &yes, sizeof yes);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_NE(::bind(other, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ::close(other);
}
