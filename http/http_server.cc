#include "http/http_server.h"

#include <fcntl.h>
#include <httplib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <chrono>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "http/frame.h"
#include "base/text.h"

namespace {

constexpr size_t MAX_BODY_BYTES = 16 * 1024 * 1024;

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
      active_->fetch_add(1);
      std::thread([this, sock, active = active_] {
        (this->*library_serve_connection())(sock);
        active->fetch_sub(1);
      }).detach();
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
    // Refusals need no body, so they are answered before it is read. A request with neither a
    // length nor chunks has an empty body; the library would refuse it, so it is served here too.
    server.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
      const HttpRequest request = convert(req);
      std::optional<HttpReply> reply = check_before_body(request);
      const bool bodiless = !req.has_header("Content-Length") && !req.has_header("Transfer-Encoding");
      if (!reply && bodiless) reply = dispatch_request(this->routes, request);
      if (!reply) return httplib::Server::HandlerResponse::Unhandled;
      send(*reply, res);
      return httplib::Server::HandlerResponse::Handled;
    });
    const auto dispatch = [this](const httplib::Request& req, httplib::Response& res) { handle(req, res); };
    server.Get(".*", dispatch);
    server.Post(".*", dispatch);
    server.Put(".*", dispatch);
    server.Patch(".*", dispatch);
    server.Delete(".*", dispatch);
    server.Options(".*", dispatch);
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
    res.set_content(reply.body, reply.content_type.c_str());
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
