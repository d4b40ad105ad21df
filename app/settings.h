// The settings: which folder is scanned, which file names are left out, how the AI service is
// reached and instructed, which AI connection the stored key belongs to, and Git's proxy.
#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/json_file.h"

// A value that a settings rule refuses; the message is written for the user.
class InvalidValueError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Failure of the AI feature (settings rules for AI connections, and the AI client).
class AiFeatureError : public std::runtime_error {
 public:
  AiFeatureError(const std::string& message, int status = 400, std::string code = "AI_ERROR")
      : std::runtime_error(message), status(status), code(std::move(code)) {}
  int status;
  std::string code;
};

struct AiConfig {
  std::string provider_type;
  std::string base_url;
  std::string protocol;
  std::string model;
  bool operator==(const AiConfig&) const = default;
};

struct SettingsRecord {
  std::string scan_root;
  std::vector<std::string> ignored_patterns;
  AiConfig ai;
  std::string ai_prompt;
  std::string ai_key_binding;
  std::string git_proxy;
  bool operator==(const SettingsRecord&) const = default;
};

inline constexpr const char* SETTINGS_FILE = ".tessary-settings.json";
extern const std::vector<std::string> DEFAULT_IGNORED_PATTERNS;
extern const std::vector<std::string> SUPPORTED_PROVIDER_TYPES;
extern const std::vector<std::string> SUPPORTED_PROTOCOLS;
extern const std::vector<std::string> PROXY_SCHEMES;
extern const std::string DEFAULT_AI_PROMPT;

// `TESSARY_ROOT`, else ~/dev, ~/Developer, ~/Projects (first existing folder), else the home folder.
std::string get_default_scan_root();

// Each refuses with InvalidValueError carrying the user's message.
std::string normalize_directory(const Json& value);
std::vector<std::string> normalize_ignored_patterns(const Json& value);
std::string normalize_git_proxy(const Json& value);

// Each refuses with AiFeatureError (status 400, code "AI_CONFIG_INVALID").
AiConfig default_ai_config();
AiConfig normalize_ai_config(const Json& value);
std::string normalize_ai_prompt(const Json& value);

Json ai_config_to_json(const AiConfig& config);
Json settings_to_json(const SettingsRecord& record);

// Reads the settings file with per-field fallback; logs as the settings rules say; never fails.
SettingsRecord load_settings(const std::string& settings_file, const std::string& default_scan_root,
                             const std::string& resource_directory);
