// The errors of the account feature, and its log.
#pragma once

#include <optional>
#include <stdexcept>
#include <string>

#include "base/log.h"
#include "base/user_error.h"

// One log for the whole account feature: device file, requests, token, sign-in and sync.
inline constexpr logging::Logger ACCOUNT_SYNC_LOG{"account_sync"};

// Every failure of the account feature that the user reads. `code` is always a text; `http_status`
// is the status an endpoint answers with, or none when the endpoint chooses. With a status the
// error passes that status on (mostly the account service's own); without, the service counts
// as unavailable.
class AccountSyncError : public UserError {
 public:
  explicit AccountSyncError(const std::string& message, const std::string& code = "ACCOUNT_SYNC_ERROR",
                            std::optional<int> http_status = std::nullopt)
      : UserError(message, http_status ? ErrorKind::upstream_refused : ErrorKind::unavailable, code,
                  CodeMember::Present),
        http_status(http_status) {
    upstream_status = http_status.value_or(0);
  }

  std::string message() const { return what(); }
  const std::string& code() const { return *UserError::code; }
  std::optional<int> http_status;
};

// The base address cannot carry a request (empty, no scheme, or plain http to another computer).
// Deliberately not an AccountSyncError: only sign-in turns it into a reply of its own.
class AccountAddressError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};
