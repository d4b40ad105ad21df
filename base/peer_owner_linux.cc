// Linux: the kernel's socket diagnostics (NETLINK_SOCK_DIAG) look up one TCP socket by its exact
// address pair and report the user that created it. The socket looked up is the client's end:
// its local address is our peer's, its remote address ours.
#include "base/peer_owner.h"

#include <arpa/inet.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace peer_owner {
namespace {

struct Endpoint {
  int family = AF_UNSPEC;
  __be32 address[4] = {0, 0, 0, 0};
  __be16 port = 0;
};

// An IPv4 peer of an IPv6 socket shows as ::ffff:a.b.c.d; its socket is an IPv4 one.
bool read_endpoint(const sockaddr_storage& storage, Endpoint& endpoint) {
  if (storage.ss_family == AF_INET) {
    const auto& v4 = reinterpret_cast<const sockaddr_in&>(storage);
    endpoint.family = AF_INET;
    endpoint.address[0] = v4.sin_addr.s_addr;
    endpoint.port = v4.sin_port;
    return true;
  }
  if (storage.ss_family == AF_INET6) {
    const auto& v6 = reinterpret_cast<const sockaddr_in6&>(storage);
    endpoint.port = v6.sin6_port;
    if (IN6_IS_ADDR_V4MAPPED(&v6.sin6_addr)) {
      endpoint.family = AF_INET;
      std::memcpy(&endpoint.address[0], &v6.sin6_addr.s6_addr[12], 4);
    } else {
      endpoint.family = AF_INET6;
      std::memcpy(endpoint.address, &v6.sin6_addr, 16);
    }
    return true;
  }
  return false;
}

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

bool fail(std::string* failure, const std::string& what, int error) {
  if (failure) *failure = what + ": " + std::strerror(error);
  return false;
}

}  // namespace

bool is_same_user(int socket_fd, std::string* failure) {
  sockaddr_storage ours{}, theirs{};
  socklen_t ours_size = sizeof ours, theirs_size = sizeof theirs;
  if (::getsockname(socket_fd, reinterpret_cast<sockaddr*>(&ours), &ours_size) != 0) {
    return fail(failure, "getsockname", errno);
  }
  // A peer that has already gone has no owner left to ask about.
  if (::getpeername(socket_fd, reinterpret_cast<sockaddr*>(&theirs), &theirs_size) != 0) return false;
  Endpoint local, peer;
  if (!read_endpoint(ours, local) || !read_endpoint(theirs, peer) || local.family != peer.family) return false;

  struct {
    nlmsghdr header;
    inet_diag_req_v2 body;
  } request{};
  request.header.nlmsg_len = sizeof request;
  request.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  request.header.nlmsg_flags = NLM_F_REQUEST;  // one exact socket, not a dump
  request.header.nlmsg_seq = 1;
  request.body.sdiag_family = static_cast<__u8>(peer.family);
  request.body.sdiag_protocol = IPPROTO_TCP;
  request.body.idiag_states = ~0U;
  request.body.id.idiag_sport = peer.port;
  request.body.id.idiag_dport = local.port;
  std::memcpy(request.body.id.idiag_src, peer.address, sizeof peer.address);
  std::memcpy(request.body.id.idiag_dst, local.address, sizeof local.address);
  request.body.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
  request.body.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;

  const Fd diag(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG));
  if (diag.get() < 0) return fail(failure, "socket(NETLINK_SOCK_DIAG)", errno);
  // The kernel answers at once; the bound only guards against a kernel that never does.
  const timeval one_second{1, 0};
  ::setsockopt(diag.get(), SOL_SOCKET, SO_RCVTIMEO, &one_second, sizeof one_second);
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  if (::sendto(diag.get(), &request, sizeof request, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) < 0) {
    return fail(failure, "sendto(NETLINK_SOCK_DIAG)", errno);
  }

  alignas(nlmsghdr) char buffer[8192];
  ssize_t received;
  do {
    received = ::recv(diag.get(), buffer, sizeof buffer, 0);
  } while (received < 0 && errno == EINTR);
  if (received < 0) return fail(failure, "recv(NETLINK_SOCK_DIAG)", errno);

  int remaining = static_cast<int>(received);
  for (auto* message = reinterpret_cast<nlmsghdr*>(buffer); NLMSG_OK(message, remaining);
       message = NLMSG_NEXT(message, remaining)) {
    if (message->nlmsg_type == NLMSG_ERROR) {
      const auto* error = static_cast<const nlmsgerr*>(NLMSG_DATA(message));
      // ENOENT: no such socket (the peer closed meanwhile); anything else means we could not ask.
      if (error->error == -ENOENT) return false;
      return fail(failure, "NETLINK_SOCK_DIAG", -error->error);
    }
    if (message->nlmsg_type != SOCK_DIAG_BY_FAMILY) continue;
    const auto* found = static_cast<const inet_diag_msg*>(NLMSG_DATA(message));
    if (found->id.idiag_sport != peer.port || found->id.idiag_dport != local.port) continue;
    // A socket no process holds any more (closed, lingering in FIN-WAIT or TIME-WAIT) has no
    // inode and, in its time-wait form, reports user 0: it can't vouch for anyone.
    if (found->idiag_inode == 0) return false;
    return found->idiag_uid == ::geteuid();
  }
  return false;
}

}  // namespace peer_owner
