// Requests to the account service: the address and headers of each call, and what every kind of
// answer means for the user (the failure table). The transfer itself is a transport, by default
// the one libcurl call of account_http.h; tests hand in their own.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "account/account_http.h"
#include "base/json_file.h"

inline constexpr int REQUEST_TIMEOUT_SECONDS = 10;

struct AccountServiceSettings {
  std::string api_base;   // every trailing "/" is removed when the client is made
  std::string ca_bundle;  // the certificate authorities delivered with the program
  std::chrono::milliseconds request_timeout{std::chrono::seconds(REQUEST_TIMEOUT_SECONDS)};
};

using AccountTransport = std::function<AccountHttpOutcome(const AccountHttpCall&)>;

// The base address with every trailing "/" removed.
std::string normalize_api_base(std::string base);
// A request body as the service receives it: members in the order built, ", " and ": " between
// them, non-ASCII characters as they are.
std::string request_body_text(const Json& value);

class AccountClient {
 public:
  explicit AccountClient(AccountServiceSettings settings, AccountTransport transport = perform_account_call);

  // Sends `body` (when given) to the service's `path` with the bearer `token` (when not empty)
  // and returns the answer's "data" object. Throws AccountAddressError for a base address that
  // cannot carry a request, and AccountSyncError for every failure the user reads: the trust
  // store, the connection, an error status, an answer that is not {"ok": true, "data": {…}}.
  Json request(const std::string& path, const std::string& method, const std::optional<Json>& body = std::nullopt,
               const std::string& token = {}) const;

 private:
  AccountServiceSettings settings_;
  AccountTransport transport_;
};
