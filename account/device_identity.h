// This computer as the account service knows it: an identity made once and kept in the data
// directory, so every sign-in and every sync speaks for the same device.
#pragma once

#include <filesystem>
#include <string>

#include "base/json_file.h"

inline constexpr const char* DEVICE_FILE = ".tessary-device.json";

struct DeviceIdentity {
  std::string device_id;
  std::string device_name;
  std::string platform;
  Json to_json() const;
};

// "macos", "windows" or "linux".
std::string current_platform();

// Reads DEVICE_FILE from the data directory, or makes a new identity and writes it there when
// the file does not exist. Throws AccountSyncError for a file that exists but cannot be used (it
// is left as it is), and the file system's own error when a new identity cannot be written.
DeviceIdentity load_device_identity(const std::filesystem::path& data_directory);
