/*
 * Matches each line's first eight characters against the two markers, one character at a time,
 * with the state kept across blocks so that a marker split between two reads is still found.
 */
#include "git/conflict_markers.h"

#include <array>
#include <fstream>
#include <string>

#include "base/file_system.h"

bool has_conflict_markers(const std::filesystem::path& file) {
  const auto status = file_system::entry_status(file);
  if (!status || status->kind != file_system::EntryKind::regular) return false;
  std::ifstream in(file, std::ios::binary);
  constexpr std::string_view OPENING = "<<<<<<< ";
  constexpr std::string_view CLOSING = ">>>>>>> ";
  std::array<char, 64 * 1024> block{};
  std::string line_start;  // the first characters of the current line, up to a marker's length
  bool watching = true;    // still within the first OPENING.size() characters of the line
  // The last, shorter read fails but still delivers its characters, which gcount() reports.
  while (in.read(block.data(), block.size()) || in.gcount() > 0) {
    const std::streamsize count = in.gcount();
    for (std::streamsize i = 0; i < count; ++i) {
      const char c = block[static_cast<size_t>(i)];
      if (c == '\n') {
        line_start.clear();
        watching = true;
        continue;
      }
      if (!watching) continue;
      line_start += c;
      // Both markers are eight characters long, so one length check serves both.
      if (line_start.size() == OPENING.size()) {
        if (line_start == OPENING || line_start == CLOSING) return true;
        watching = false;
      }
    }
  }
  return false;
}
