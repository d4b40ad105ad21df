// The operating system's credential store, reduced to what the secrets need: items addressed by
// a service name and an account name. One file per system implements it (the Secret Service on
// Linux, the Credential Manager on Windows); callers never ask which one they got.
#pragma once

#include <optional>
#include <stdexcept>
#include <string>

namespace system_credentials {

// The store's own description of a failure, including "no usable store on this system". It is
// meant for the log; the user reads the secure store's messages instead.
class StoreFailure : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// nullopt when no item exists.
std::optional<std::string> read(const std::string& service, const std::string& account);
// Replaces any earlier content of the item.
void write(const std::string& service, const std::string& account, const std::string& value);
// False when no item existed.
bool remove(const std::string& service, const std::string& account);

}  // namespace system_credentials
