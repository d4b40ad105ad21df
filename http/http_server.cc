#include "http/http_server.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <vector>

#include "base/unique_fd.h"
#include "http/exchange.h"
#include "http/http_connection.h"
#include "http/session_secret.h"

namespace {

// Connections served at once, each on a thread of its own; more wait, their heads read, until a
// request ends.
constexpr size_t MAX_CONNECTION_THREADS = 256;

// The whole answer to a connection that can't be given a thread, made before it is needed.
const std::string BUSY_REPLY = closing_reply(503, "application/json", R"({"error": "服务繁忙，请稍后重试"})");

void set_timeout(int sock, int option, time_t seconds) {
  timeval tv{};
  tv.tv_sec = static_cast<long>(seconds);
  ::setsockopt(sock, SOL_SOCKET, option, &tv, sizeof tv);
}

// A listening socket on host:port, close-on-exec from the moment it exists. Address reuse lets a
// quick restart bind again; port reuse is not set, so no second process can share our port.
unique_fd listen_on(const std::string& host, int port, int& bound_port) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
  addrinfo* found = nullptr;
  if (::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0) {
    errno = EADDRNOTAVAIL;
    return unique_fd();
  }
  int failure = EADDRNOTAVAIL;
  unique_fd listening;
  for (const addrinfo* at = found; at != nullptr && !listening; at = at->ai_next) {
    unique_fd sock(::socket(at->ai_family, at->ai_socktype | SOCK_CLOEXEC, at->ai_protocol));
    if (!sock) {
      failure = errno;
      continue;
    }
    int yes = 1;
    ::setsockopt(sock.get(), SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    // A short backlog makes simultaneous connects stall on SYN retries.
    if (::bind(sock.get(), at->ai_addr, at->ai_addrlen) != 0 || ::listen(sock.get(), 128) != 0) {
      failure = errno;
      continue;
    }
    listening = std::move(sock);
  }
  ::freeaddrinfo(found);
  if (!listening) {
    errno = failure;
    return listening;
  }
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  ::getsockname(listening.get(), reinterpret_cast<sockaddr*>(&address), &length);
  bound_port = address.ss_family == AF_INET6 ? ntohs(reinterpret_cast<const sockaddr_in6&>(address).sin6_port)
                                             : ntohs(reinterpret_cast<const sockaddr_in&>(address).sin_port);
  return listening;
}

}  // namespace

class HttpServer::Impl {
 public:
  explicit Impl(const RouteTable& routes) : routes_(routes), secret_(make_session_secret()) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) throw std::system_error(errno, std::generic_category(), "pipe2");
    wake_read_.reset(fds[0]);
    wake_write_.reset(fds[1]);
  }

  ~Impl() {
    stop();
    std::map<uint64_t, std::thread> workers;
    {
      std::lock_guard lock(mutex_);
      workers.swap(workers_);
    }
    for (auto& [id, thread] : workers) thread.join();
  }

  int bind(const std::string& host, int port) {
    int bound = -1;
    unique_fd listening = listen_on(host, port, bound);
    if (!listening) {
      throw std::runtime_error("无法在 " + host + ":" + std::to_string(port) + " 上监听：" + std::strerror(errno));
    }
    std::lock_guard lock(mutex_);
    listening_ = std::move(listening);
    return bound;
  }

  void stop() {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    wake();
    // Wakes the accept; the serving loop closes the socket itself.
    if (listening_) ::shutdown(listening_.get(), SHUT_RDWR);
  }

  // Accepts and watches connections until stop(), also when that came first. Connections waiting
  // for a request head are watched here, all on this one thread, so that however many clients send
  // their heads slowly, a whole request is handed to a thread of its own at once. Every request is
  // served on such a thread: a slow git call (up to 30 s) must never hold up other requests, as a
  // fixed pool would.
  void serve() {
    const int listening = listening_.get();
    if (listening >= 0) ::fcntl(listening, F_SETFL, ::fcntl(listening, F_GETFL) | O_NONBLOCK);
    std::vector<std::unique_ptr<Connection>> waiting;
    std::deque<std::unique_ptr<Connection>> ready;
    std::vector<pollfd> polled;
    while (!stopping_ && listening >= 0) {
      join_finished();
      while (!ready.empty() && running() < MAX_CONNECTION_THREADS) {
        start_serving(std::move(ready.front()));
        ready.pop_front();
      }
      polled.assign({pollfd{listening, POLLIN, 0}, pollfd{wake_read_.get(), POLLIN, 0}});
      auto next_deadline = Connection::Clock::now() + std::chrono::seconds(1);
      for (const auto& connection : waiting) {
        polled.push_back(pollfd{connection->fd(), POLLIN, 0});
        next_deadline = std::min(next_deadline, connection->wait_deadline());
      }
      const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(next_deadline - Connection::Clock::now());
      if (::poll(polled.data(), polled.size(), static_cast<int>(std::max<long>(wait.count(), 0) + 1)) < 0 &&
          errno != EINTR) {
        break;
      }
      if (stopping_) break;

      // Connections whose head arrived in full move on; those that closed or ran out of time end.
      const auto now = Connection::Clock::now();
      std::vector<std::unique_ptr<Connection>> still_waiting;
      for (size_t i = 0; i < waiting.size(); ++i) {
        std::unique_ptr<Connection>& connection = waiting[i];
        if (polled[i + 2].revents != 0 && !connection->receive_available()) continue;
        if (connection->head_ready()) {
          ready.push_back(std::move(connection));
        } else if (now < connection->wait_deadline()) {
          still_waiting.push_back(std::move(connection));
        }
      }
      waiting = std::move(still_waiting);

      if (polled[1].revents != 0) {
        for (std::unique_ptr<Connection>& connection : take_returned()) {
          connection->start_waiting(settings_);
          if (connection->head_ready()) {
            ready.push_back(std::move(connection));
          } else {
            waiting.push_back(std::move(connection));
          }
        }
      }
      if (polled[0].revents != 0 && !accept_waiting(waiting)) break;
    }
    // Connections kept alive end once the listening socket is gone; those being served are shut
    // down, so their threads end as soon as their handlers return.
    std::lock_guard lock(mutex_);
    stopping_ = true;
    listening_.reset();
    returned_.clear();
    for (const int fd : serving_) ::shutdown(fd, SHUT_RDWR);
  }

  const std::string& secret() const { return secret_; }

 private:
  void wake() { [[maybe_unused]] const ssize_t n = ::write(wake_write_.get(), "x", 1); }

  size_t running() {
    std::lock_guard lock(mutex_);
    return workers_.size();
  }

  // Takes every connection the listen queue holds. False when the listening socket was shut down.
  bool accept_waiting(std::vector<std::unique_ptr<Connection>>& waiting) {
    for (;;) {
      // Accepted close-on-exec: a program started meanwhile (git, a hook) must not hold it open.
      const int sock = ::accept4(listening_.get(), nullptr, nullptr, SOCK_CLOEXEC);
      if (sock < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK) return true;
        if (errno == EINTR || errno == ECONNABORTED || errno == EPROTO) continue;
        if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
          return true;
        }
        return false;
      }
      auto connection = std::make_unique<Connection>(sock);
      // Whose the connection is, before anything of it is read.
      if (!admit_connection(sock)) continue;
      // A stalled client can't hold its thread for ever.
      set_timeout(sock, SO_RCVTIMEO, settings_.read_timeout_seconds);
      set_timeout(sock, SO_SNDTIMEO, settings_.write_timeout_seconds);
      // A streamed reply leaves in many writes; on a kept-alive connection each would wait for the
      // client's delayed acknowledgement of the one before (about 40 ms).
      int yes = 1;
      ::setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
      connection->start_waiting(settings_);
      waiting.push_back(std::move(connection));
    }
  }

  // Serves the connection's buffered requests on a thread of its own, which hands the connection
  // back while it is kept alive.
  void start_serving(std::unique_ptr<Connection> connection) {
    std::lock_guard lock(mutex_);
    const uint64_t id = next_worker_++;
    const int fd = connection->fd();
    // Held here too, so that a thread that can't be started leaves the connection to answer.
    auto held = std::make_shared<std::unique_ptr<Connection>>(std::move(connection));
    try {
      workers_.emplace(id, std::thread([this, id, held] { serve_connection(id, std::move(*held)); }));
      serving_.insert(fd);
    } catch (const std::system_error&) {
      // No thread to be had (a process or task limit): this connection is refused, the service
      // goes on.
      if (*held) send_closing_reply(fd, BUSY_REPLY);
    }
  }

  void serve_connection(uint64_t id, std::unique_ptr<Connection> connection) {
    bool keep = false;
    try {
      keep = serve_buffered_requests(*connection, settings_, ServedRoutes{routes_, secret_});
    } catch (const std::exception&) {
      // Out of memory for a request, say: that connection ends, the service goes on.
    }
    std::lock_guard lock(mutex_);
    // Out of the set before the descriptor is closed, so a stop never shuts a reused number.
    serving_.erase(connection->fd());
    if (keep && !stopping_) {
      returned_.push_back(std::move(connection));
    } else {
      connection.reset();
    }
    finished_.push_back(id);
    wake();
  }

  // The threads that have ended, joined; a connection each kept alive waits again on this thread.
  void join_finished() {
    std::vector<std::thread> ended;
    {
      std::lock_guard lock(mutex_);
      for (const uint64_t id : finished_) {
        auto it = workers_.find(id);
        ended.push_back(std::move(it->second));
        workers_.erase(it);
      }
      finished_.clear();
    }
    for (std::thread& thread : ended) thread.join();
  }

  std::vector<std::unique_ptr<Connection>> take_returned() {
    char drain[256];
    while (::read(wake_read_.get(), drain, sizeof drain) > 0) {
    }
    join_finished();
    std::lock_guard lock(mutex_);
    return std::exchange(returned_, {});
  }

  const RouteTable& routes_;
  const std::string secret_;
  const ConnectionSettings settings_;
  std::atomic<bool> stopping_{false};
  unique_fd wake_read_;
  unique_fd wake_write_;

  std::mutex mutex_;  // guards everything below
  unique_fd listening_;
  uint64_t next_worker_ = 0;
  std::map<uint64_t, std::thread> workers_;
  std::vector<uint64_t> finished_;
  std::set<int> serving_;  // sockets being served, shut down by a stop
  std::vector<std::unique_ptr<Connection>> returned_;  // kept alive, back to wait for a head
};

HttpServer::HttpServer(const RouteTable& routes) : impl_(std::make_unique<Impl>(routes)) {}

HttpServer::~HttpServer() = default;

int HttpServer::bind(const std::string& host, int port) { return impl_->bind(host, port); }

void HttpServer::serve() { impl_->serve(); }

void HttpServer::stop() { impl_->stop(); }

const std::string& HttpServer::session_secret() const { return impl_->secret(); }
