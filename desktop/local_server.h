// The HTTP server on 127.0.0.1 and the thread "tessary-server" that runs it.
#pragma once

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "http/http_server.h"

class LocalServer {
 public:
  // Creates the server and binds 127.0.0.1 at `port` (0: the system assigns one). Throws
  // std::runtime_error when it can't be bound.
  LocalServer(const RouteTable& routes, int port = 0);
  ~LocalServer();

  int port() const { return port_; }
  // The address that opens the page and hands it this start's secret: printed once in headless
  // mode, loaded by the window (never fetched from anywhere).
  std::string entry_url() const;
  // Starts the thread "tessary-server", which logs "本地服务已启动：127.0.0.1:{port}" and serves.
  void start();
  // Stops serving, waits at most 3 seconds for the thread, logs "本地服务已停止".
  void stop();

 private:
  void run();

  HttpServer server_;
  int port_;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable finished_cv_;
  bool finished_ = false;
  bool stopped_ = false;
};
