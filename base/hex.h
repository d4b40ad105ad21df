// Bytes written as lower-case hexadecimal text, and read back.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace hex {

// Two lower-case digits per byte.
std::string encode(std::string_view bytes);
// The bytes that `text` spells, digits in either case; nullopt for an odd length or a character
// that is not a hexadecimal digit.
std::optional<std::string> decode(std::string_view text);

}  // namespace hex
