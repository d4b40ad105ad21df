/*
 * Tries each pattern on the last path component and on the whole path, stopping at the first
 * match.
 */
#include "repo/exclusion.h"

#include <algorithm>

#include "base/text.h"
#include "base/wildcard.h"

bool is_scanner_ignored(const std::string& path, const std::vector<std::string>& patterns) {
  if (patterns.empty()) return false;
  std::string normalised = path;
  std::replace(normalised.begin(), normalised.end(), '\\', '/');
  // Decoded to code points so that "?" takes one character, such as "好", not one of its bytes.
  const std::u32string whole = text::to_u32(normalised);
  const size_t slash = whole.rfind(U'/');
  const std::u32string name = slash == std::u32string::npos ? whole : whole.substr(slash + 1);
  for (const std::string& pattern : patterns) {
    const std::u32string p = text::to_u32(pattern);
    if (wildcard_match(p, name) || wildcard_match(p, whole)) return true;
  }
  return false;
}
