/*
 * Carries the bytes through char8_t strings, which std::filesystem reads and writes as UTF-8, so
 * no code page takes part.
 */
#include "base/utf8_path.h"

namespace paths {

std::filesystem::path from_utf8(std::string_view text) {
  return std::filesystem::path(std::u8string(reinterpret_cast<const char8_t*>(text.data()), text.size()));
}

std::string to_utf8(const std::filesystem::path& path) {
  const std::u8string text = path.generic_u8string();
  return std::string(reinterpret_cast<const char*>(text.data()), text.size());
}

}  // namespace paths
