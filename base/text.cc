/*
 * Decodes UTF-8 to code points, applies the rules for white space, case and length to them, and
 * encodes the result again. One strict decoder, decode_one, decides what is valid for the
 * conversions, the validity check and the length, so they agree on where an invalid byte stands.
 * Case rules look characters up in sorted tables from case_tables. The functions keep no state
 * between calls.
 */
#include "base/text.h"

#include <algorithm>
#include <limits>

#include "base/case_tables.h"

namespace text {

// The separators U+001C to U+001F count as white space here, though Unicode's White_Space property
// leaves them out. The zero-width space U+200B does not count.
bool is_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x20) || c == 0x85 || c == 0xA0 ||
         c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 ||
         c == 0x202F || c == 0x205F || c == 0x3000;
}

namespace {

// Decodes one code point at s[i]; returns its length or 0 when the sequence is invalid.
size_t decode_one(std::string_view s, size_t i, char32_t& out) {
  // The lead byte gives the length and the top bits, and each further byte adds six: E2 82 AC
  // starts as 2, becomes 0x82, then U+20AC. Callers must keep i below s.size(); out is set only on
  // success.
  const auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) {
    out = b0;
    return 1;
  }
  size_t len;
  char32_t cp;
  // 0xC0 and 0xC1 are left out because they could only start a two-byte form of an ASCII
  // character.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2;
    cp = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3;
    cp = b0 & 0x0F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4;
    cp = b0 & 0x07;
  } else {
    return 0;
  }
  if (i + len > s.size()) return 0;
  for (size_t k = 1; k < len; ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b & 0x3F);
  }
  // Refuses what the bit patterns alone let through: overlong forms (E0 80 80 would be U+0000),
  // values above U+10FFFF, and surrogates (ED A0 80 would be U+D800).
  if ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
      (cp >= 0xD800 && cp <= 0xDFFF)) {
    return 0;
  }
  out = cp;
  return len;
}

}  // namespace

std::u32string to_u32(std::string_view s) {
  std::u32string out;
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    char32_t c;
    const size_t n = decode_one(s, i, c);
    if (n == 0) {
      out.push_back(0xFFFD);
      // Moves on by one byte only, so a valid character right after a broken one is still found.
      ++i;
    } else {
      out.push_back(c);
      i += n;
    }
  }
  return out;
}

// The reverse of decode_one. U+5F00 takes the three-byte branch: 0xE0 | 5, 0x80 | 0x3C and 0x80 |
// 0 give E5 BC 80.
std::string to_utf8(char32_t c) {
  std::string out;
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
  return out;
}

std::string to_utf8(std::u32string_view chars) {
  std::string out;
  out.reserve(chars.size());
  for (char32_t c : chars) out += to_utf8(c);
  return out;
}

bool is_valid_utf8(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    char32_t c;
    const size_t n = decode_one(s, i, c);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

std::string make_valid_utf8(std::string_view s) {
  // Byte by byte rather than through UTF-32, which would take four times the text's size (git
  // output can be tens of megabytes).
  std::string out;
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    char32_t c;
    const size_t n = decode_one(s, i, c);
    if (n == 0) {
      // U+FFFD in UTF-8. One bad byte becomes three, so the result can be longer than the input.
      out += "\xEF\xBF\xBD";
      ++i;
    } else {
      out.append(s.data() + i, n);
      i += n;
    }
  }
  return out;
}

std::string trim_also(std::string_view s, std::u32string_view extra) {
  const std::u32string chars = to_u32(s);
  auto drop = [&](char32_t c) { return is_space(c) || extra.find(c) != std::u32string_view::npos; };
  size_t begin = 0, end = chars.size();
  while (begin < end && drop(chars[begin])) ++begin;
  while (end > begin && drop(chars[end - 1])) --end;
  // Valid text with nothing to drop is copied as it is; invalid text goes on, so that its bad
  // bytes come out as U+FFFD.
  if (begin == 0 && end == chars.size() && is_valid_utf8(s)) return std::string(s);
  return to_utf8(std::u32string_view(chars).substr(begin, end - begin));
}

std::string trim(std::string_view s) {
  // Fast path: nothing to trim at either end in plain ASCII.
  if (!s.empty() && static_cast<unsigned char>(s.front()) > 0x20 &&
      static_cast<unsigned char>(s.front()) < 0x80 && static_cast<unsigned char>(s.back()) > 0x20 &&
      static_cast<unsigned char>(s.back()) < 0x80) {
    return std::string(s);
  }
  return trim_also(s, U"");
}

std::string rtrim_char(std::string_view s, char c) {
  while (!s.empty() && s.back() == c) s.remove_suffix(1);
  return std::string(s);
}

// A piece is stored only when it has characters, so runs of white space, also at the ends, give no
// empty pieces.
std::vector<std::string> split_whitespace(std::string_view s) {
  std::vector<std::string> parts;
  std::u32string current;
  for (char32_t c : to_u32(s)) {
    if (is_space(c)) {
      if (!current.empty()) parts.push_back(to_utf8(current));
      current.clear();
    } else {
      current.push_back(c);
    }
  }
  if (!current.empty()) parts.push_back(to_utf8(current));
  return parts;
}

// Keeps empty pieces, unlike split_whitespace: "a,,b" at "," gives "a", "" and "b", and an empty
// text gives one empty piece. join with the same separator restores the text.
std::vector<std::string> split(std::string_view s, std::string_view separator) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (true) {
    const size_t pos = s.find(separator, start);
    if (pos == std::string_view::npos) {
      parts.emplace_back(s.substr(start));
      return parts;
    }
    parts.emplace_back(s.substr(start, pos - start));
    start = pos + separator.size();
  }
}

std::string join(const std::vector<std::string>& parts, std::string_view separator) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i) out += separator;
    out += parts[i];
  }
  return out;
}

// Counts what to_u32 would return, an invalid byte as one, without building the string.
size_t length(std::string_view s) {
  size_t n = 0;
  size_t i = 0;
  while (i < s.size()) {
    char32_t c;
    const size_t k = decode_one(s, i, c);
    i += k == 0 ? 1 : k;
    ++n;
  }
  return n;
}

namespace {

// A binary search, so the table must be sorted by `from`. The pointer leads into the table itself.
template <typename Entry>
const Entry* find_entry(std::span<const Entry> table, char32_t c) {
  const auto it = std::lower_bound(table.begin(), table.end(), c,
                                   [](const Entry& entry, char32_t value) { return entry.from < value; });
  return it != table.end() && it->from == c ? &*it : nullptr;
}

char32_t simple_lower(char32_t c) {
  const case_tables::SimpleMapping* entry = find_entry(case_tables::LOWERCASE, c);
  return entry ? entry->to : c;
}

// upper_bound finds the first range starting after c, so only the range before it can hold c. This
// needs the ranges sorted and not overlapping.
bool is_letter(char32_t c) {
  const auto& letters = case_tables::LETTERS;
  const auto it = std::upper_bound(letters.begin(), letters.end(), c,
                                   [](char32_t value, const case_tables::CodePointRange& range) { return value < range.first; });
  return it != letters.begin() && c <= std::prev(it)->last;
}

}  // namespace

std::string to_lower(std::string_view s) {
  bool ascii = true;
  for (char c : s) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
  // ASCII text needs no table, and neither special case below can occur in it.
  if (ascii) return ascii_lower(s);
  const std::u32string chars = to_u32(s);
  std::u32string lowered;
  lowered.reserve(chars.size());
  for (size_t i = 0; i < chars.size(); ++i) {
    const char32_t c = chars[i];
    if (c == 0x0130) {
      // Capital I with dot above keeps its dot: "i" and a combining dot above.
      lowered += U"i\u0307";
    } else if (c == 0x03A3) {
      // Capital sigma: the medial form before a letter, the final form anywhere else.
      lowered.push_back(i + 1 < chars.size() && is_letter(chars[i + 1]) ? 0x03C3 : 0x03C2);
    } else {
      lowered.push_back(simple_lower(c));
    }
  }
  return to_utf8(lowered);
}

// For comparing, not for showing: one character may become several, so "Straße" and "STRASSE" fold
// to the same text.
std::string casefold(std::string_view s) {
  std::u32string folded;
  folded.reserve(s.size());
  for (char32_t c : to_u32(s)) {
    if (const case_tables::FoldMapping* entry = find_entry(case_tables::FOLDING, c)) {
      for (char32_t part : entry->to) {
        // Zeros fill the unused places of a short mapping and are no characters.
        if (part != 0) folded.push_back(part);
      }
    } else {
      // Without a folding entry the lower-case form is the folded one.
      folded.push_back(simple_lower(c));
    }
  }
  return to_utf8(folded);
}

bool has_control_char(std::string_view s, std::u32string_view allowed) {
  // Looking at bytes is enough: in UTF-8 the bytes of characters beyond ASCII are all 0x80 or
  // more.
  for (unsigned char b : s) {
    if (b < 0x20 && allowed.find(static_cast<char32_t>(b)) == std::u32string_view::npos) return true;
  }
  return false;
}

std::optional<int64_t> parse_decimal_int64(std::string_view digits) {
  if (digits.empty()) return std::nullopt;
  constexpr int64_t MAX = std::numeric_limits<int64_t>::max();
  int64_t value = 0;
  for (const char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    const int digit = c - '0';
    // Tested before multiplying, since signed overflow is undefined. After 922337203685477580 the
    // digit 7 gives exactly that limit and passes; the digit 8 lowers the limit by one and is
    // refused.
    if (value > (MAX - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

// Bytes outside A to Z stay, so UTF-8 sequences come through whole.
std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

}  // namespace text
