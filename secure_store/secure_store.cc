/*
 * Loads, saves and deletes two secrets in the system's credential store. Each public function
 * pairs one shared operation with one constant item, which supplies the names to look under and
 * the texts for failures. The operation calls system_credentials, and a StoreFailure from there is
 * logged and then rethrown as a SecureStorageError with the user's text. Exceptions of other types
 * pass through unchanged.
 */
#include "secure_store/secure_store.h"

#include "base/log.h"
#include "base/text.h"
#include "secure_store/system_credentials.h"

namespace {

constexpr logging::Logger LOG{"secure_store"};

// One secret: where it lives and what the log and the user read when the store fails. The log
// gets the store's own description as the trace; the secret itself appears in neither.
struct Item {
  // The items below are filled by position and every member has the same type, so two texts in the
  // wrong order would still compile.
  const char* service;
  const char* account;
  const char* load_log;
  const char* load_message;
  // Has no log text beside it, since refusing an empty value is not a failure of the store and is
  // not logged.
  const char* empty_message;
  const char* save_log;
  const char* save_message;
  const char* delete_log;
  const char* delete_message;
};

constexpr Item AI_KEY{SERVICE_NAME,
                      ACCOUNT_NAME,
                      "读取系统安全存储中的 AI 密钥失败",
                      "无法读取系统安全存储中的 AI 密钥",
                      "API 密钥不能为空",
                      "写入系统安全存储中的 AI 密钥失败",
                      "无法把 AI 密钥保存到系统安全存储",
                      "删除系统安全存储中的 AI 密钥失败",
                      "无法删除系统安全存储中的 AI 密钥"};

constexpr Item ACCOUNT_TOKEN{ACCOUNT_TOKEN_SERVICE,
                             ACCOUNT_TOKEN_NAME,
                             "读取系统安全存储中的账号凭证失败",
                             "无法读取系统安全存储中的账号凭证",
                             "账号登录凭证不能为空",
                             "写入系统安全存储中的账号凭证失败",
                             "无法把账号登录凭证保存到系统安全存储",
                             "删除系统安全存储中的账号凭证失败",
                             "无法删除系统安全存储中的账号凭证"};

// Logs before throwing, because the new exception does not carry the cause along. Being noreturn,
// it lets load and remove end their catch blocks without a return value.
[[noreturn]] void fail(const char* log_message, const char* user_message, const std::exception& cause) {
  LOG.error(log_message, logging::exception_trace(cause));
  throw SecureStorageError(user_message);
}

std::string load(const Item& item) {
  try {
    // A missing item and an item stored with empty content look the same to the caller.
    return system_credentials::read(item.service, item.account).value_or("");
  } catch (const system_credentials::StoreFailure& e) {
    fail(item.load_log, item.load_message, e);
  }
}

void save(const Item& item, const std::string& value) {
  // The trimmed text is what gets checked and written: "  sk-first \n" is stored as "sk-first",
  // and "\t\n" counts as empty.
  const std::string trimmed = text::trim(value);
  // Refused before the store is reached: an empty value is never written, store or no store.
  if (trimmed.empty()) throw SecureStorageError(item.empty_message);
  try {
    system_credentials::write(item.service, item.account, trimmed);
  } catch (const system_credentials::StoreFailure& e) {
    fail(item.save_log, item.save_message, e);
  }
}

bool remove(const Item& item) {
  try {
    // False means there was nothing to delete; a store that fails throws instead.
    return system_credentials::remove(item.service, item.account);
  } catch (const system_credentials::StoreFailure& e) {
    fail(item.delete_log, item.delete_message, e);
  }
}

}  // namespace

std::string load_api_key() { return load(AI_KEY); }
void save_api_key(const std::string& api_key) { save(AI_KEY, api_key); }
bool delete_api_key() { return remove(AI_KEY); }
std::string load_account_token() { return load(ACCOUNT_TOKEN); }
void save_account_token(const std::string& token) { save(ACCOUNT_TOKEN, token); }
bool delete_account_token() { return remove(ACCOUNT_TOKEN); }
