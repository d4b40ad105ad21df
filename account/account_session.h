// Sign-in through the system browser (authorization code with PKCE), the account status and
// sign-out. The token lives in the credential store; a sign-in started here is pending until the
// browser comes back to the callback with its state, which is then used up.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "account/account_client.h"
#include "account/device_identity.h"
#include "base/json_file.h"

inline constexpr const char* CLIENT_ID = "tessary";

class AccountSession {
 public:
  AccountSession(const AccountClient& client, DeviceIdentity device);

  AccountSession(const AccountSession&) = delete;
  AccountSession& operator=(const AccountSession&) = delete;

  const DeviceIdentity& device() const { return device_; }

  // Asks the service for a sign-in whose browser comes back to this port; returns the address
  // the browser opens. Throws AccountSyncError, or AccountAddressError for an unusable base.
  std::string start_login(int callback_port);
  // The browser's return: exchanges the code for the token and stores it. Always a page to show.
  std::string handle_callback(const std::multimap<std::string, std::string>& query);
  // {logged_in, user?, device}. A token the service refuses is deleted: the user is signed out.
  Json status();
  // Deletes the token even when the service does not confirm; that is then an AccountSyncError.
  Json logout();

 private:
  struct PendingLogin {
    std::string verifier;
    std::string redirect_uri;
  };

  Json signed_out_status() const;
  std::optional<PendingLogin> take_pending(const std::string& state);

  const AccountClient& client_;
  const DeviceIdentity device_;
  std::mutex pending_mutex_;
  std::map<std::string, PendingLogin> pending_;  // by state
};
