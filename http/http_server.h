// The loopback HTTP server: binds 127.0.0.1, serves each connection on a thread of its own and
// hands every request to the frame.
#pragma once

#include <memory>
#include <string>

#include "http/router.h"

class HttpServer {
 public:
  explicit HttpServer(const RouteTable& routes);
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Binds host:port (0 = a port the system assigns) and returns the port; throws
  // std::runtime_error when the address can't be bound.
  int bind(const std::string& host, int port);
  // Serves until stop() (also when stop() came first); returns when the serving loop has ended.
  void serve();
  void stop();

  // The secret every request must carry (http/session_secret.h), made new for each server.
  const std::string& session_secret() const;

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
};
