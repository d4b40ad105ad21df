// The loopback HTTP server: binds 127.0.0.1, serves each connection on a thread of its own and
// hands every request to the frame. It owns those threads: none outlives it.
#pragma once

#include <memory>
#include <string>

#include "http/router.h"

class HttpServer {
 public:
  explicit HttpServer(const RouteTable& routes);
  // Stops serving, then waits for every connection thread: a handler still running finishes
  // first (its reply goes nowhere).
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Binds host:port (0 = a port the system assigns) and returns the port; throws
  // std::runtime_error when the address can't be bound.
  int bind(const std::string& host, int port);
  // Serves until stop() (also when stop() came first). Returns once the listening socket is
  // closed and every open connection shut down; threads still in a handler are joined by the
  // destructor.
  void serve();
  // May be called from any thread, at any time.
  void stop();

  // The secret every request must carry (http/session_secret.h), made new for each server.
  const std::string& session_secret() const;

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
};
