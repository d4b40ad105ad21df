/*
 * Forks a child that gives up root, talks to a loopback port as another user and passes the reply
 * back through a pipe. The parent reads the pipe to its end, then collects the child's exit code,
 * which tells a failed setup from an empty reply.
 */
#include "tests/support/other_user.h"

#include <arpa/inet.h>
#include <grp.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

namespace testing_support {

bool can_act_as_other_user() { return ::geteuid() == 0; }

std::string exchange_as_other_user(int port, const std::string& request) {
  // Looked up before the fork, because getpwnam may allocate or take locks. 65534 stands in when
  // there is no such account.
  const passwd* nobody = ::getpwnam("nobody");
  const uid_t uid = nobody ? nobody->pw_uid : 65534;
  const gid_t gid = nobody ? nobody->pw_gid : 65534;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);

  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) throw std::runtime_error("pipe failed");
  const pid_t child = ::fork();
  if (child < 0) throw std::runtime_error("fork failed");
  if (child == 0) {
    // The test process has threads: from here on only async-signal-safe calls, no allocation.
    ::close(pipe_fds[0]);
    // Groups go first and the user last: once the user id is dropped, the process may no longer
    // change its groups.
    if (::setgroups(0, nullptr) != 0 || ::setresgid(gid, gid, gid) != 0 || ::setresuid(uid, uid, uid) != 0) {
      ::_exit(2);
    }
    const int sock = ::socket(AF_INET, SOCK_STREAM, 0);
    if (sock < 0 || ::connect(sock, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) ::_exit(3);
    size_t sent = 0;
    while (sent < request.size()) {
      const ssize_t n = ::send(sock, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
      // A failed send still goes on to the reading, since the server may have answered before
      // closing.
      if (n <= 0) break;
      sent += static_cast<size_t>(n);
    }
    char buffer[4096];
    while (true) {
      const ssize_t n = ::recv(sock, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      if (::write(pipe_fds[1], buffer, static_cast<size_t>(n)) != n) break;
    }
    ::_exit(0);
  }
  ::close(pipe_fds[1]);
  std::string reply;
  char buffer[4096];
  // Ends when the child exits, because the parent has closed its own copy of the write end;
  // otherwise read would wait forever.
  while (true) {
    const ssize_t n = ::read(pipe_fds[0], buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    reply.append(buffer, static_cast<size_t>(n));
  }
  ::close(pipe_fds[0]);
  // Waited for only after the pipe is drained: a child blocked on a full pipe would never exit.
  int status = 0;
  ::waitpid(child, &status, 0);
  // Exit 2 means the user could not be changed, 3 that the connection failed. A reset after
  // connecting still exits with 0 and gives an empty reply.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    throw std::runtime_error("the other user's client failed (exit " + std::to_string(WEXITSTATUS(status)) + ")");
  }
  return reply;
}

}  // namespace testing_support
