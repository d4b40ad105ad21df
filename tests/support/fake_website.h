// For tests: a small website on 127.0.0.1 that answers chosen paths with chosen statuses, bodies,
// redirects, silences and broken answers; plain HTTP, or HTTPS with a certificate that no system
// trusts.
#pragma once

#include <chrono>
#include <string>

#include "tests/support/fake_https_server.h"

namespace testing_support {

struct FakeAnswer {
  int status = 200;
  std::string body;
  std::string content_type = "application/json";
  std::string location{};  // a redirect's target
  // Silence before the status line, or after the first `cut_after` body bytes.
  std::chrono::milliseconds silence{0};
  // Announces the whole body's length but closes the connection after this many bytes.
  long cut_after = -1;
};

class FakeWebsite {
 public:
  enum class Scheme { Http, HttpsUntrusted };
  explicit FakeWebsite(Scheme scheme = Scheme::Http);
  ~FakeWebsite();
  FakeWebsite(const FakeWebsite&) = delete;
  FakeWebsite& operator=(const FakeWebsite&) = delete;

  // Answers GET `path` with `answer` from now on; other paths get 404.
  void answer(const std::string& path, FakeAnswer answer);
  // "http://127.0.0.1:<port>" (or https) followed by `path`.
  std::string url(const std::string& path) const;
  // How many requests arrived, and the headers of the last one (names in lower case).
  int requests() const;
  std::string last_header(const std::string& lower_case_name) const;

 private:
  FakeHttpsServer server_;
};

}  // namespace testing_support
