// The registry's file associations: HKEY_CLASSES_ROOT\<.ext> names the type under "Content Type"
// and, under "PerceivedType", whether the system treats such files as text.
#include <windows.h>

#include "ai/mime_guess.h"
#include "base/windows_text.h"

namespace mime_guess {
namespace {

// A string value of the extension's key; empty when it is missing or not a string.
std::wstring string_value(const std::wstring& key, const wchar_t* name) {
  DWORD size = 0;
  if (RegGetValueW(HKEY_CLASSES_ROOT, key.c_str(), name, RRF_RT_REG_SZ, nullptr, nullptr, &size) != ERROR_SUCCESS ||
      size < sizeof(wchar_t)) {
    return {};
  }
  std::wstring value(size / sizeof(wchar_t), L'\0');
  if (RegGetValueW(HKEY_CLASSES_ROOT, key.c_str(), name, RRF_RT_REG_SZ, nullptr, value.data(), &size) != ERROR_SUCCESS) {
    return {};
  }
  value.resize(wcsnlen(value.c_str(), value.size()));
  return value;
}

}  // namespace

std::optional<SystemType> by_name(std::string_view file_name) {
  const std::size_t dot = file_name.rfind('.');
  if (dot == std::string_view::npos || dot + 1 == file_name.size()) return std::nullopt;
  const std::wstring key = windows_text::to_wide(file_name.substr(dot));
  const std::wstring content_type = string_value(key, L"Content Type");
  if (content_type.empty()) return std::nullopt;
  const std::wstring perceived = string_value(key, L"PerceivedType");
  return SystemType{windows_text::from_wide(content_type), _wcsicmp(perceived.c_str(), L"text") == 0};
}

}  // namespace mime_guess
