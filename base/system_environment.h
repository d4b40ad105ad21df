// The process environment and the folders the system names for the running program and its user.
// Names and values cross as UTF-8 text whatever the system keeps (bytes on Linux and macOS,
// UTF-16 on Windows, where the C runtime's narrow functions would use the ANSI code page).
// One file per system: system_environment_posix.cc, system_environment_windows.cc.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace system_environment {

// The variable's value; nullopt when it is not set (set but empty is "").
std::optional<std::string> variable(const std::string& name);
// Sets the variable for this process and every program it starts from then on. False when the
// system refuses (a name with "=", or empty).
bool set_variable(const std::string& name, const std::string& value);
// Removes the variable (nothing happens when it is not set). False when the system refuses.
bool remove_variable(const std::string& name);

// The whole environment as NAME=VALUE entries, in the system's order: what a child started
// with it inherits. Windows' hidden per-drive entries ("=C:=C:\…") are left out.
std::vector<std::string> entries();

// The running program's own file, links resolved; empty when the system can't say.
std::filesystem::path program_file();

// The user's home folder. POSIX: HOME when set and not empty, else the account's home in the
// user database, else "/". Windows: the profile folder (FOLDERID_Profile), else USERPROFILE, else
// empty.
std::filesystem::path home_folder();

// The folder under which programs keep the user's own data. Linux and other POSIX systems:
// XDG_DATA_HOME when it is absolute, else <home>/.local/share; macOS: <home>/Library/Application
// Support; Windows: the roaming application data folder (FOLDERID_RoamingAppData).
std::filesystem::path user_data_base();

}  // namespace system_environment
