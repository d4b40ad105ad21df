#include "account/account_token.h"

#include "account/account_error.h"
#include "secure_store/secure_store.h"

namespace account_token {

std::string load() {
  try {
    return load_account_token();
  } catch (const SecureStorageError& e) {
    ACCOUNT_SYNC_LOG.error(std::string("读取账号凭证失败：") + e.what());
    throw AccountSyncError(e.what(), "SECURE_STORAGE_ERROR");
  }
}

void save(const std::string& token) {
  try {
    save_account_token(token);
  } catch (const SecureStorageError& e) {
    ACCOUNT_SYNC_LOG.error(std::string("保存账号凭证失败：") + e.what());
    throw AccountSyncError(e.what(), "SECURE_STORAGE_ERROR");
  }
}

void erase() {
  try {
    delete_account_token();
  } catch (const SecureStorageError& e) {
    ACCOUNT_SYNC_LOG.error(std::string("删除账号凭证失败：") + e.what());
    throw AccountSyncError(e.what(), "SECURE_STORAGE_ERROR");
  }
}

}  // namespace account_token
