// No socket of ours is inherited by a program we start: on POSIX, every one is close-on-exec.
#include <fcntl.h>
#include <gtest/gtest.h>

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
