// The owner of a loopback connection's other end, asked of the kernel on real sockets.
#include "base/peer_owner.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include "tests/support/other_user.h"

namespace {

// Checks is_same_user on real loopback TCP connections, with the test process as the server. The
// listener supplies the accepted end, which is the one asked about, while the client end comes
// either from this process or from a thread acting as another user. The first must be ours until
// it closes, the second must not be.
class Listener {
 public:
  Listener() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    // The port is still zero here, so bind picks a free one; getsockname writes it back into
    // address, where port_ is read from.
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), size) != 0 || ::listen(fd_, 8) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
      throw std::runtime_error("listen failed");
    }
    port_ = ntohs(address.sin_port);
  }
  ~Listener() { ::close(fd_); }
  int port() const { return port_; }
  int accept() const { return ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC); }

  // A client socket of this process, connected to the listener.
  int connect() const {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port_));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) throw std::runtime_error("connect");
    return fd;
  }

 private:
  int fd_ = -1;
  int port_ = 0;
};

}  // namespace

TEST(PeerOwner, OurOwnClientIsOursUntilItCloses) {
  Listener listener;
  // One thread can connect first and accept afterwards because the kernel completes the handshake
  // into the listen backlog.
  const int client = listener.connect();
  const int accepted = listener.accept();
  std::string failure;
  EXPECT_TRUE(peer_owner::is_same_user(accepted, &failure)) << failure;
  EXPECT_EQ(failure, "");

  // A closed client no longer vouches for anyone, even though its address pair lingers.
  ::close(client);
  EXPECT_FALSE(peer_owner::is_same_user(accepted));
  ::close(accepted);
}

TEST(PeerOwner, AnotherUsersClientIsNotOurs) {
  if (!testing_support::can_act_as_other_user()) {
    GTEST_SKIP() << "not run as root: can't connect as another user (setresuid), so this case is not covered";
  }
  Listener listener;
  std::string reply;
  // The thread uses listener and reply by reference, so it must be joined before either goes out
  // of scope.
  std::thread other([&] { reply = testing_support::exchange_as_other_user(listener.port(), "hello"); });
  const int accepted = listener.accept();
  std::string failure;
  EXPECT_FALSE(peer_owner::is_same_user(accepted, &failure));
  // False alone could also mean a failed lookup; the empty text tells the two apart.
  EXPECT_EQ(failure, "") << "the kernel could not be asked";
  ::close(accepted);
  other.join();
}
