// No socket of ours is inherited by a program we start: on Windows, none has HANDLE_FLAG_INHERIT.
#include <winsock2.h>
#include <windows.h>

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
    DWORD flags = 0;
    ASSERT_TRUE(::GetHandleInformation(reinterpret_cast<HANDLE>(c.socket.handle()), &flags)) << c.label;
    EXPECT_EQ(flags & HANDLE_FLAG_INHERIT, 0u) << c.label;
  }
}
