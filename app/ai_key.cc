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

std::string resolve_test_key(const AiConfig& config, const Json& raw_key, const SettingsRecord& settings) {
  if (!raw_key.is_string()) throw AiFeatureError("API 密钥格式不正确", 400, "AI_CONFIG_INVALID");
  const std::string typed = text::trim(raw_key.get<std::string>());
  if (!typed.empty()) return typed;
  if (!needs_api_key(config)) return "";
  const char* no_key = "当前连接还没有保存密钥，请先填写 API 密钥";
  if (ai_key_binding(config) != settings.ai_key_binding) throw AiFeatureError(no_key, 400, "AI_KEY_MISSING");
  std::string stored = load_api_key();
  if (stored.empty()) throw AiFeatureError(no_key, 400, "AI_KEY_MISSING");
  return stored;
}
