/*
 * Serves HTTP on a background thread and limits how long stop() waits for that thread. run() sets
 * finished_ under mutex_ once serve() returns, and stop() waits for that flag. stopped_ lets only
 * the first stop() act, so the destructor can call it again.
 */
#include "desktop/local_server.h"

#include <pthread.h>

#include <chrono>

#include "desktop/desktop_log.h"
#include "http/session_secret.h"

LocalServer::LocalServer(const RouteTable& routes, int port) : server_(routes), port_(server_.bind("127.0.0.1", port)) {}

std::string LocalServer::entry_url() const { return session_entry_url(port_, server_.session_secret()); }

LocalServer::~LocalServer() {
  stop();
  // The serving loop ends as soon as it is stopped; the server then waits for its connection
  // threads as it goes.
  if (thread_.joinable()) thread_.join();
}

void LocalServer::start() {
  thread_ = std::thread([this] { run(); });
  pthread_setname_np(thread_.native_handle(), "tessary-server");
}

void LocalServer::run() {
  DESKTOP_LOG.info("本地服务已启动：127.0.0.1:" + std::to_string(port_));
  server_.serve();
  std::lock_guard lock(mutex_);
  finished_ = true;
  finished_cv_.notify_all();
}

void LocalServer::stop() {
  {
    std::lock_guard lock(mutex_);
    if (stopped_) return;
    stopped_ = true;
  }
  server_.stop();
  if (thread_.joinable()) {
    std::unique_lock lock(mutex_);
    // A std::thread has no timed join, so the flag is awaited instead; after 3 seconds the thread
    // stays joinable and the destructor joins it.
    if (finished_cv_.wait_for(lock, std::chrono::seconds(3), [this] { return finished_; })) {
      lock.unlock();
      thread_.join();
    }
  }
  DESKTOP_LOG.info("本地服务已停止");
}
