// Preparing the process before anything of the service is built: the per-user data directory
// (published in TESSARY_DATA_DIR), the program search path with the fixed Git and system folders
// in front, and the log file. The per-system rules take the system as a parameter.
#pragma once

#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/os.h"

inline constexpr const char* APP_NAME = "Tessary";

// Start-up can't go on; the message (Chinese, with the cause) goes to standard error.
class StartupError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

using EnvLookup = std::function<std::optional<std::string>(const std::string& name)>;

std::string get_app_data_directory(os::Kind system, const EnvLookup& env, const std::string& home);
std::string get_app_data_directory();

std::vector<std::string> fixed_search_folders(os::Kind system);
char list_separator(os::Kind system);
// The fixed folders, then the inherited entries; empty entries dropped, the first of equal texts kept.
std::string build_search_path(os::Kind system, const std::optional<std::string>& inherited_path);

// Creates the data directory, sets TESSARY_DATA_DIR and PATH, opens the log. Returns the data
// directory. Throws StartupError.
std::string configure_desktop_environment();

// The folder that holds templates/, static/ and release.json: the package's share folder when
// running as the installed package, otherwise the program's own folder.
std::string get_resource_directory();
bool running_as_package();
// TESSARY_DATA_DIR ("~" expanded, canonical) when set, else the packaged or resource rule.
std::string get_data_directory(const std::string& resource_directory);
