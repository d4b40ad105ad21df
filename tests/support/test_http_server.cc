/*
 * Binds port 0 so the system picks a free port, and does so before the thread starts, so port() is
 * valid once construction ends.
 */
#include "tests/support/test_http_server.h"

#include "tests/support/raw_http_client.h"

namespace testing_support {

TestHttpServer::TestHttpServer(const RouteTable& routes)
    : server_(std::make_unique<HttpServer>(routes)), port_(server_->bind("127.0.0.1", 0)) {
  thread_ = std::thread([this] { server_->serve(); });
}

TestHttpServer::~TestHttpServer() {
  // stop() lets serve() return; the join must finish before `server_` is destroyed.
  server_->stop();
  thread_.join();
}

std::string TestHttpServer::host_and_cookie() const {
  return "Host: 127.0.0.1:" + std::to_string(port_) + "\r\n" + session_cookie_line(session_secret());
}

}  // namespace testing_support
