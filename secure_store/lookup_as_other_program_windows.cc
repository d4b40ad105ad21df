// The Credential Manager's generic credential "<service>/<account>", as any program reads it.
#include <windows.h>
#include <wincred.h>

#include <gtest/gtest.h>

#include "secure_store/lookup_as_other_program.h"

std::string lookup_as_other_program(const std::string& service, const std::string& account) {
  // Has to be built exactly as the store's own code builds it, or the lookup finds nothing.
  const std::string target = service + "/" + account;
  // The names in these tests are ASCII.
  const std::wstring wide_target(target.begin(), target.end());
  PCREDENTIALW credential = nullptr;
  if (!CredReadW(wide_target.c_str(), CRED_TYPE_GENERIC, 0, &credential)) {
    // Any other error fails the test, yet the function still returns the empty text.
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_FOUND));
    return "";
  }
  // The blob has no terminating null, so its size in bytes sets the length.
  std::string value(reinterpret_cast<const char*>(credential->CredentialBlob), credential->CredentialBlobSize);
  const std::wstring user = credential->UserName ? credential->UserName : L"";
  EXPECT_EQ(user, std::wstring(account.begin(), account.end()));
  EXPECT_EQ(credential->Persist, static_cast<DWORD>(CRED_PERSIST_LOCAL_MACHINE));
  // Value and user were copied out above, because this frees the whole credential, blob and
  // strings included.
  CredFree(credential);
  return value;
}
