/*
 * Both functions compare the connection's binding with the saved one before load_api_key runs, so
 * a stored key is handed out only for the connection it was saved with.
 */
#include "app/ai_key.h"

#include "ai/ai_service.h"
#include "base/text.h"
#include "secure_store/secure_store.h"

std::string current_ai_key(const SettingsRecord& settings) {
  if (!needs_api_key(settings.ai)) return "";
  // A key saved for another connection is never sent to this one.
  if (settings.ai_key_binding != ai_key_binding(settings.ai)) return "";
  return load_api_key();
}

std::string resolve_test_key(const ValidatedAiConnection& connection, const std::string& typed_key,
                             const SettingsRecord& settings) {
  const std::string typed = text::trim(typed_key);
  if (!typed.empty()) return typed;
  if (!needs_api_key(connection)) return "";
  const char* no_key = "当前连接还没有保存密钥，请先填写 API 密钥";
  const AiFeatureError key_missing(no_key, ErrorKind::invalid_input, "AI_KEY_MISSING");
  if (ai_key_binding(connection) != settings.ai_key_binding) throw key_missing;
  std::string stored = load_api_key();
  // A matching binding does not prove that a key is stored, so an empty result ends in the same
  // AI_KEY_MISSING.
  if (stored.empty()) throw key_missing;
  return stored;
}
