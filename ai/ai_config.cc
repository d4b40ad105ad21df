/*
 * Turns the JSON given for the AI connection or for the prompt into trimmed, checked values, and a
 * checked connection back into JSON. Each member goes through required_text, the address also
 * through safe_base_url, and the provider and protocol are then looked up in the supported lists.
 * A failed check throws through refuse_ai, so the first fault met decides the message and no
 * partly checked connection gets out.
 */
#include "ai/ai_config.h"

#include <algorithm>

#include "base/text.h"
#include "base/url.h"
#include "http/request_body.h"

const std::vector<std::string> SUPPORTED_PROVIDER_TYPES = {"custom",   "ollama",     "openai",
                                                           "deepseek", "openrouter", "siliconflow"};
const std::vector<std::string> SUPPORTED_PROTOCOLS = {"chat", "responses"};

// The literals join without line breaks into one string, which has to pass normalize_ai_prompt
// unchanged, its 4000 limit included.
const std::string DEFAULT_AI_PROMPT =
    "严格按以下格式生成：第一行只用一句完整、具体的话总结本次全部改动，概括共同完成的目标和结果，不要加标题、前缀或序号。"
    "空一行后，每行依次用 1、2、3 点说明，并采用“1、功能模块：具体改动及其结果”的格式。"
    "优先从用户能感知的页面、交互、数据流程和错误提示来划分模块；把同一目标下的前后端改动合并到一点，不要按文件名或代码层级逐个复述。"
    "每一点只保留有辨识度的事实，避免“优化代码”“完善功能”“调整逻辑”等空泛表述。"
    "不足三个模块时按实际数量输出，不要凑数。使用简体中文纯文本，不要输出分析过程或 Markdown 符号。";

#ifndef TESSARY_DEEPSEEK_HOST
// A bare host, because the constructor below puts the scheme before it and "/v1" after it.
#define TESSARY_DEEPSEEK_HOST "api.deepseek.com"
#endif

namespace {

bool contains(const std::vector<std::string>& values, const std::string& value) {
  return std::find(values.begin(), values.end(), value) != values.end();
}

// Never returning lets callers use a value right after its check, as safe_base_url does when it
// dereferences parts.
[[noreturn]] void refuse_ai(const std::string& message) {
  throw AiFeatureError(message, ErrorKind::invalid_input, "AI_CONFIG_INVALID");
}

std::string required_text(const Json& value, const std::string& label, size_t limit) {
  // The type test comes first because get<std::string>() fails on a number or null.
  if (!value.is_string() || text::trim(value.get<std::string>()).empty()) refuse_ai(label + "不能为空");
  std::string trimmed = text::trim(value.get<std::string>());
  if (text::length(trimmed) > limit || text::has_control_char(trimmed)) refuse_ai(label + "格式不正确");
  return trimmed;
}

std::string safe_base_url(const Json& value) {
  // The limit is checked before the slashes go, so they count towards the 500; "v1///" ends up as
  // "v1".
  std::string url = text::rtrim_char(required_text(value, "服务地址", 500), '/');
  const std::optional<url::UrlParts> parts = url::split_url(url);
  if (!parts) refuse_ai("AI 服务地址格式不正确");
  if ((parts->scheme != "http" && parts->scheme != "https") || !parts->has_authority ||
      (parts->host.empty() && !parts->has_userinfo && !parts->has_port)) {
    refuse_ai("AI 服务地址格式不正确");
  }
  if (parts->has_userinfo || !parts->query.empty() || !parts->fragment.empty()) {
    refuse_ai("AI 服务地址只能填写基础地址");
  }
  return url;
}

}  // namespace

ValidatedAiConnection::ValidatedAiConnection()
    : values_{"deepseek", std::string("https://") + TESSARY_DEEPSEEK_HOST + "/v1", "chat", "deepseek-chat"} {}

ValidatedAiConnection default_ai_config() { return ValidatedAiConnection(); }

ValidatedAiConnection normalize_ai_config(const Json& value) {
  if (!value.is_object()) refuse_ai("AI 配置格式不正确");
  // An extra key such as "api_key" is refused, not dropped, and before any value is looked at.
  for (const auto& [key, member] : value.items()) {
    if (key != "provider_type" && key != "base_url" && key != "protocol" && key != "model") {
      refuse_ai("AI 配置包含不支持的字段");
    }
  }
  const RequestBody given(value);
  AiConfig config;
  config.provider_type = required_text(given.member("provider_type"), "服务商", 40);
  // The match is exact after trimming: " openai " passes, "DeepSeek" does not.
  if (!contains(SUPPORTED_PROVIDER_TYPES, config.provider_type)) refuse_ai("暂不支持这个 AI 服务商");
  config.protocol = required_text(given.member("protocol"), "接口类型", 20);
  if (!contains(SUPPORTED_PROTOCOLS, config.protocol)) refuse_ai("暂不支持这个 AI 接口类型");
  config.base_url = safe_base_url(given.member("base_url"));
  config.model = required_text(given.member("model"), "模型", 200);
  return ValidatedAiConnection(std::move(config));
}

std::string normalize_ai_prompt(const Json& value) {
  if (!value.is_string() || text::trim(value.get<std::string>()).empty()) refuse_ai("AI 生成要求不能为空");
  std::string prompt = text::trim(value.get<std::string>());
  // Line breaks and tabs are allowed inside a prompt, unlike in the connection's values.
  if (text::length(prompt) > 4000 || text::has_control_char(prompt, U"\n\r\t")) refuse_ai("AI 生成要求格式不正确");
  return prompt;
}

// Writes just the four keys normalize_ai_config accepts; a fifth would make it refuse this output.
Json ai_config_to_json(const ValidatedAiConnection& connection) {
  const AiConfig& config = connection.values();
  Json out = Json::object();
  out["provider_type"] = config.provider_type;
  out["base_url"] = config.base_url;
  out["protocol"] = config.protocol;
  out["model"] = config.model;
  return out;
}
