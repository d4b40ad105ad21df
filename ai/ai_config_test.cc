/*
 * Checks the connection and prompt rules by feeding in good and bad JSON and comparing either the
 * normalized value or the exact refusal message. Static assertions add what must hold at compile
 * time: a validated connection cannot be built from raw values or changed through its accessor.
 * The last test sends connections through JSON and back.
 */
#include "ai/ai_config.h"

#include <gtest/gtest.h>

#include <type_traits>

#include "tests/support/refusal.h"

namespace {

// The refusal's message, as testing_support::refusal gives it; every refusal of a connection
// or of the instructions carries the code AI_CONFIG_INVALID.
template <class Fn>
std::string refusal(Fn fn) {
  // The inner catch checks the code and rethrows, so the outer helper still gets the exception and
  // its message. When nothing is thrown the result is an empty string, which the accepted case
  // below expects.
  return testing_support::refusal([&] {
    try {
      fn();
    } catch (const AiFeatureError& e) {
      EXPECT_EQ(e.code, "AI_CONFIG_INVALID") << e.what();
      throw;
    }
  });
}

// Always gives all four members, so the cases with an extra or a missing one write their JSON out.
Json ai(const std::string& provider, const std::string& url, const std::string& protocol, const std::string& model) {
  return Json{{"provider_type", provider}, {"base_url", url}, {"protocol", protocol}, {"model", model}};
}

}  // namespace

TEST(AiConfigRules, Connection) {
  struct Case {
    Json value;
    std::string message;
  };
  // Each refused case breaks one rule, so its message shows which check caught it. The long
  // address has 10 + 500 = 510 characters and fails in required_text, hence the message without
  // "AI"; the malformed ones get past that and fail in safe_base_url. A missing model is reported
  // like an empty one.
  const Case cases[] = {
      {ai("deepseek", "https://api.example.com/v1", "chat", "m"), ""},
      {"x", "AI 配置格式不正确"},
      {Json{{"provider_type", "openai"}, {"base_url", "https://a"}, {"protocol", "chat"}, {"model", "m"}, {"api_key", "k"}},
       "AI 配置包含不支持的字段"},
      {ai("DeepSeek", "https://a", "chat", "m"), "暂不支持这个 AI 服务商"},
      {ai(" ", "https://a", "chat", "m"), "服务商不能为空"},
      {ai("openai", "https://a", "grpc", "m"), "暂不支持这个 AI 接口类型"},
      {ai("openai", "ftp://a", "chat", "m"), "AI 服务地址格式不正确"},
      {ai("openai", "https://[::1/v1", "chat", "m"), "AI 服务地址格式不正确"},
      {ai("openai", "https:///v1", "chat", "m"), "AI 服务地址格式不正确"},
      {ai("openai", "https://a/v1?x=1", "chat", "m"), "AI 服务地址只能填写基础地址"},
      {ai("openai", "https://a/v1#x", "chat", "m"), "AI 服务地址只能填写基础地址"},
      {ai("openai", "https://user@a/v1", "chat", "m"), "AI 服务地址只能填写基础地址"},
      {ai("openai", "https://a/" + std::string(500, 'x'), "chat", "m"), "服务地址格式不正确"},
      {ai("openai", "https://a", "chat", "m\x01"), "模型格式不正确"},
      {Json{{"provider_type", "openai"}, {"base_url", "https://a"}, {"protocol", "chat"}}, "模型不能为空"},
  };
  for (const Case& c : cases) {
    // The dumped JSON tells which case failed, as the loop goes on after a mismatch.
    EXPECT_EQ(refusal([&] { normalize_ai_config(c.value); }), c.message) << c.value.dump();
  }
  EXPECT_EQ(normalize_ai_config(ai(" openai ", " https://a.example/v1/// ", "responses", " gpt ")),
            (AiConfig{"openai", "https://a.example/v1", "responses", "gpt"}));
  // Holds only while the build leaves TESSARY_DEEPSEEK_HOST at its default.
  EXPECT_EQ(default_ai_config(), (AiConfig{"deepseek", "https://api.deepseek.com/v1", "chat", "deepseek-chat"}));
}

TEST(AiConfigRules, Prompt) {
  // Only the outer spaces go; the inner line break and tab stay.
  EXPECT_EQ(normalize_ai_prompt(Json(" a\n\tb ")), "a\n\tb");
  EXPECT_EQ(refusal([] { normalize_ai_prompt(Json(" ")); }), "AI 生成要求不能为空");
  EXPECT_EQ(refusal([] { normalize_ai_prompt(Json("a\x01")); }), "AI 生成要求格式不正确");
  // One character over the limit of 4000.
  EXPECT_EQ(refusal([] { normalize_ai_prompt(Json(std::string(4001, 'a'))); }), "AI 生成要求格式不正确");
  EXPECT_EQ(normalize_ai_prompt(Json(DEFAULT_AI_PROMPT)), DEFAULT_AI_PROMPT);
}

// Holding a ValidatedAiConnection means its values passed the rules: nothing else can make one,
// and what the settings file stores of one reads back as the same connection.
static_assert(!std::is_constructible_v<ValidatedAiConnection, AiConfig>);
static_assert(!std::is_constructible_v<ValidatedAiConnection, std::string, std::string, std::string, std::string>);
static_assert(!std::is_convertible_v<AiConfig, ValidatedAiConnection>);
// Even a non-const connection hands out a const reference, so its values cannot be altered after
// the check.
static_assert(std::is_same_v<decltype(std::declval<ValidatedAiConnection&>().values()), const AiConfig&>);

TEST(AiConfigRules, AValidatedConnectionReadsBackAsItself) {
  // The last one has a bracketed IPv6 host, a port and no path, which the rules must accept as it
  // stands.
  const ValidatedAiConnection connections[] = {
      default_ai_config(),
      ValidatedAiConnection(),
      normalize_ai_config(ai(" openai ", " https://a.example/v1/// ", "responses", " gpt ")),
      normalize_ai_config(ai("ollama", "http://[::1]:11434", "chat", "qwen")),
  };
  for (const ValidatedAiConnection& connection : connections) {
    // Normalizing has to leave already normalized values alone, and the built-in values, which
    // never went through the rules, have to satisfy them too.
    EXPECT_EQ(normalize_ai_config(ai_config_to_json(connection)), connection) << ai_config_to_json(connection).dump();
  }
  EXPECT_EQ(ValidatedAiConnection(), default_ai_config());
}
