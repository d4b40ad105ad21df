/*
 * Walks pattern and text once, remembering only the latest `*`: on a mismatch that star takes one
 * more character and matching resumes after it. Earlier stars need no second try, since the latest
 * can absorb whatever they would have.
 */
#include "base/wildcard.h"

bool wildcard_match(std::u32string_view pattern, std::u32string_view text) {
  size_t p = 0, t = 0;
  size_t star_p = std::u32string_view::npos, star_t = 0;
  // Matches one bracket set at pattern[p] against c; returns the index after the set, or npos
  // when "[" is unclosed (then it stands for itself).
  auto match_set = [&](size_t at, char32_t c, bool& matched) -> size_t {
    size_t i = at + 1;
    bool negate = false;
    if (i < pattern.size() && pattern[i] == U'!') {
      negate = true;
      ++i;
    }
    const size_t first = i;
    bool hit = false;
    // A `]` in first place is a member, not the end: `[]a]` matches `]` or `a`.
    while (i < pattern.size() && (pattern[i] != U']' || i == first)) {
      // A `-` right before the closing `]` is a plain member.
      if (i + 2 < pattern.size() && pattern[i + 1] == U'-' && pattern[i + 2] != U']') {
        if (pattern[i] <= c && c <= pattern[i + 2]) hit = true;
        i += 3;
      } else {
        if (pattern[i] == c) hit = true;
        ++i;
      }
    }
    if (i >= pattern.size()) return std::u32string_view::npos;
    matched = hit != negate;
    return i + 1;
  };
  while (t < text.size()) {
    if (p < pattern.size()) {
      const char32_t pc = pattern[p];
      if (pc == U'*') {
        star_p = p++;
        star_t = t;
        continue;
      }
      if (pc == U'?') {
        ++p;
        ++t;
        continue;
      }
      if (pc == U'[') {
        bool matched = false;
        const size_t after = match_set(p, text[t], matched);
        if (after == std::u32string_view::npos) {
          if (text[t] == U'[') {
            ++p;
            ++t;
            continue;
          }
        } else if (matched) {
          p = after;
          ++t;
          continue;
        }
      } else if (pc == text[t]) {
        ++p;
        ++t;
        continue;
      }
    }
    // `*ab` against `aab`: `b` fails on the second `a`, so the star takes the first `a` and `ab`
    // matches the rest.
    if (star_p == std::u32string_view::npos) return false;
    p = star_p + 1;
    t = ++star_t;
  }
  while (p < pattern.size() && pattern[p] == U'*') ++p;
  return p == pattern.size();
}
