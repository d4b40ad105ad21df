// The AI client: which connections need a key, the text that binds a stored key to one
// connection, and one exchange with an AI service over either interface ("chat" for chat
// completions, "responses" for the responses interface). It keeps no state between calls.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "ai/ai_config.h"
#include "base/json_file.h"

inline constexpr size_t MAX_RESPONSE_BYTES = 1048576;
inline constexpr size_t MAX_API_KEY_CHARS = 8192;
inline constexpr size_t MAX_COMMIT_MESSAGE_CHARS = 5000;
inline constexpr size_t MAX_ERROR_BODY_BYTES = 65536;
inline constexpr size_t ERROR_DETAIL_CHARS = 300;
inline constexpr std::chrono::seconds GENERATION_TIMEOUT{90};
inline constexpr int GENERATION_MAX_TOKENS = 900;
inline constexpr std::chrono::seconds CONNECTION_TEST_TIMEOUT{30};
inline constexpr int CONNECTION_TEST_MAX_TOKENS = 16;

// "provider_type|base_url|protocol": the model is left out, so a changed model keeps the key.
std::string ai_key_binding(const ValidatedAiConnection& connection);
// False only for the hosts localhost, 127.0.0.1 and ::1 (url::is_loopback_host).
bool needs_api_key(const ValidatedAiConnection& connection);

// The cleaned commit message for the change text of `files`; every failure is an AiFeatureError.
std::string generate_commit_message(const ValidatedAiConnection& connection, const std::string& api_key,
                                    const std::string& repository_name, const std::vector<std::string>& files,
                                    const std::string& diff_text, const std::string& prompt = DEFAULT_AI_PROMPT);
// True when the service answers with some text; fails otherwise.
bool test_connection(const ValidatedAiConnection& connection, const std::string& api_key);
// Strips one code fence at each end and checks the result's length.
std::string normalize_commit_message(const std::string& value);

// The steps below those functions, open for their tests.
namespace ai_service {

struct RequestPayload {
  std::string url;  // base_url + "/chat/completions" or "/responses"
  Json body;
};

// `timeout` bounds connecting and each single wait for data, not the whole exchange.
std::string _request_text(const ValidatedAiConnection& connection, const std::string& api_key,
                          const std::string& system_prompt, const std::string& user_prompt,
                          std::chrono::milliseconds timeout, int max_tokens);
RequestPayload _request_payload(const ValidatedAiConnection& connection, const std::string& system_prompt,
                                const std::string& user_prompt, int max_tokens);
// The service's text from a parsed reply, unchanged; refuses a reply without usable text.
std::string _extract_text(const ValidatedAiConnection& connection, const Json& reply);
// The detail of an error reply's body (at most MAX_ERROR_BODY_BYTES of it).
std::string _http_error_message(const std::string& body);

}  // namespace ai_service
