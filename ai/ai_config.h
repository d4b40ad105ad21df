// How the AI service is reached (the connection record) and instructed (the prompt), the rules
// for the values the user may give, and the AI feature's error kind.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "base/json_file.h"
#include "base/user_error.h"

// Failure of the AI feature (the rules for AI connections, and the AI client). Endpoints answer
// with the message and the kind's status; `code` stays inside the program.
class AiFeatureError : public UserError {
 public:
  explicit AiFeatureError(const std::string& message, ErrorKind kind = ErrorKind::invalid_input,
                          std::string code = "AI_ERROR")
      : UserError(message, kind, std::move(code), CodeMember::Absent) {}
};

// The four values of an AI connection.
struct AiConfig {
  std::string provider_type;
  std::string base_url;
  std::string protocol;
  std::string model;
  bool operator==(const AiConfig&) const = default;
};

// An AI connection whose values passed the rules. Only normalize_ai_config makes one from given
// values, and a default-made one is the built-in connection, so whoever holds one may use it as
// it is: the client and the key rules never check it again.
class ValidatedAiConnection {
 public:
  ValidatedAiConnection();  // the built-in connection (default_ai_config)

  const AiConfig& values() const { return values_; }
  bool operator==(const ValidatedAiConnection&) const = default;
  bool operator==(const AiConfig& values) const { return values_ == values; }

 private:
  explicit ValidatedAiConnection(AiConfig values) : values_(std::move(values)) {}
  friend ValidatedAiConnection normalize_ai_config(const Json& value);

  AiConfig values_;
};

extern const std::vector<std::string> SUPPORTED_PROVIDER_TYPES;
extern const std::vector<std::string> SUPPORTED_PROTOCOLS;
extern const std::string DEFAULT_AI_PROMPT;

// The built-in connection: DeepSeek's chat interface.
ValidatedAiConnection default_ai_config();
// Both refuse with AiFeatureError (invalid input, code "AI_CONFIG_INVALID").
ValidatedAiConnection normalize_ai_config(const Json& value);
std::string normalize_ai_prompt(const Json& value);

Json ai_config_to_json(const ValidatedAiConnection& connection);
