// Linux's socket tables as this kernel writes them, for real connections: the reader must find
// the user of a client's end in /proc/net/tcp exactly as the kernel prints it.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include "base/linux_socket_table.h"
#include "tests/support/other_user.h"

namespace {

// Reads to the end of the stream rather than by file size, since files under /proc report a size
// of 0.
std::string read_file(const char* path) {
  std::ifstream file(path);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

// sin_addr already holds network order and is copied as is; the port must be turned into a plain
// number.
linux_socket_table::Endpoint endpoint_of(const sockaddr_in& address) {
  linux_socket_table::Endpoint endpoint;
  endpoint.address_size = 4;
  std::memcpy(endpoint.address, &address.sin_addr, 4);
  endpoint.port = ntohs(address.sin_port);
  return endpoint;
}

// The accepted connection's two ends: the client's (its peer) and ours.
struct Ends {
  linux_socket_table::Endpoint client, server;
};
// Seen from the accepting side, the peer is the client. The ends are copies, so they stay usable
// for lookups after a socket is closed.
Ends ends_of(int accepted) {
  sockaddr_in ours{}, theirs{};
  socklen_t size = sizeof ours;
  EXPECT_EQ(::getsockname(accepted, reinterpret_cast<sockaddr*>(&ours), &size), 0);
  // getsockname wrote the length it used into size, so it is set again for the next call.
  size = sizeof theirs;
  EXPECT_EQ(::getpeername(accepted, reinterpret_cast<sockaddr*>(&theirs), &size), 0);
  return {endpoint_of(theirs), endpoint_of(ours)};
}

// A loopback listener on a port the kernel picks: address_ starts with port 0, and getsockname
// writes the real one back for port() and connect() to use. The destructor closes only the
// listening socket; descriptors from accept() and connect() belong to the caller.
class Listener {
 public:
  Listener() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    address_.sin_family = AF_INET;
    address_.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address_;
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&address_), size) != 0 || ::listen(fd_, 8) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address_), &size) != 0) {
      throw std::runtime_error("listen failed");
    }
  }
  ~Listener() { ::close(fd_); }
  int port() const { return ntohs(address_.sin_port); }
  int accept() const { return ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC); }
  // The kernel completes the handshake through the listen backlog, so one thread can connect first
  // and accept afterwards.
  int connect() const {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address_), sizeof address_) != 0) {
      throw std::runtime_error("connect failed");
    }
    return fd;
  }

 private:
  int fd_ = -1;
  sockaddr_in address_{};
};

TEST(LinuxSocketTableOfThisKernel, NamesOurUserForOurClientUntilItCloses) {
  Listener listener;
  const int client = listener.connect();
  const int accepted = listener.accept();
  const Ends ends = ends_of(accepted);
  // The client's row has the client as local end and the server as remote end, hence this argument
  // order.
  EXPECT_EQ(linux_socket_table::established_socket_uid(read_file("/proc/net/tcp"), ends.client, ends.server),
            ::geteuid());
  // The server's end is a row of its own, the pair the other way round.
  EXPECT_EQ(linux_socket_table::established_socket_uid(read_file("/proc/net/tcp"), ends.server, ends.client),
            ::geteuid());
  EXPECT_EQ(linux_socket_table::effective_uid(read_file("/proc/self/status")), ::geteuid());

  ::close(client);
  // The accepted socket is still open, but the client's end has left the established state, so its
  // row no longer names a user.
  EXPECT_EQ(linux_socket_table::established_socket_uid(read_file("/proc/net/tcp"), ends.client, ends.server),
            std::nullopt);
  ::close(accepted);
}

// Shows that the user comes from the socket's row and not from the process that reads the table.
TEST(LinuxSocketTableOfThisKernel, NamesAnotherUserForTheirClient) {
  if (!testing_support::can_act_as_other_user()) {
    GTEST_SKIP() << "not run as root: can't connect as another user (setresuid), so this case is not covered";
  }
  Listener listener;
  std::string reply;
  // The other user connects from a second thread because accept() blocks this one until a
  // connection arrives.
  std::thread other([&] { reply = testing_support::exchange_as_other_user(listener.port(), "hello"); });
  const int accepted = listener.accept();
  const Ends ends = ends_of(accepted);
  const auto uid = linux_socket_table::established_socket_uid(read_file("/proc/net/tcp"), ends.client, ends.server);
  ASSERT_TRUE(uid.has_value());
  // It is enough that the user differs from ours; which id it is isn't checked here.
  EXPECT_NE(*uid, ::geteuid());
  ::close(accepted);
  other.join();
}

}  // namespace
