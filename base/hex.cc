/*
 * Writes each byte as two hexadecimal digits, high four bits first, and joins such pairs back into
 * bytes.
 */
#include "base/hex.h"

namespace hex {
namespace {

constexpr char DIGITS[] = "0123456789abcdef";

int digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string encode(std::string_view bytes) {
  std::string text;
  text.reserve(bytes.size() * 2);
  for (const char c : bytes) {
    // A char may be negative, and its shift would index before DIGITS. 0xAF gives 10 and 15, so
    // "af".
    const auto byte = static_cast<unsigned char>(c);
    text += DIGITS[byte >> 4];
    text += DIGITS[byte & 0x0F];
  }
  return text;
}

std::optional<std::string> decode(std::string_view text) {
  if (text.size() % 2 != 0) return std::nullopt;
  std::string bytes;
  bytes.reserve(text.size() / 2);
  for (size_t i = 0; i < text.size(); i += 2) {
    const int high = digit_value(text[i]);
    const int low = digit_value(text[i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    // "4a" gives 4 and 10, and 4 << 4 | 10 is 74, the byte 0x4A.
    bytes += static_cast<char>(high << 4 | low);
  }
  return bytes;
}

}  // namespace hex
