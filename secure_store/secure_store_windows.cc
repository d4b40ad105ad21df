// Windows: the Credential Manager. Each item is a generic credential whose target name is
// "<service>/<account>" and whose user name is the account, kept for this user on this computer
// (not carried to other computers by a roaming profile). The value is stored as its UTF-8 bytes:
// a token may be longer than the 1,280 UTF-16 characters the blob's 2,560 bytes would hold.
#include <windows.h>
#include <wincred.h>

#include "base/windows_text.h"
#include "secure_store/system_credentials.h"

namespace system_credentials {
namespace {

// CRED_MAX_CREDENTIAL_BLOB_SIZE of the Windows SDK (5 * 512); mingw-w64's headers still carry
// the older 512.
constexpr std::size_t MAX_BLOB_BYTES = 5 * 512;

std::wstring target_name(const std::string& service, const std::string& account) {
  return windows_text::to_wide(service + "/" + account);
}

// The store's description of the failure, with the system's number and its own words.
[[noreturn]] void throw_failure(const std::string& what, DWORD error) {
  std::string description = what + "：错误 " + std::to_string(error);
  wchar_t* words = nullptr;
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error, 0,
      reinterpret_cast<wchar_t*>(&words), 0, nullptr);
  if (length > 0 && words) {
    std::string text = windows_text::from_wide(std::wstring_view(words, length));
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
    if (!text.empty()) description += "（" + text + "）";
  }
  if (words) LocalFree(words);
  throw StoreFailure(description);
}

}  // namespace

std::optional<std::string> read(const std::string& service, const std::string& account) {
  const std::wstring target = target_name(service, account);
  PCREDENTIALW credential = nullptr;
  if (!CredReadW(target.c_str(), CRED_TYPE_GENERIC, 0, &credential)) {
    const DWORD error = GetLastError();
    if (error == ERROR_NOT_FOUND) return std::nullopt;
    throw_failure("读取凭据失败", error);
  }
  std::string value(reinterpret_cast<const char*>(credential->CredentialBlob), credential->CredentialBlobSize);
  SecureZeroMemory(credential->CredentialBlob, credential->CredentialBlobSize);
  CredFree(credential);
  return value;
}

void write(const std::string& service, const std::string& account, const std::string& value) {
  // Refused here rather than by the system, with the sizes said; nothing is written.
  if (value.size() > MAX_BLOB_BYTES) {
    throw StoreFailure("凭据过长：Windows 凭据管理器的一项最多 " + std::to_string(MAX_BLOB_BYTES) +
                       " 字节，这一项有 " + std::to_string(value.size()) + " 字节");
  }
  std::wstring target = target_name(service, account);
  std::wstring user = windows_text::to_wide(account);
  CREDENTIALW credential{};
  credential.Type = CRED_TYPE_GENERIC;
  credential.TargetName = target.data();
  credential.UserName = user.data();
  credential.CredentialBlobSize = static_cast<DWORD>(value.size());
  credential.CredentialBlob = reinterpret_cast<LPBYTE>(const_cast<char*>(value.data()));
  credential.Persist = CRED_PERSIST_LOCAL_MACHINE;
  if (!CredWriteW(&credential, 0)) throw_failure("写入凭据失败", GetLastError());
}

bool remove(const std::string& service, const std::string& account) {
  const std::wstring target = target_name(service, account);
  if (CredDeleteW(target.c_str(), CRED_TYPE_GENERIC, 0)) return true;
  const DWORD error = GetLastError();
  if (error == ERROR_NOT_FOUND) return false;
  throw_failure("删除凭据失败", error);
}

}  // namespace system_credentials
