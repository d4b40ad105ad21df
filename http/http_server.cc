#include "http/http_server.h"

#include <fcntl.h>
#include <httplib.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <chrono>
#include <deque>
#include <vector>
#include <mutex>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "http/frame.h"
#include "http/http_connection.h"
#include "http/session_secret.h"
#include "base/log.h"
#include "base/memory.h"
#include "base/text.h"
#include "base/unique_fd.h"

namespace {

constexpr logging::Logger LOG{"app"};

// Connections served at once, each on a thread of its own; more wait to be accepted.
constexpr int MAX_CONNECTION_THREADS = 256;

// The whole answer to a connection that can't be given a thread, made before it is needed.
const std::string BUSY_BODY = R"({"error": "服务繁忙，请稍后重试"})";
const std::string BUSY_REPLY = "HTTP/1.1 503 Service Unavailable\r\nContent-Type: application/json\r\nContent-Length: " +
                               std::to_string(BUSY_BODY.size()) + "\r\nConnection: close\r\n\r\n" + BUSY_BODY;

class LoopbackServer : public httplib::Server {
 public:
  LoopbackServer() {
    // The listening socket is close-on-exec from the moment it exists. The library's default
    // options also set SO_REUSEPORT, which would let a second process bind our port and take
    // some of our connections; address reuse alone is enough for quick restarts.
    set_socket_options([](socket_t sock) {
      ::fcntl(sock, F_SETFD, FD_CLOEXEC);
      int yes = 1;
      ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    });
  }

  ~LoopbackServer() override { close_listening_socket(); }

  // The library's listen backlog of 5 makes simultaneous connects stall on SYN retries.
  int bind_with_backlog(const std::string& host, int port) {
    const int bound = port == 0 ? bind_to_any_port(host) : (bind_to_port(host, port) ? port : -1);
    if (bound >= 0) ::listen(svr_sock_, 128);
    return bound;
  }

  // Accepts and watches connections until stop_serving(), also when that came first. Connections
  // waiting for a request head are watched here, all on this one thread, so that however many
  // clients send their heads slowly, a whole request is handed to a thread of its own at once.
  // Every request is served on such a thread: a slow git call (up to 30 s) must never hold up
  // other requests, as a fixed pool would. The library's own accept loop would leave accepted
  // sockets inheritable by every program started meanwhile; ours accepts with close-on-exec.
  void serve_connections() {
    const int flags = ::fcntl(svr_sock_, F_GETFL);
    ::fcntl(svr_sock_, F_SETFL, flags | O_NONBLOCK);
    std::vector<std::unique_ptr<Connection>> waiting;
    std::deque<std::unique_ptr<Connection>> ready;
    std::vector<pollfd> polled;
    while (!stopping_) {
      // A burst beyond the bound waits, its heads read, until a request ends.
      while (!ready.empty() && active_->load() < MAX_CONNECTION_THREADS) {
        start_serving(std::move(ready.front()));
        ready.pop_front();
      }
      polled.assign({pollfd{svr_sock_, POLLIN, 0}, pollfd{handoff_->wake_read.get(), POLLIN, 0}});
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
        for (std::unique_ptr<Connection>& connection : handoff_->take_returned()) {
          connection->start_waiting(settings());
          if (connection->head_ready()) {
            ready.push_back(std::move(connection));
          } else {
            waiting.push_back(std::move(connection));
          }
        }
      }
      if (polled[0].revents != 0 && !accept_waiting(waiting)) break;
    }
    handoff_->close();
    // Connections kept alive end once the listening socket is gone.
    close_listening_socket();
  }

  void stop_serving() {
    std::lock_guard lock(socket_mutex_);
    stopping_ = true;
    handoff_->wake();
    // Wakes the accept; the serving loop closes the socket itself.
    if (svr_sock_ != INVALID_SOCKET) ::shutdown(svr_sock_, SHUT_RDWR);
  }

  int active_connections() const { return active_->load(); }

 private:
  // Connections that serving threads hand back to the watching thread between requests. Shared
  // with those threads, which may outlive the server's loop.
  struct Handoff {
    Handoff() {
      int fds[2];
      if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) throw std::system_error(errno, std::generic_category(), "pipe2");
      wake_read.reset(fds[0]);
      wake_write.reset(fds[1]);
    }
    void wake() { [[maybe_unused]] const ssize_t n = ::write(wake_write.get(), "x", 1); }
    // False once the loop has ended: the connection is then closed by its owner.
    bool give_back(std::unique_ptr<Connection>& connection) {
      std::lock_guard lock(mutex);
      if (closed) return false;
      returned.push_back(std::move(connection));
      wake();
      return true;
    }
    std::vector<std::unique_ptr<Connection>> take_returned() {
      char drain[256];
      while (::read(wake_read.get(), drain, sizeof drain) > 0) {
      }
      std::lock_guard lock(mutex);
      return std::exchange(returned, {});
    }
    void close() {
      std::lock_guard lock(mutex);
      closed = true;
      returned.clear();
    }

    unique_fd wake_read;
    unique_fd wake_write;
    std::mutex mutex;
    std::vector<std::unique_ptr<Connection>> returned;
    bool closed = false;
  };

  ConnectionSettings settings() const {
    ConnectionSettings settings;
    settings.keep_alive_max_count = keep_alive_max_count_;
    settings.keep_alive_timeout_seconds = keep_alive_timeout_sec_;
    settings.read_timeout_seconds = read_timeout_sec_;
    settings.write_timeout_seconds = write_timeout_sec_;
    return settings;
  }

  // Takes every connection the listen queue holds. False when the listening socket was shut down.
  bool accept_waiting(std::vector<std::unique_ptr<Connection>>& waiting) {
    for (;;) {
      const int sock = ::accept4(svr_sock_, nullptr, nullptr, SOCK_CLOEXEC);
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
      // As the library's own loop does: a stalled client can't hold its thread for ever.
      set_timeout(sock, SO_RCVTIMEO, read_timeout_sec_, read_timeout_usec_);
      set_timeout(sock, SO_SNDTIMEO, write_timeout_sec_, write_timeout_usec_);
      // A reply leaves as headers and body in two writes; on a kept-alive connection the second
      // would wait for the client's delayed acknowledgement of the first (about 40 ms).
      int yes = 1;
      ::setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
      connection->start_waiting(settings());
      waiting.push_back(std::move(connection));
    }
  }

  // Serves the connection's buffered requests on a thread of its own, which hands the connection
  // back while it is kept alive.
  void start_serving(std::unique_ptr<Connection> connection) {
    active_->fetch_add(1);
    auto shared = std::make_shared<std::unique_ptr<Connection>>(std::move(connection));
    try {
      std::thread([this, shared, active = active_, handoff = handoff_, settings = settings()] {
        std::unique_ptr<Connection> connection = std::move(*shared);
        const bool keep = serve_buffered_requests(
            *connection, settings,
            [this](httplib::Stream& stream, bool close, bool& closed) { return process_request(stream, close, closed, nullptr); });
        if (keep) handoff->give_back(connection);
        connection.reset();
        active->fetch_sub(1);
        handoff->wake();
      }).detach();
    } catch (const std::system_error&) {
      // No thread to be had (a process or task limit): this connection is refused, the
      // service goes on.
      active_->fetch_sub(1);
      if (*shared) {
        [[maybe_unused]] const ssize_t sent =
            ::send((*shared)->fd(), BUSY_REPLY.data(), BUSY_REPLY.size(), MSG_NOSIGNAL);
      }
    }
  }

  static void set_timeout(int sock, int option, time_t seconds, time_t microseconds) {
    timeval tv{};
    tv.tv_sec = static_cast<long>(seconds);
    tv.tv_usec = static_cast<decltype(tv.tv_usec)>(microseconds);
    ::setsockopt(sock, SOL_SOCKET, option, &tv, sizeof tv);
  }

  void close_listening_socket() {
    std::lock_guard lock(socket_mutex_);
    const socket_t listening = svr_sock_.exchange(INVALID_SOCKET);
    if (listening != INVALID_SOCKET) ::close(listening);
  }

  std::mutex socket_mutex_;  // shutdown and close of the listening socket never cross
  std::atomic<bool> stopping_{false};
  std::shared_ptr<std::atomic<int>> active_ = std::make_shared<std::atomic<int>>(0);
  std::shared_ptr<Handoff> handoff_ = std::make_shared<Handoff>();
};

}  // namespace

class HttpServer::Impl {
 public:
  explicit Impl(const RouteTable& routes) : routes(routes), secret(make_session_secret()) {
    server.set_payload_max_length(MAX_BODY_BYTES);
    // Refusals need no body, so they are answered before it is read: before the library invites
    // it with "100 Continue", and again (for clients that send it unasked) before routing. A
    // request with neither a length nor chunks has an empty body; the library would refuse it,
    // so it is served here too.
    server.set_expect_100_continue_handler([this](const httplib::Request& req, httplib::Response& res) {
      return refuse_before_body(req, res) ? res.status : 100;
    });
    server.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
      if (refuse_before_body(req, res)) return httplib::Server::HandlerResponse::Handled;
      if (declares_body(req)) return httplib::Server::HandlerResponse::Unhandled;
      send(dispatch_request(this->routes, convert(req)), res);
      return httplib::Server::HandlerResponse::Handled;
    });
    const auto dispatch = [this](const httplib::Request& req, httplib::Response& res) { handle(req, res); };
    // Methods with a body read it through the bounded reader: the library reads a chunked body
    // whole, whatever its length.
    const auto dispatch_with_body = [this](const httplib::Request& req, httplib::Response& res,
                                           const httplib::ContentReader& read) {
      ReleaseAfterLargeBody release;
      BodyRead body = read_bounded_body(req, read);
      release.body_bytes = body.body.size();
      if (!body.complete) return refuse_unread_body(body.too_long ? 413 : res.status > 0 ? res.status : 400, res);
      HttpRequest request = convert(req);
      request.body = std::move(body.body);
      send(dispatch_request(this->routes, request), res);
    };
    server.Get(".*", dispatch);
    server.Post(".*", dispatch_with_body);
    server.Put(".*", dispatch_with_body);
    server.Patch(".*", dispatch_with_body);
    server.Delete(".*", dispatch_with_body);
    server.Options(".*", dispatch);
  }

  // Once a large body, its copies and what was parsed from it are gone, their memory goes back
  // to the system; declared first, so it runs after they are destroyed.
  struct ReleaseAfterLargeBody {
    size_t body_bytes = 0;
    ~ReleaseAfterLargeBody() {
      if (body_bytes >= memory::LARGE_BODY_BYTES) memory::release_free_memory();
    }
  };

  static bool declares_body(const httplib::Request& req) {
    return req.has_header("Content-Length") || req.has_header("Transfer-Encoding");
  }

  // The frame's checks, then a declared length over the bound (the library would first read
  // and drop all of it). True when `res` holds the refusal.
  bool refuse_before_body(const httplib::Request& req, httplib::Response& res) const {
    if (const std::optional<HttpReply> reply = check_before_body(convert(req), secret)) {
      send(*reply, res);
    } else if (req.get_header_value<uint64_t>("Content-Length") > MAX_BODY_BYTES) {
      res.status = 413;
    } else {
      return false;
    }
    // An unread body would be taken for the next request on this connection.
    if (declares_body(req)) refuse_unread_body(res.status, res);
    return true;
  }

  // The library's own answer to a body it won't take, on a connection that ends.
  static void refuse_unread_body(int status, httplib::Response& res) {
    close_connection_after_reply();
    res.status = status;
    res.set_header("Connection", "close");
  }

  static HttpRequest convert(const httplib::Request& req) {
    HttpRequest request;
    request.method = req.method;
    request.path = req.path;
    request.body = req.body;
    request.local_port = req.local_port;
    for (const auto& [name, value] : req.params) request.query.emplace(name, value);
    for (const auto& [name, value] : req.headers) request.headers.emplace(text::ascii_lower(name), value);
    return request;
  }

  static void send(const HttpReply& reply, httplib::Response& res) {
    res.status = reply.status;
    for (const auto& [name, value] : reply.headers) res.set_header(name.c_str(), value);
    if (!reply.stream) {
      res.set_content(reply.body, reply.content_type.c_str());
      return;
    }
    // The library calls the provider once the headers are out; everything the stream makes
    // goes out in that one call, each piece as its own chunk.
    res.set_chunked_content_provider(reply.content_type, [stream = reply.stream](size_t, httplib::DataSink& sink) {
      bool open = true;
      try {
        stream([&sink, &open](std::string_view piece) {
          if (open && !piece.empty()) open = sink.write(piece.data(), piece.size());
          return open;
        });
      } catch (...) {
        LOG.error("流式回复中断", logging::current_exception_trace());
        return false;  // the reply ends without its last chunk: the client sees it cut off
      }
      if (open) sink.done();
      return open;
    });
  }

  // Reached only after the pre-routing checks passed and the body was read.
  void handle(const httplib::Request& req, httplib::Response& res) { send(dispatch_request(routes, convert(req)), res); }

  const RouteTable& routes;
  const std::string secret;
  LoopbackServer server;
};

HttpServer::HttpServer(const RouteTable& routes) : impl_(std::make_unique<Impl>(routes)) {}

HttpServer::~HttpServer() {
  impl_->server.stop_serving();
  // Connection threads refer to the server; give those still finishing a moment before it goes.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (impl_->server.active_connections() > 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

int HttpServer::bind(const std::string& host, int port) {
  const int bound = impl_->server.bind_with_backlog(host, port);
  if (bound < 0) {
    throw std::runtime_error("无法在 " + host + ":" + std::to_string(port) + " 上监听：" + std::strerror(errno));
  }
  return bound;
}

void HttpServer::serve() { impl_->server.serve_connections(); }

void HttpServer::stop() { impl_->server.stop_serving(); }

const std::string& HttpServer::session_secret() const { return impl_->secret; }
