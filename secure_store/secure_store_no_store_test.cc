// Where no Secret Service can be reached (tests/keyring/without_store.sh): no session bus, or a
// bus on which nothing provides it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "base/log.h"
#include "secure_store/secure_store.h"

namespace {

// An unset variable reads as empty text, which matches no expected setting, so a plain run stops
// at the assertion that opens each test.
std::string keyring_setting() {
  const char* value = std::getenv("TESSARY_TEST_KEYRING");
  return value ? value : "";
}

// Every operation fails with the user's message and logs its own line, the store's description
// only in the trace.
TEST(NoStore, EveryOperationFailsWithItsMessageAndLogLine) {
  // Fatal on purpose: outside the script the calls below could write to or delete from a real
  // keyring.
  ASSERT_EQ(keyring_setting(), "none") << "run through tests/keyring/without_store.sh";
  struct Case {
    const char* operation;
    std::function<void()> call;
    const char* message;
    const char* log_line;
  };
  // The two saves pass recognisable values, so that the log can be searched for them afterwards.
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
    // Capturing starts before each call, so that the log read below can be held against this
    // case's line.
    logging::start_capture();
    try {
      c.call();
      // Not fatal, so the remaining operations are still tried.
      ADD_FAILURE() << "succeeded without a store";
    } catch (const SecureStorageError& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
    const std::string log = logging::captured();
    // The newline right after the text proves that the line ends there, with nothing of the
    // store's description added to it.
    EXPECT_NE(log.find(std::string(" ERROR secure_store: ") + c.log_line + "\n"), std::string::npos) << log;
    // None of the expected log lines contains these words, so finding them shows that the trace
    // was written as well.
    EXPECT_NE(log.find("Secret Service"), std::string::npos) << "the trace names the cause: " << log;
    EXPECT_EQ(log.find("sk-x"), std::string::npos);
    EXPECT_EQ(log.find("tok-x"), std::string::npos);
  }
}

TEST(NoStore, BlankValueIsRefusedWithoutReachingTheStore) {
  ASSERT_EQ(keyring_setting(), "none") << "run through tests/keyring/without_store.sh";
  struct Save {
    std::function<void(const std::string&)> save;
    const char* empty_message;
  };
  // One capture spans both saves, as nothing at all is expected in it.
  logging::start_capture();
  for (const Save& item : {Save{save_api_key, "API 密钥不能为空"}, Save{save_account_token, "账号登录凭证不能为空"}}) {
    try {
      item.save("  ");
      ADD_FAILURE() << "accepted a blank value";
    } catch (const SecureStorageError& e) {
      EXPECT_STREQ(e.what(), item.empty_message);
    }
  }
  // Without a store, a save that got as far as writing would have logged an error, so an empty log
  // shows that both values were refused beforehand.
  EXPECT_EQ(logging::captured(), "");
}

}  // namespace
