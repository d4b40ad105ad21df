#include "ai/ai_service.h"

#include <gtest/gtest.h>

#include <functional>

#include "ai/ai_service_test_helpers.h"
#include "http/frame.h"
#include "net/https_client.h"

namespace {

using namespace ai_service_testing;

TEST(AiKeyRules, OnlyTheThreeLocalHostsNeedNoKey) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"http://localhost:11434/v1", false}, {"http://LocalHost:11434", false}, {"http://127.0.0.1/v1", false},
      {"http://[::1]:8080/v1", false},      {"https://127.0.0.2/v1", true},   {"https://api.example.com/v1", true},
      {"http://localhost.example.com", true}, {"http://[::2]:1", true},
  };
  for (const auto& [base_url, needs] : cases) {
    EXPECT_EQ(needs_api_key(connection(base_url)), needs) << base_url;
  }
}

TEST(AiKeyRules, BindingLeavesOutTheModelAndValidatesFirst) {
  EXPECT_EQ(ai_key_binding(connection("https://api.example.com/v1//", "responses", "openai", "a")),
            "openai|https://api.example.com/v1|responses");
  EXPECT_EQ(ai_key_binding(connection("https://x.example/v1", "chat", "custom", "a")),
            ai_key_binding(connection("https://x.example/v1", "chat", "custom", "b")));
  EXPECT_NE(ai_key_binding(connection("https://x.example/v1", "chat")),
            ai_key_binding(connection("https://x.example/v1", "responses")));
  expect_failure([] { ai_key_binding(connection("ftp://x.example")); }, "AI 服务地址格式不正确", 400,
                 "AI_CONFIG_INVALID");
  expect_failure([] { needs_api_key(connection("https://x.example", "chat", "DeepSeek")); }, "暂不支持这个 AI 服务商",
                 400, "AI_CONFIG_INVALID");
}

TEST(CommitMessage, FencesAreRemovedOnceAndLengthIsChecked) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"  修复登录  ", "修复登录"},
      {"```\n修复登录\n```", "修复登录"},
      {"```MarkDown\n修复登录\n```  ", "修复登录"},
      {"```TEXT 修复登录```", "修复登录"},
      {"```python\nprint()\n```", "python\nprint()"},
      {"用 ``` 包起来", "用 ``` 包起来"},
      {"```\n```\n两层\n```\n```", "```\n两层\n```"},
  };
  for (const auto& [raw, cleaned] : cases) EXPECT_EQ(normalize_commit_message(raw), cleaned) << raw;

  const std::string longest(5000, 'x');
  EXPECT_EQ(normalize_commit_message("```\n" + longest + "\n```"), longest);
  std::string chinese;
  for (int i = 0; i < 5000; ++i) chinese += "字";
  EXPECT_EQ(normalize_commit_message(chinese), chinese);  // characters, not bytes
  expect_failure([&] { normalize_commit_message(longest + "y"); }, "AI 返回的提交说明过长，请重试", 502,
                 "AI_RESPONSE_TOO_LONG");
  for (const std::string empty : {"", "  \n", "```markdown\n```", "``````"}) {
    expect_failure([&] { normalize_commit_message(empty); }, "AI 没有生成提交说明", 502, "AI_EMPTY_RESPONSE");
  }
}

TEST(ReplyText, ChatAndResponsesFormsAreReadAsTheInterfacesDefineThem) {
  const ValidatedAiConnection chat = connection("http://localhost");
  const ValidatedAiConnection responses = connection("http://localhost", "responses");
  struct Case {
    const ValidatedAiConnection* config;
    const char* reply;
    const char* text;  // nullptr: refused
  };
  const std::vector<Case> cases = {
      {&chat, R"({"choices": [{"message": {"content": " 文字 \n"}}]})", " 文字 \n"},
      {&chat, R"({"choices": [{"message": {"content": "  "}}, {"message": {"content": "later"}}]})", nullptr},
      {&chat, R"({"choices": []})", nullptr},
      {&chat, R"({"choices": [{"message": {"content": 5}}]})", nullptr},
      {&chat, R"({"output_text": "wrong form"})", nullptr},
      {&responses, R"({"output_text": "direct", "output": [{"content": [{"text": "ignored"}]}]})", "direct"},
      {&responses, R"({"output_text": " ", "output": [{"content": [{"type": "output_text", "text": "a"},
                      {"type": "refusal", "text": "b"}]}, "x", {"content": "y"}]})", "a\nb"},
      {&responses, R"({"output": [{"content": [{"text": ""}, {"text": " "}]}]})", "\n "},
      {&responses, R"({"output": [{"content": [{"type": "output_text"}]}]})", nullptr},
      {&responses, R"({"choices": [{"message": {"content": "wrong form"}}]})", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reply);
    const Json reply = Json::parse(c.reply);
    if (c.text) {
      EXPECT_EQ(ai_service::_extract_text(*c.config, reply), c.text);
    } else {
      expect_failure([&] { ai_service::_extract_text(*c.config, reply); }, "AI 服务没有返回可用文字", 502,
                     "AI_INVALID_RESPONSE");
    }
  }
  expect_failure([&] { ai_service::_extract_text(chat, Json::array({1})); }, "AI 服务返回了无法识别的内容", 502,
                 "AI_INVALID_RESPONSE");
}

TEST(ErrorReply, DetailComesFromTheKnownMembersCutTo300Characters) {
  const std::string long_message = std::string(280, 'a') + std::string(40, 'b');
  std::string chinese;
  for (int i = 0; i < 310; ++i) chinese += "错";
  const std::string chinese_cut = chinese.substr(0, 300 * 3);
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"({"error": {"message": ")" + long_message + R"("}})", long_message.substr(0, 300)},
      {R"({"error": {"message": ")" + chinese + R"("}})", chinese_cut},
      {R"({"error": "rate limited", "message": "other"})", "rate limited"},
      {R"({"error": {"code": 1}, "message": "from message"})", "from message"},
      {R"({"error": {"code": 1}})", "请检查密钥、模型和服务地址"},
      {"<html>Bad Gateway</html>", "请检查密钥、模型和服务地址"},
      {"[\"error\"]", "请检查密钥、模型和服务地址"},
      {"{\"message\": \"\xff\"}", "请检查密钥、模型和服务地址"},
      {"", "请检查密钥、模型和服务地址"},
  };
  for (const auto& [body, detail] : cases) EXPECT_EQ(ai_service::_http_error_message(body), detail) << body;
}

}  // namespace
