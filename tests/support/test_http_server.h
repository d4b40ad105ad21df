// For the tests of the HTTP frame: an HttpServer over a route table of the test's own, on a
// loopback port, served on a thread until the object goes.
#pragma once

#include <memory>
#include <string>
#include <thread>

#include "http/http_server.h"
#include "http/router.h"

namespace testing_support {

class TestHttpServer {
 public:
  explicit TestHttpServer(const RouteTable& routes);
  ~TestHttpServer();

  int port() const { return port_; }
  const std::string& session_secret() const { return server_->session_secret(); }
  // "Host: 127.0.0.1:<port>\r\n" and the session cookie line.
  std::string host_and_cookie() const;

 private:
  std::unique_ptr<HttpServer> server_;
  int port_ = 0;
  std::thread thread_;
};

}  // namespace testing_support
