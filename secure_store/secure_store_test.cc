#include "secure_store/secure_store.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>

#include "base/log.h"
#include "base/process.h"

namespace {

// These tests write to the credential store: they run only inside the throw-away keyring of
// tests/keyring/with_keyring.sh or where no store exists (without_store.sh), never against the
// keyring of the person running them.
std::string keyring_setting() {
  const char* value = std::getenv("TESSARY_TEST_KEYRING");
  return value ? value : "";
}

struct SecretOperations {
  const char* name;
  const char* service;
  const char* account;
  std::function<std::string()> load;
  std::function<void(const std::string&)> save;
  std::function<bool()> remove;
  const char* empty_message;
};

const SecretOperations AI_KEY{"ai_key", SERVICE_NAME, ACCOUNT_NAME, load_api_key, save_api_key, delete_api_key,
                              "API 密钥不能为空"};
const SecretOperations TOKEN{"token", ACCOUNT_TOKEN_SERVICE, ACCOUNT_TOKEN_NAME, load_account_token,
                             save_account_token, delete_account_token, "账号登录凭证不能为空"};

// What another program reading the Secret Service by the two attributes finds.
std::string secret_tool_lookup(const SecretOperations& item) {
  const process::Result result =
      process::run("/usr/bin/secret-tool", {"lookup", "service", item.service, "account", item.account}, "",
                   std::chrono::seconds(10));
  EXPECT_TRUE(result.started) << result.failure;
  return result.out;
}

class WithKeyring : public ::testing::TestWithParam<SecretOperations> {
 protected:
  void SetUp() override {
    ASSERT_EQ(keyring_setting(), "private") << "run through tests/keyring/with_keyring.sh";
    GetParam().remove();
  }
};

TEST_P(WithKeyring, StoresTrimmedValueReadableByOtherProgramsAndDeletesOnce) {
  const SecretOperations& item = GetParam();
  EXPECT_EQ(item.load(), "");

  item.save("  sk-first \n");
  EXPECT_EQ(item.load(), "sk-first");
  EXPECT_EQ(secret_tool_lookup(item), "sk-first");

  item.save("sk-second");  // replaces, does not add a second item
  EXPECT_EQ(item.load(), "sk-second");

  EXPECT_TRUE(item.remove());
  EXPECT_FALSE(item.remove());
  EXPECT_EQ(item.load(), "");
  EXPECT_EQ(secret_tool_lookup(item), "");
}

TEST_P(WithKeyring, BlankValueIsRefusedAndLeavesStoredValue) {
  const SecretOperations& item = GetParam();
  item.save("kept");
  for (const std::string blank : {"", "   ", "\t\n"}) {
    try {
      item.save(blank);
      ADD_FAILURE() << "accepted a blank value";
    } catch (const SecureStorageError& e) {
      EXPECT_STREQ(e.what(), item.empty_message);
    }
  }
  EXPECT_EQ(item.load(), "kept");
  item.remove();
}

TEST(WithKeyringItems, TheTwoSecretsAreSeparateItems) {
  ASSERT_EQ(keyring_setting(), "private") << "run through tests/keyring/with_keyring.sh";
  save_api_key("the-ai-key");
  save_account_token("the-token");
  EXPECT_EQ(load_api_key(), "the-ai-key");
  EXPECT_EQ(load_account_token(), "the-token");
  EXPECT_TRUE(delete_api_key());
  EXPECT_EQ(load_account_token(), "the-token");
  EXPECT_TRUE(delete_account_token());
}

INSTANTIATE_TEST_SUITE_P(Items, WithKeyring, ::testing::Values(AI_KEY, TOKEN),
                         [](const auto& info) { return std::string(info.param.name); });

// No session bus, or a bus without a Secret Service: every operation fails with the user's
// message and logs its own line, the store's description only in the trace.
TEST(NoStore, EveryOperationFailsWithItsMessageAndLogLine) {
  ASSERT_EQ(keyring_setting(), "none") << "run through tests/keyring/without_store.sh";
  struct Case {
    const char* operation;
    std::function<void()> call;
    const char* message;
    const char* log_line;
  };
  const std::vector<Case> cases = {
      {"load_api_key", [] { load_api_key(); }, "无法读取系统安全存储中的 AI 密钥", "读取系统安全存储中的 AI 密钥失败"},
      {"save_api_key", [] { save_api_key("sk-x"); }, "无法把 AI 密钥保存到系统安全存储",
       "写入系统安全存储中的 AI 密钥失败"},
      {"delete_api_key", [] { delete_api_key(); }, "无法删除系统安全存储中的 AI 密钥",
       "删除系统安全存储中的 AI 密钥失败"},
      {"load_account_token", [] { load_account_token(); }, "无法读取系统安全存储中的账号凭证",
       "读取系统安全存储中的账号凭证失败"},
      {"save_account_token", [] { save_account_token("tok-x"); }, "无法把账号登录凭证保存到系统安全存储",
       "写入系统安全存储中的账号凭证失败"},
      {"delete_account_token", [] { delete_account_token(); }, "无法删除系统安全存储中的账号凭证",
       "删除系统安全存储中的账号凭证失败"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.operation);
    logging::start_capture();
    try {
      c.call();
      ADD_FAILURE() << "succeeded without a store";
    } catch (const SecureStorageError& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
    const std::string log = logging::captured();
    EXPECT_NE(log.find(std::string(" ERROR secure_store: ") + c.log_line + "\n"), std::string::npos) << log;
    EXPECT_NE(log.find("Secret Service"), std::string::npos) << "the trace names the cause: " << log;
    EXPECT_EQ(log.find("sk-x"), std::string::npos);
    EXPECT_EQ(log.find("tok-x"), std::string::npos);
  }
}

TEST(NoStore, BlankValueIsRefusedWithoutReachingTheStore) {
  ASSERT_EQ(keyring_setting(), "none") << "run through tests/keyring/without_store.sh";
  logging::start_capture();
  for (const SecretOperations& item : {AI_KEY, TOKEN}) {
    try {
      item.save("  ");
      ADD_FAILURE() << "accepted a blank value";
    } catch (const SecureStorageError& e) {
      EXPECT_STREQ(e.what(), item.empty_message);
    }
  }
  EXPECT_EQ(logging::captured(), "");
}

}  // namespace
