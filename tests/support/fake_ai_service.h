// A small AI service on 127.0.0.1 for tests: it speaks the chat-completions and the responses
// interface, records every request it receives, and can be told to answer slowly, with an error
// status, too much, or something that is not a usable reply.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/fake_https_server.h"

namespace testing_support {

// An answer given as it is, instead of the service's normal reply.
struct FakeAiAnswer {
  int status = 200;
  std::string body;
  std::chrono::milliseconds delay_before_headers{0};
  // The body goes out in `pieces` parts with this pause between two of them (0 or 1: all at once).
  int pieces = 1;
  std::chrono::milliseconds pause_between_pieces{0};
};

class FakeAiService {
 public:
  // With `tls`, the service answers HTTPS with a certificate that nobody trusts. `address` is a
  // loopback address; 127.0.0.2 is one that the key rule does not count as local.
  explicit FakeAiService(bool tls = false, std::string address = "127.0.0.1");
  ~FakeAiService();
  FakeAiService(const FakeAiService&) = delete;
  FakeAiService& operator=(const FakeAiService&) = delete;

  // "http://<address>:<port>" (https with `tls`) followed by `path`.
  std::string base_url(const std::string& path = "/v1") const;
  int port() const;

  // Normal replies carry this text in the form of the interface that was asked (the default "OK").
  void answer_text(const std::string& text);
  // Every following request gets `answer`.
  void answer(FakeAiAnswer answer);

  std::vector<RecordedRequest> requests() const;

 private:
  struct Replies;
  std::unique_ptr<Replies> replies_;
  std::unique_ptr<FakeHttpsServer> server_;  // after replies_: it stops before they go
};

// The chat-completions and responses replies carrying `text`.
std::string chat_reply(const std::string& text);
std::string responses_reply(const std::string& text);

}  // namespace testing_support
