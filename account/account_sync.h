// The one object through which the program deals with the account service: this computer's
// device identity, the request routine with its failure mapping, the access token in the
// credential store, sign-in through the system browser, the account status, sign-out and sync.
#pragma once

#include <chrono>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>

#include "base/json_file.h"
#include "base/log.h"
#include "base/user_error.h"

inline constexpr logging::Logger ACCOUNT_SYNC_LOG{"account_sync"};

inline constexpr int REQUEST_TIMEOUT_SECONDS = 10;
inline constexpr const char* CLIENT_ID = "tessary";
inline constexpr const char* PRODUCT = "tessary";
inline constexpr const char* DEVICE_FILE = ".tessary-device.json";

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

struct DeviceIdentity {
  std::string device_id;
  std::string device_name;
  std::string platform;
  Json to_json() const;
};

struct AccountServiceSettings {
  std::string api_base;   // every trailing "/" is removed on construction
  std::string ca_bundle;  // the certificate authorities delivered with the program
  std::chrono::milliseconds request_timeout{std::chrono::seconds(REQUEST_TIMEOUT_SECONDS)};
};

// The base address with every trailing "/" removed.
std::string normalize_api_base(std::string base);
// "macos", "windows" or "linux".
std::string current_platform();
// A request body as the service receives it: members in the order built, ", " and ": " between
// them, non-ASCII characters as they are.
std::string request_body_text(const Json& value);

class DesktopAccountManager {
 public:
  // Loads the device identity from the data directory, creating it on the first start. Throws
  // AccountSyncError for a file that exists but cannot be used, and the file system's own error
  // when a new identity cannot be written.
  DesktopAccountManager(const std::filesystem::path& data_directory, AccountServiceSettings settings);

  DesktopAccountManager(const DesktopAccountManager&) = delete;
  DesktopAccountManager& operator=(const DesktopAccountManager&) = delete;

  const DeviceIdentity& device() const { return device_; }
  const std::filesystem::path& device_file() const { return device_file_; }

  // Sign-in and session.
  std::string start_login(int callback_port);
  std::string handle_callback(const std::multimap<std::string, std::string>& query);
  Json status();
  Json logout();
  static std::string callback_page(const std::string& message, bool is_error);
  static std::string _code_challenge(const std::string& verifier);
  std::size_t pending_count() const;

  // Publishes this computer's manifest built from the repository list (JSON entries as the list
  // answers them) and compares it with the other devices' manifests.
  Json sync(const Json& entries);

  // Requests and their failures.
  Json _request(const std::string& path, const std::string& method, const std::optional<Json>& body = std::nullopt,
                const std::string& token = {}) const;
  static Json _read_error_payload(const std::string& body);
  static AccountSyncError _make_error(const Json& payload, std::optional<int> status);

  // The access token in the credential store.
  std::string _load_token() const;
  void _save_token(const std::string& token) const;
  void _delete_token() const;

 private:
  struct PendingLogin {
    std::string verifier;
    std::string redirect_uri;
  };

  DeviceIdentity _load_device();
  DeviceIdentity _create_device();
  Json signed_out_status() const;
  std::optional<PendingLogin> take_pending(const std::string& state);

  std::filesystem::path device_file_;
  AccountServiceSettings settings_;
  mutable std::mutex pending_mutex_;
  std::map<std::string, PendingLogin> pending_;
  DeviceIdentity device_;
};
