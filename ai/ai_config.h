// How the AI service is reached (the connection record) and instructed (the prompt), the rules
// for the values the user may give, and the AI feature's error kind.
#pragma once

#include <string>
#include <vector>

#include "base/json_file.h"
#include "base/user_error.h"

// Failure of the AI feature (the rules for AI connections, and the AI client). Endpoints answer
// with the message and the status; `code` stays inside the program.
class AiFeatureError : public UserError {
 public:
  AiFeatureError(const std::string& message, int status = 400, std::string code = "AI_ERROR")
      : UserError(message, status), code(std::move(code)) {}
  std::string code;
};

struct AiConfig {
  std::string provider_type;
  std::string base_url;
  std::string protocol;
  std::string model;
  bool operator==(const AiConfig&) const = default;
};

extern const std::vector<std::string> SUPPORTED_PROVIDER_TYPES;
extern const std::vector<std::string> SUPPORTED_PROTOCOLS;
extern const std::string DEFAULT_AI_PROMPT;

// Each refuses with AiFeatureError (status 400, code "AI_CONFIG_INVALID").
AiConfig default_ai_config();
AiConfig normalize_ai_config(const Json& value);
std::string normalize_ai_prompt(const Json& value);

Json ai_config_to_json(const AiConfig& config);
