// The two secrets of the program, the AI key and the account token, kept in the operating
// system's credential store and nowhere else. Each operation reaches the store afresh; nothing
// is kept in memory between calls, and no lock is taken.
#pragma once

#include <stdexcept>
#include <string>

inline constexpr const char* SERVICE_NAME = "Tessary AI";
inline constexpr const char* ACCOUNT_NAME = "default-api-key";
inline constexpr const char* ACCOUNT_TOKEN_SERVICE = "Tessary Account";
inline constexpr const char* ACCOUNT_TOKEN_NAME = "access-token";

// A failure of the store, with the message for the user only: the store's own description goes
// to the log, never to the user. Callers choose the HTTP status.
class SecureStorageError : public std::runtime_error {
 public:
  explicit SecureStorageError(const std::string& message) : std::runtime_error(message) {}
};

// Loading gives the empty text when no item is stored; deleting gives false then. Saving trims
// the value and refuses an empty one without touching the store.
std::string load_api_key();
void save_api_key(const std::string& api_key);
bool delete_api_key();
std::string load_account_token();
void save_account_token(const std::string& token);
bool delete_account_token();
