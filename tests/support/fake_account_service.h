// For tests: the account service on 127.0.0.1 over HTTPS, with a certificate issued by a
// certificate authority made for the test. It speaks the six calls of the desktop client, records
// every request, and can be told to answer any path with a chosen failure.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/support/fake_https_server.h"

namespace testing_support {

using AccountServiceRequest = RecordedRequest;

// An answer given as it is, in place of the service's own.
struct AccountServiceAnswer {
  int status = 200;
  std::string body;
  std::string content_type = "application/json";
  std::chrono::milliseconds silence{0};  // before the status line
  bool cut = false;  // announces the body, sends half of it and closes
};

class FakeAccountService {
 public:
  FakeAccountService();
  ~FakeAccountService();
  FakeAccountService(const FakeAccountService&) = delete;
  FakeAccountService& operator=(const FakeAccountService&) = delete;

  // "https://127.0.0.1:<port>".
  std::string base_url() const;
  // A bundle holding only the authority that issued the service's certificate.
  std::filesystem::path trusted_bundle() const;
  // A bundle holding an authority of its own, which did not issue it.
  std::filesystem::path other_bundle() const;

  // The access token that a successful code exchange hands out, and the user it stands for.
  std::string token = "tok-0123456789-secret";
  nlohmann::ordered_json user = {{"id", 7}, {"email", "lin@example.com"}, {"name", "林"}};
  // What "/api/cloud-data" holds, by key; an upload replaces its key's value.
  std::vector<std::pair<std::string, nlohmann::ordered_json>> items;

  // Every later request to `method` + `path` (without query) gets `answer`.
  void answer(const std::string& method, const std::string& path, AccountServiceAnswer answer);
  void clear_answers();

  std::vector<AccountServiceRequest> requests() const;
  std::vector<AccountServiceRequest> requests_to(const std::string& path) const;
  // What the fake gave the last sign-in request: code_challenge and state as received.
  std::string last_challenge() const;

 private:
  struct Calls;
  std::unique_ptr<Calls> calls_;
  std::unique_ptr<FakeHttpsServer> server_;  // after calls_: it stops before they go
};

// The PEM text of a bundle with no usable certificate.
inline constexpr const char* BROKEN_BUNDLE_TEXT = "-----BEGIN CERTIFICATE-----\nbm90IGEgY2VydA==\n-----END CERTIFICATE-----\n";

}  // namespace testing_support
