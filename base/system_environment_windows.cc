// The environment through the W functions: the C runtime's narrow ones would read and write it in
// the ANSI code page. Known folders come from the shell (SHGetKnownFolderPath).
#include "base/system_environment.h"

#include <windows.h>
// After windows.h, whose types they take as given.
#include <knownfolders.h>
#include <shlobj.h>

#include "base/utf8_path.h"

namespace system_environment {

namespace {

// The first call only measures and the second fills a string of that size: "😀" is four bytes and
// becomes two UTF-16 units. The length is passed, so no terminating zero is counted. Empty text
// returns early because a length of 0 makes the call fail, and with flags 0 invalid bytes are
// replaced instead of refused.
std::wstring wide(const std::string& text) {
  if (text.empty()) return {};
  const int size = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<size_t>(size), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size);
  return out;
}

// The way back, measured and filled as in wide(). An unpaired surrogate comes out as U+FFFD.
std::string narrow(std::wstring_view text) {
  if (text.empty()) return {};
  const int size =
      WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size, nullptr, nullptr);
  return out;
}

// An empty path counts as no answer, so that callers go on to their fallback.
std::optional<std::filesystem::path> known_folder(REFKNOWNFOLDERID id) {
  PWSTR folder = nullptr;
  std::optional<std::filesystem::path> result;
  if (SUCCEEDED(SHGetKnownFolderPath(id, KF_FLAG_DEFAULT, nullptr, &folder)) && folder && *folder) {
    result = std::filesystem::path(std::wstring(folder));
  }
  // Freed whether or not the call succeeded, as the shell asks; a null pointer is fine here.
  CoTaskMemFree(folder);
  return result;
}

}  // namespace

std::optional<std::string> variable(const std::string& name) {
  const std::wstring wide_name = wide(name);
  std::wstring value(64, L'\0');
  for (;;) {
    // Cleared first, so that an ERROR_ENVVAR_NOT_FOUND left by an earlier call can't make an empty
    // variable look unset.
    SetLastError(ERROR_SUCCESS);
    const DWORD size = GetEnvironmentVariableW(wide_name.c_str(), value.data(), static_cast<DWORD>(value.size()));
    if (size == 0) {
      // Zero is both "not set" and "set but empty".
      if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
      return std::string();
    }
    // When the value fits, size leaves out the terminating zero; when it doesn't, size counts it.
    // So 63 characters fit the first buffer, while 64 give 65 and a second round. The loop looks
    // again each time, as the value may have grown in between.
    if (size < value.size()) {
      value.resize(size);
      return narrow(value);
    }
    value.resize(size);  // the size needed, with its terminating zero
  }
}

bool set_variable(const std::string& name, const std::string& value) {
  // Refuses the same names as setenv does on POSIX.
  if (name.empty() || name.find('=') != std::string::npos) return false;
  // An empty text would remove the variable: SetEnvironmentVariableW keeps "" only as L"".
  const std::wstring wide_value = wide(value);
  return SetEnvironmentVariableW(wide(name).c_str(), wide_value.c_str()) != 0;
}

bool remove_variable(const std::string& name) {
  if (name.empty() || name.find('=') != std::string::npos) return false;
  if (SetEnvironmentVariableW(wide(name).c_str(), nullptr) != 0) return true;
  // Windows calls removing an unset variable an error; here it counts as done.
  return GetLastError() == ERROR_ENVVAR_NOT_FOUND;
}

std::vector<std::string> entries() {
  std::vector<std::string> all;
  LPWCH block = GetEnvironmentStringsW();
  if (!block) return all;
  // The block is a run of zero-terminated strings closed by an empty one; the + 1 steps over each
  // terminator.
  for (const wchar_t* entry = block; *entry; entry += wcslen(entry) + 1) {
    if (*entry != L'=') all.push_back(narrow(entry));
  }
  FreeEnvironmentStringsW(block);
  return all;
}

std::filesystem::path program_file() {
  std::wstring file(MAX_PATH, L'\0');
  for (;;) {
    const DWORD size = GetModuleFileNameW(nullptr, file.data(), static_cast<DWORD>(file.size()));
    if (size == 0) return {};
    // A path that was cut short returns the full buffer size, so only a smaller size proves it
    // complete. The buffer grows from 260 to 520 to 1040 and so on.
    if (size < file.size()) {
      file.resize(size);
      break;
    }
    file.resize(file.size() * 2);  // cut short: try again with room
  }
  std::error_code ec;
  std::filesystem::path resolved = std::filesystem::canonical(std::filesystem::path(file), ec);
  // The path as Windows gave it still serves when links can't be resolved.
  return ec ? std::filesystem::path(file) : resolved;
}

std::filesystem::path home_folder() {
  if (std::optional<std::filesystem::path> profile = known_folder(FOLDERID_Profile)) return *profile;
  if (const std::optional<std::string> profile = variable("USERPROFILE"); profile && !profile->empty()) {
    return paths::from_utf8(*profile);
  }
  return {};
}

std::filesystem::path user_data_base() {
  if (std::optional<std::filesystem::path> roaming = known_folder(FOLDERID_RoamingAppData)) return *roaming;
  return home_folder() / "AppData" / "Roaming";
}

}  // namespace system_environment
