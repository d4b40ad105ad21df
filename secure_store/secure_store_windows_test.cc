// The Credential Manager's own limits and names, in the wine prefix of the Windows build.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "base/log.h"
#include "secure_store/secure_store.h"
#include "secure_store/system_credentials.h"

namespace {

constexpr const char* TEST_SERVICE = "Tessary 测试";
constexpr const char* TEST_ACCOUNT = "账号-1";

class CredentialManager : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* setting = std::getenv("TESSARY_TEST_KEYRING");
    ASSERT_STREQ(setting ? setting : "", "private") << "run in the build's own wine prefix";
    system_credentials::remove(TEST_SERVICE, TEST_ACCOUNT);
  }
  void TearDown() override { system_credentials::remove(TEST_SERVICE, TEST_ACCOUNT); }
};

// A blob holds at most 2,560 bytes: the longest value is kept byte for byte, a longer one is
// refused before anything is written, naming both sizes, and the earlier value stays.
TEST_F(CredentialManager, ValuesUpToTheBlobLimitAreKeptLongerOnesRefusedBeforeWriting) {
  const std::string longest(2560, 'k');
  system_credentials::write(TEST_SERVICE, TEST_ACCOUNT, longest);
  EXPECT_EQ(system_credentials::read(TEST_SERVICE, TEST_ACCOUNT), longest);

  for (const std::size_t size : {std::size_t{2561}, std::size_t{100000}}) {
    SCOPED_TRACE(size);
    try {
      system_credentials::write(TEST_SERVICE, TEST_ACCOUNT, std::string(size, 'x'));
      ADD_FAILURE() << "a value over the limit was accepted";
    } catch (const system_credentials::StoreFailure& e) {
      const std::string message = e.what();
      EXPECT_NE(message.find("2560"), std::string::npos) << message;
      EXPECT_NE(message.find(std::to_string(size)), std::string::npos) << message;
      EXPECT_EQ(message.find("xxx"), std::string::npos) << "the value itself is never in the message";
    }
    EXPECT_EQ(system_credentials::read(TEST_SERVICE, TEST_ACCOUNT), longest);
  }
}

// Names and value in Chinese survive the crossing to the system's UTF-16 and back.
TEST_F(CredentialManager, NonAsciiNamesAndValuesRoundTrip) {
  const std::string value = "密钥-sk-\xF0\x9F\x94\x91-end";
  EXPECT_EQ(system_credentials::read(TEST_SERVICE, TEST_ACCOUNT), std::nullopt);
  system_credentials::write(TEST_SERVICE, TEST_ACCOUNT, value);
  EXPECT_EQ(system_credentials::read(TEST_SERVICE, TEST_ACCOUNT), value);
  // Another account of the same service is another item.
  EXPECT_EQ(system_credentials::read(TEST_SERVICE, "账号-2"), std::nullopt);
  EXPECT_TRUE(system_credentials::remove(TEST_SERVICE, TEST_ACCOUNT));
  EXPECT_EQ(system_credentials::read(TEST_SERVICE, TEST_ACCOUNT), std::nullopt);
  EXPECT_FALSE(system_credentials::remove(TEST_SERVICE, TEST_ACCOUNT));
}

// Over the limit, saving a secret fails as any store failure does: the user's message, the log
// line with the reason in its trace, and the secret in neither.
TEST_F(CredentialManager, AnOversizedSecretIsASaveFailureWithItsLogLine) {
  save_account_token("kept-token");
  logging::start_capture();
  try {
    save_account_token("tok-" + std::string(3000, 'z'));
    ADD_FAILURE() << "an oversized token was accepted";
  } catch (const SecureStorageError& e) {
    EXPECT_STREQ(e.what(), "无法把账号登录凭证保存到系统安全存储");
  }
  const std::string log = logging::captured();
  EXPECT_NE(log.find(" ERROR secure_store: 写入系统安全存储中的账号凭证失败\n"), std::string::npos) << log;
  EXPECT_NE(log.find("2560"), std::string::npos) << log;
  EXPECT_EQ(log.find("tok-"), std::string::npos) << log;
  EXPECT_EQ(load_account_token(), "kept-token");
  EXPECT_TRUE(delete_account_token());
}

}  // namespace
