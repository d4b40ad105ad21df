#include "http/http_server.h"

#include <fcntl.h>
#include <httplib.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <chrono>
#include <mutex>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "http/frame.h"
#include "http/http_connection.h"
#include "base/log.h"
#include "base/memory.h"
#include "base/text.h"

namespace {

constexpr logging::Logger LOG{"app"};

// Connections served at once, each on a thread of its own; more wait to be accepted.
constexpr int MAX_CONNECTION_THREADS = 256;

// The whole answer to a connection that can't be given a thread, made before it is needed.
const std::string BUSY_BODY = R"({"error": "服务繁忙，请稍后重试"})";
const std::string BUSY_REPLY = "HTTP/1.1 503 Service Unavailable\r\nContent-Type: application/json\r\nContent-Length: " +
                               std::to_string(BUSY_BODY.size()) + "\r\nConnection: close\r\n\r\n" + BUSY_BODY;

// The library serves an accepted connection only through a private member function, and its
// own accept loop leaves accepted sockets inheritable by every program started meanwhile. An
// explicit instantiation may name a private member (the access rule does not apply there), so
// our loop accepts with close-on-exec and hands each connection to the library's own code.
using ServeConnection = bool (httplib::Server::*)(socket_t);
ServeConnection library_serve_connection();
template <ServeConnection Member>
struct ServeConnectionAccess {
  friend ServeConnection library_serve_connection() { return Member; }
};
template struct ServeConnectionAccess<&httplib::Server::process_and_close_socket>;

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

  // Accepts until stop_serving(), also when that came first. Every connection is served on a
  // thread of its own: a slow git call (up to 30 s) must never hold up other requests, as a
  // fixed pool would.
  void serve_connections() {
    while (!stopping_) {
      // A burst beyond the bound waits in the listen queue until a connection ends.
      if (active_->load() >= MAX_CONNECTION_THREADS) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        continue;
      }
      const int sock = ::accept4(svr_sock_, nullptr, nullptr, SOCK_CLOEXEC);
      if (sock < 0) {
        if (errno == EINTR || errno == ECONNABORTED || errno == EPROTO) continue;
        if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
          continue;
        }
        break;  // the listening socket was shut down
      }
      // As the library's own loop does: a stalled client can't hold its thread for ever.
      set_timeout(sock, SO_RCVTIMEO, read_timeout_sec_, read_timeout_usec_);
      set_timeout(sock, SO_SNDTIMEO, write_timeout_sec_, write_timeout_usec_);
      // A reply leaves as headers and body in two writes; on a kept-alive connection the second
      // would wait for the client's delayed acknowledgement of the first (about 40 ms).
      int yes = 1;
      ::setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
      active_->fetch_add(1);
      try {
        std::thread([this, sock, active = active_] {
          (this->*library_serve_connection())(sock);
          active->fetch_sub(1);
        }).detach();
      } catch (const std::system_error&) {
        // No thread to be had (a process or task limit): this connection is refused, the
        // service goes on.
        active_->fetch_sub(1);
        [[maybe_unused]] const ssize_t sent = ::send(sock, BUSY_REPLY.data(), BUSY_REPLY.size(), MSG_NOSIGNAL);
        ::close(sock);
      }
    }
    // Connections kept alive end once the listening socket is gone.
    close_listening_socket();
  }

  void stop_serving() {
    std::lock_guard lock(socket_mutex_);
    stopping_ = true;
    // Wakes the accept; the serving loop closes the socket itself.
    if (svr_sock_ != INVALID_SOCKET) ::shutdown(svr_sock_, SHUT_RDWR);
  }

  int active_connections() const { return active_->load(); }

 private:
  // Each accepted connection is served by serve_connection (whose it is, and the bounds), with
  // the library's own parser for each request. The accept loop above reaches this override
  // through the library's virtual member.
  bool process_and_close_socket(socket_t sock) override {
    const ConnectionSettings settings{keep_alive_max_count_, keep_alive_timeout_sec_, read_timeout_sec_,
                                      write_timeout_sec_};
    return serve_connection(sock, svr_sock_, settings, [this](httplib::Stream& stream, bool close, bool& closed) {
      return process_request(stream, close, closed, nullptr);
    });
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
};

}  // namespace

class HttpServer::Impl {
 public:
  explicit Impl(const RouteTable& routes) : routes(routes) {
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
  static bool refuse_before_body(const httplib::Request& req, httplib::Response& res) {
    if (const std::optional<HttpReply> reply = check_before_body(convert(req))) {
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
