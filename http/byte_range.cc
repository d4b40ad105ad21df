/*
 * Reads a Range value into pairs of numbers, then turns a pair into an offset and length once the
 * body size is known. In between, -1 marks a number that was left out.
 */
#include "http/byte_range.h"

#include <algorithm>
#include <cctype>
#include <charconv>

bool parse_ranges(const std::string& value, std::vector<ByteRange>& ranges) {
  // bytes=A-B[,  A-B]... where either number may be left out.
  if (!value.starts_with("bytes=")) return false;
  size_t at = 6;
  // Moves the shared position past the digits. A missing number leaves -1 in place and succeeds;
  // one too large for long long fails.
  const auto number = [&value, &at](long long& out) {
    const size_t start = at;
    while (at < value.size() && value[at] >= '0' && value[at] <= '9') ++at;
    if (at == start) return true;  // left out
    const auto [end, error] = std::from_chars(value.data() + start, value.data() + at, out);
    return error == std::errc();
  };
  for (bool first = true;; first = false) {
    if (!first) {
      if (at >= value.size() || value[at] != ',') return false;
      ++at;
      while (at < value.size() && std::isspace(static_cast<unsigned char>(value[at]))) ++at;
    }
    ByteRange range;
    if (!number(range.first) || at >= value.size() || value[at] != '-') return false;
    ++at;
    if (!number(range.last)) return false;
    if (range.first != -1 && range.last != -1 && range.first > range.last) return false;
    ranges.push_back(range);
    if (at == value.size()) return true;
  }
}

std::pair<size_t, size_t> range_span(const ByteRange& range, size_t size) {
  long long first = range.first;
  long long last = range.last;
  const long long whole = static_cast<long long>(size);
  if (first == -1 && last == -1) return {0, size};
  // With only the second number given, it counts bytes from the end: "-500" of 1234 bytes gives
  // first 734, last 1233 and length 500. Asking for more than the body holds starts at 0.
  if (first == -1) {
    first = std::max(0LL, whole - last);
    last = whole - 1;
  }
  if (last == -1) last = whole - 1;
  return {static_cast<size_t>(first), static_cast<size_t>(last - first) + 1};
}

std::string content_range(size_t offset, size_t length, size_t size) {
  return "bytes " + std::to_string(offset) + "-" + std::to_string(offset + length - 1) + "/" + std::to_string(size);
}
