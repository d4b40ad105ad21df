// Unicode-aware text rules shared by every component: all lengths and limits count code points,
// white space is the Unicode set, and lower-casing / case folding follow Unicode.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace text {

bool is_space(char32_t c);

// Lenient decoding: an invalid sequence becomes U+FFFD. Valid input round-trips unchanged.
std::u32string to_u32(std::string_view utf8);
std::string to_utf8(std::u32string_view chars);
std::string to_utf8(char32_t c);
bool is_valid_utf8(std::string_view bytes);
std::string make_valid_utf8(std::string_view bytes);

std::string trim(std::string_view s);
// Trims white space and also the given extra characters.
std::string trim_also(std::string_view s, std::u32string_view extra);
std::string rtrim_char(std::string_view s, char c);
std::vector<std::string> split_whitespace(std::string_view s);
std::vector<std::string> split(std::string_view s, std::string_view separator);
std::string join(const std::vector<std::string>& parts, std::string_view separator);

size_t length(std::string_view utf8);
std::string to_lower(std::string_view utf8);
std::string casefold(std::string_view utf8);

// True when some character is below U+0020 and not among `allowed`.
bool has_control_char(std::string_view utf8, std::u32string_view allowed = {});

// A decimal whole number: one or more ASCII digits and nothing else (no sign, no blanks). nullopt
// for anything else, and for a value beyond int64: such a number is treated as unreadable rather
// than clamped to a value it is not. Git's commit times and counts are read by this one rule.
std::optional<int64_t> parse_decimal_int64(std::string_view digits);

std::string ascii_lower(std::string_view s);

}  // namespace text
