#include "git/status_v1.h"

#include <algorithm>
#include <string_view>

#include "base/text.h"

std::vector<ChangeEntry> parse_status_output(const std::string& output) {
  std::vector<ChangeEntry> entries;
  const std::vector<std::string> fields = text::split(output, std::string_view("\0", 1));
  for (size_t i = 0; i < fields.size(); ++i) {
    const std::string& field = fields[i];
    if (text::length(field) < 3) continue;
    const std::u32string chars = text::to_u32(field);
    const char32_t x = chars[0], y = chars[1];
    const std::string path = text::to_utf8(std::u32string_view(chars).substr(3));
    // A rename or a copy (with the copies setting of `status.renames` / `diff.renames`) is
    // followed by the name it came from; that field is not an entry of its own. A rename's former
    // name is kept: its deletion belongs to the same change. A copy's source is left as it is.
    std::string orig_path;
    if (x == U'R' || y == U'R' || x == U'C' || y == U'C') {
      if (i + 1 < fields.size() && (x == U'R' || y == U'R')) orig_path = fields[i + 1];
      ++i;
    }
    ChangeEntry entry;
    entry.path = path;
    entry.orig_path = std::move(orig_path);
    entry.untracked = x == U'?' && y == U'?';
    entry.conflicted = x == U'U' || y == U'U' || (x == U'A' && y == U'A') || (x == U'D' && y == U'D');
    entry.staged = x != U' ' && x != U'?';
    entry.unstaged = y != U' ' && y != U'?';
    if (entry.untracked) {
      entry.status = "?";
    } else if (x != U' ') {
      entry.status = text::to_utf8(x);
    } else if (y != U' ') {
      entry.status = text::to_utf8(y);
    } else {
      entry.status = "?";
    }
    entries.push_back(std::move(entry));
  }
  std::vector<std::pair<std::string, size_t>> keys;
  keys.reserve(entries.size());
  for (size_t i = 0; i < entries.size(); ++i) keys.emplace_back(text::to_lower(entries[i].path), i);
  std::stable_sort(keys.begin(), keys.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<ChangeEntry> sorted;
  sorted.reserve(entries.size());
  for (const auto& [key, index] : keys) sorted.push_back(std::move(entries[index]));
  return sorted;
}
