#include "http/http_server.h"

#include <atomic>
#include <chrono>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <vector>

#include "base/socket.h"
#include "base/wakeup.h"
#include "http/exchange.h"
#include "http/http_connection.h"
#include "http/session_secret.h"

namespace {

// Connections served at once, each on a thread of its own; more wait, their heads read, until a
// request ends.
constexpr size_t MAX_CONNECTION_THREADS = 256;

// The whole answer to a connection that can't be given a thread, made before it is needed.
const std::string BUSY_REPLY = closing_reply(503, "application/json", R"({"error": "服务繁忙，请稍后重试"})");

// The wake-up of the serving loop; the words of a failure as they always were.
std::unique_ptr<Wakeup> make_wakeup() {
  try {
    return std::make_unique<Wakeup>();
  } catch (const std::runtime_error& e) {
    throw std::runtime_error(std::string("pipe2: ") + e.what());
  }
}

}  // namespace

class HttpServer::Impl {
 public:
  explicit Impl(const RouteTable& routes) : routes_(routes), secret_(make_session_secret()), wakeup_(make_wakeup()) {}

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
    std::string failure;
    sockets::Socket listening = sockets::listen_on(host, port, bound, failure);
    if (!listening) {
      throw std::runtime_error("无法在 " + host + ":" + std::to_string(port) + " 上监听：" + failure);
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
    if (listening_) sockets::shut_down(listening_);
  }

  // Accepts and watches connections until stop(), also when that came first. Connections waiting
  // for a request head are watched here, all on this one thread, so that however many clients send
  // their heads slowly, a whole request is handed to a thread of its own at once. Every request is
  // served on such a thread: a slow git call (up to 30 s) must never hold up other requests, as a
  // fixed pool would.
  void serve() {
    const sockets::Handle listening = listening_.handle();
    std::vector<std::unique_ptr<Connection>> waiting;
    std::deque<std::unique_ptr<Connection>> ready;
    std::vector<sockets::Watched> polled;
    while (!stopping_ && listening != sockets::NO_HANDLE) {
      join_finished();
      while (!ready.empty() && running() < MAX_CONNECTION_THREADS) {
        start_serving(std::move(ready.front()));
        ready.pop_front();
      }
      polled.assign({sockets::Watched{.handle = listening}, sockets::Watched{.handle = wakeup_->watched()}});
      auto next_deadline = Connection::Clock::now() + std::chrono::seconds(1);
      for (const auto& connection : waiting) {
        polled.push_back(sockets::Watched{.handle = connection->socket().handle()});
        next_deadline = std::min(next_deadline, connection->wait_deadline());
      }
      const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(next_deadline - Connection::Clock::now());
      if (!sockets::wait_readable(polled, std::chrono::milliseconds(std::max<long>(wait.count(), 0) + 1))) break;
      if (stopping_) break;

      // Connections whose head arrived in full move on; those that closed or ran out of time end.
      const auto now = Connection::Clock::now();
      std::vector<std::unique_ptr<Connection>> still_waiting;
      for (size_t i = 0; i < waiting.size(); ++i) {
        std::unique_ptr<Connection>& connection = waiting[i];
        if (polled[i + 2].ready && !connection->receive_available()) continue;
        if (connection->head_ready()) {
          ready.push_back(std::move(connection));
        } else if (now < connection->wait_deadline()) {
          still_waiting.push_back(std::move(connection));
        }
      }
      waiting = std::move(still_waiting);

      if (polled[1].ready) {
        for (std::unique_ptr<Connection>& connection : take_returned()) {
          connection->start_waiting(settings_);
          if (connection->head_ready()) {
            ready.push_back(std::move(connection));
          } else {
            waiting.push_back(std::move(connection));
          }
        }
      }
      if (polled[0].ready && !accept_waiting(waiting)) break;
    }
    // Connections kept alive end once the listening socket is gone; those being served are shut
    // down, so their threads end as soon as their handlers return.
    std::lock_guard lock(mutex_);
    stopping_ = true;
    listening_.reset();
    returned_.clear();
    for (const sockets::Socket* socket : serving_) sockets::shut_down(*socket);
  }

  const std::string& secret() const { return secret_; }

 private:
  void wake() { wakeup_->raise(); }

  size_t running() {
    std::lock_guard lock(mutex_);
    return workers_.size();
  }

  // Takes every connection the listen queue holds. False when the listening socket was shut down.
  bool accept_waiting(std::vector<std::unique_ptr<Connection>>& waiting) {
    for (;;) {
      // Never inherited: a program started meanwhile (git, a hook) must not hold it open.
      sockets::Accepted accepted = sockets::accept_waiting(listening_);
      if (!accepted.socket) return accepted.again;
      auto connection = std::make_unique<Connection>(std::move(accepted.socket));
      const sockets::Socket& sock = connection->socket();
      // Whose the connection is, before anything of it is read.
      if (!admit_connection(sock)) continue;
      // A stalled client can't hold its thread for ever.
      sockets::set_time_outs(sock, std::chrono::seconds(settings_.read_timeout_seconds),
                             std::chrono::seconds(settings_.write_timeout_seconds));
      // A streamed reply leaves in many writes; on a kept-alive connection each would wait for the
      // client's delayed acknowledgement of the one before (about 40 ms).
      sockets::send_without_delay(sock);
      connection->start_waiting(settings_);
      waiting.push_back(std::move(connection));
    }
  }

  // Serves the connection's buffered requests on a thread of its own, which hands the connection
  // back while it is kept alive.
  void start_serving(std::unique_ptr<Connection> connection) {
    std::lock_guard lock(mutex_);
    const uint64_t id = next_worker_++;
    const sockets::Socket* socket = &connection->socket();
    // Held here too, so that a thread that can't be started leaves the connection to answer.
    auto held = std::make_shared<std::unique_ptr<Connection>>(std::move(connection));
    try {
      workers_.emplace(id, std::thread([this, id, held] { serve_connection(id, std::move(*held)); }));
      serving_.insert(socket);
    } catch (const std::system_error&) {
      // No thread to be had (a process or task limit): this connection is refused, the service
      // goes on.
      if (*held) send_closing_reply((*held)->socket(), BUSY_REPLY);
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
    // Out of the set before the socket is closed, so a stop never shuts one that is gone.
    serving_.erase(&connection->socket());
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
    wakeup_->clear();
    join_finished();
    std::lock_guard lock(mutex_);
    return std::exchange(returned_, {});
  }

  const RouteTable& routes_;
  const std::string secret_;
  const ConnectionSettings settings_;
  std::atomic<bool> stopping_{false};
  const std::unique_ptr<Wakeup> wakeup_;

  std::mutex mutex_;  // guards everything below
  sockets::Socket listening_;
  uint64_t next_worker_ = 0;
  std::map<uint64_t, std::thread> workers_;
  std::vector<uint64_t> finished_;
  std::set<const sockets::Socket*> serving_;  // sockets being served, shut down by a stop
  std::vector<std::unique_ptr<Connection>> returned_;  // kept alive, back to wait for a head
};

HttpServer::HttpServer(const RouteTable& routes) : impl_(std::make_unique<Impl>(routes)) {}

HttpServer::~HttpServer() = default;

int HttpServer::bind(const std::string& host, int port) { return impl_->bind(host, port); }

void HttpServer::serve() { impl_->serve(); }

void HttpServer::stop() { impl_->stop(); }

const std::string& HttpServer::session_secret() const { return impl_->secret(); }
