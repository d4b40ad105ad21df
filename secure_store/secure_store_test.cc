/*
 * Checks both secrets against a real credential store, through the public functions and through a
 * lookup made outside them. The parameterised tests run once for each secret, with its functions,
 * names and refusal text taken from a SecretOperations value. Each test first insists on the
 * private keyring setting, and the parameterised ones then delete what an earlier run left. A last
 * test uses both secrets together to show that they do not share an item.
 */
#include "secure_store/secure_store.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>

#include "secure_store/lookup_as_other_program.h"

namespace {

// These tests write to the credential store: they run only inside the throw-away keyring of
// tests/keyring/with_keyring.sh, or in the wine prefix of the Windows build, never against the
// store of the person running them.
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

class WithKeyring : public ::testing::TestWithParam<SecretOperations> {
 protected:
  void SetUp() override {
    // A fatal failure here leaves SetUp at once and skips the test's body, so neither the removal
    // below nor the test touches the store.
    ASSERT_EQ(keyring_setting(), "private") << "run through tests/keyring/with_keyring.sh";
    // The result is ignored: false just means there was nothing left over.
    GetParam().remove();
  }
};

TEST_P(WithKeyring, StoresTrimmedValueReadableByOtherProgramsAndDeletesOnce) {
  const SecretOperations& item = GetParam();
  EXPECT_EQ(item.load(), "");

  item.save("  sk-first \n");
  EXPECT_EQ(item.load(), "sk-first");
  // Loading alone would also succeed if saving and loading shared a wrong name; the outside lookup
  // shows that the item lies under the published names.
  EXPECT_EQ(lookup_as_other_program(item.service, item.account), "sk-first");

  item.save("sk-second");  // replaces, does not add a second item
  EXPECT_EQ(item.load(), "sk-second");

  EXPECT_TRUE(item.remove());
  // The second removal finds nothing and says so without throwing.
  EXPECT_FALSE(item.remove());
  EXPECT_EQ(item.load(), "");
  EXPECT_EQ(lookup_as_other_program(item.service, item.account), "");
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
  // Three refused saves must neither clear nor overwrite the earlier value.
  EXPECT_EQ(item.load(), "kept");
  item.remove();
}

// Has its own suite name because googletest does not allow TEST and TEST_P in one suite; without
// the fixture it must check the setting itself.
TEST(WithKeyringItems, TheTwoSecretsAreSeparateItems) {
  ASSERT_EQ(keyring_setting(), "private") << "run through tests/keyring/with_keyring.sh";
  save_api_key("the-ai-key");
  save_account_token("the-token");
  EXPECT_EQ(load_api_key(), "the-ai-key");
  EXPECT_EQ(load_account_token(), "the-token");
  EXPECT_TRUE(delete_api_key());
  // Deleting the key must leave the token, which would fail if both were stored under the same
  // names.
  EXPECT_EQ(load_account_token(), "the-token");
  EXPECT_TRUE(delete_account_token());
}

// The names replace the default indexes 0 and 1 in the test names; googletest wants them unique
// and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Items, WithKeyring, ::testing::Values(AI_KEY, TOKEN),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
