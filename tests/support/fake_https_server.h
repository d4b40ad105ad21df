// For tests: a scripted web server on a loopback address, over plain HTTP or HTTPS. It records
// every request, and answers each route ("METHOD /path") as a table says: an answer given as it
// is, a silence before the headers or inside the body, a body cut short or trickled out in
// pieces, a redirect. A request to a route the table does not hold goes to a fallback, which is
// where a fake service puts its own behaviour.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace testing_support {

struct RecordedRequest {
  std::string method;
  std::string path;   // without the query
  std::string query;  // what follows '?', or empty
  std::map<std::string, std::string> headers;  // names in lower case
  bool has_body = false;
  std::string body;
};

struct ScriptedAnswer {
  int status = 200;
  std::string body;
  std::string content_type = "application/json";  // empty: no Content-Type header
  // Besides Content-Type and Content-Length; a redirect is a 3xx status with a Location here.
  std::vector<std::pair<std::string, std::string>> headers{};
  // Silence before the status line.
  std::chrono::milliseconds silence_before_headers{0};
  // A slow trickle: the body goes out in `pieces` parts with this pause between two of them.
  int pieces = 1;
  std::chrono::milliseconds pause_between_pieces{0};
  // A cut: the whole body's length is announced, only its first `cut_after` bytes are sent, then
  // the connection stays silent for `silence_before_close` and closes.
  long cut_after = -1;
  std::chrono::milliseconds silence_before_close{0};
};

class FakeHttpsServer {
 public:
  enum class Scheme {
    Http,
    // A certificate for localhost and 127.0.0.1 issued by the test authority: trusted by a client
    // given authority_bundle() (test_certificates.h), by no system trust store.
    Https,
    // A certificate for the same names that signs itself: trusted by nobody.
    HttpsUntrusted,
  };
  // Answers a request that no route holds; it runs on the server's threads. By default: 404.
  using Fallback = std::function<ScriptedAnswer(const RecordedRequest&)>;

  explicit FakeHttpsServer(Scheme scheme = Scheme::Http, Fallback fallback = nullptr,
                           const std::string& address = "127.0.0.1");
  ~FakeHttpsServer();
  FakeHttpsServer(const FakeHttpsServer&) = delete;
  FakeHttpsServer& operator=(const FakeHttpsServer&) = delete;

  // "http://<address>:<port>" or "https://…", without a final slash.
  std::string base_url() const;
  int port() const;

  // Every later request to `method` and `path` (without query) gets `answer`.
  void route(const std::string& method, const std::string& path, ScriptedAnswer answer);
  void clear_routes();

  std::vector<RecordedRequest> requests() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// A port on 127.0.0.1 on which nothing listens.
int closed_port();

}  // namespace testing_support
