// The access token of the signed-in account, kept in the system's credential store. A failure of
// the store reaches the user as an AccountSyncError ("SECURE_STORAGE_ERROR") with the store's
// message, and the log names the operation.
#pragma once

#include <string>

namespace account_token {

// The empty text when no token is stored.
std::string load();
void save(const std::string& token);
void erase();

}  // namespace account_token
