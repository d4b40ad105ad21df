// The settings: which folder is scanned, which file names are left out, how the AI service is
// reached and instructed, which AI connection the stored key belongs to, and Git's proxy.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "ai/ai_config.h"
#include "base/json_file.h"
#include "base/user_error.h"

struct SettingsRecord {
  std::string scan_root;
  std::vector<std::string> ignored_patterns;
  ValidatedAiConnection ai;
  std::string ai_prompt;
  std::string ai_key_binding;
  std::string git_proxy;
  // Minutes between automatic fetches of every repository while the window is open; 0: off.
  int auto_fetch_minutes = 0;
  bool operator==(const SettingsRecord&) const = default;
};

inline constexpr const char* SETTINGS_FILE = ".tessary-settings.json";
extern const std::vector<std::string> DEFAULT_IGNORED_PATTERNS;

// `tessary_root` (the TESSARY_ROOT variable) when not empty, else the first existing folder of
// <home>/dev, <home>/Developer and <home>/Projects, else `home`.
std::string get_default_scan_root(const std::optional<std::string>& tessary_root, const std::filesystem::path& home);

// Each refuses with InvalidValueError carrying the user's message. (The rules of the AI fields
// live with the AI feature, the Git proxy's with Git.)
// A leading "~" of a folder name is `home`.
std::string normalize_directory(const Json& value, const std::string& home);
std::vector<std::string> normalize_ignored_patterns(const Json& value);

// Automatic fetching: 0 (off) or a whole number of minutes from MIN_AUTO_FETCH_MINUTES to
// MAX_AUTO_FETCH_MINUTES; a fetch of every repository more often would hammer the servers.
inline constexpr int MIN_AUTO_FETCH_MINUTES = 15;
inline constexpr int MAX_AUTO_FETCH_MINUTES = 24 * 60;
int normalize_auto_fetch_minutes(const Json& value);

// Git's proxy as the settings hold it: a text, by Git's rule for the address (normalize_git_proxy).
std::string normalize_git_proxy_setting(const Json& value);

Json settings_to_json(const SettingsRecord& record);

// Reads the settings file with per-field fallback; logs as the settings rules say; never fails.
SettingsRecord load_settings(const std::string& settings_file, const std::string& default_scan_root,
                             const std::string& resource_directory, const std::string& home);
