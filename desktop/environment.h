// Preparing the process before anything of the service is built: the per-user data directory
// (published in TESSARY_DATA_DIR), the program search path with the fixed Git and system folders
// in front, and the log file. The per-system rules take the system as a parameter.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/service.h"
#include "base/os.h"

inline constexpr const char* APP_NAME = "Tessary";

// Start-up can't go on; the message (Chinese, with the cause) goes to standard error.
class StartupError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

using EnvLookup = std::function<std::optional<std::string>(const std::string& name)>;

// The folder of the running program's file (links resolved), else the current folder.
std::filesystem::path executable_folder();

// HOME, else the account's home folder from the user database, else "/".
std::string home_directory();

std::string get_app_data_directory(os::Kind system, const EnvLookup& env, const std::string& home);
std::string get_app_data_directory();

std::vector<std::string> fixed_search_folders(os::Kind system);
char list_separator(os::Kind system);
// The fixed folders, then the inherited entries; empty entries dropped, the first of equal texts kept.
std::string build_search_path(os::Kind system, const std::optional<std::string>& inherited_path);

// Creates the data directory, sets TESSARY_DATA_DIR and PATH (inherited by every program the
// service starts), opens the log. Returns the search path. Throws StartupError.
std::string configure_desktop_environment();

// The folder that holds templates/, static/ and release.json: <prefix>/share/tessary beside the
// installed program's bin/ (the package, or any `cmake --install` prefix), otherwise the
// program's own folder (the build tree). Throws StartupError naming both when neither has them.
std::string get_resource_directory();
bool running_as_package();
// TESSARY_DATA_DIR ("~" expanded, canonical) when set, else the packaged or resource rule.
std::string get_data_directory(const std::string& resource_directory);

// TESSARY_ACCOUNT_API_BASE when set (even empty), else the build's default; trailing "/" removed.
std::string get_account_api_base(const std::optional<std::string>& variable);

// Everything the service takes from the environment, read once here: the resource and data
// directories, the home folder, the default scan root (TESSARY_ROOT), git on `search_path`, the account
// service (TESSARY_ACCOUNT_API_BASE) and its certificate bundle beside the resources.
ServiceOptions gather_service_options(const std::string& search_path);
