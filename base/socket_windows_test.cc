// What Windows alone shows of our sockets: none is inherited by a program we start (none has
// HANDLE_FLAG_INHERIT), and no other socket can share the server's port.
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

// Without SO_EXCLUSIVEADDRUSE on ours, Windows lets a socket that asks for SO_REUSEADDR bind the
// same port, and requests meant for us could go to it.
TEST(Sockets, NoOtherSocketCanShareTheListeningPort) {
  std::string failure;
  int port = 0;
  const sockets::Socket listening = sockets::listen_on("127.0.0.1", 0, port, failure);
  ASSERT_TRUE(listening) << failure;
  const SOCKET other = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  ASSERT_NE(other, INVALID_SOCKET);
  BOOL yes = TRUE;
  ::setsockopt(other, SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const char*>(&yes), sizeof yes);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<u_short>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_NE(::bind(other, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ::closesocket(other);
}
