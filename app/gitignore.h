// Hiding a path from Git through the repository's top-level .gitignore.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

// The patterns a .gitignore text already holds: its lines (LF, CR LF, a lone CR and the other
// Unicode line separators all end a line), each trimmed, empty ones dropped. Invalid UTF-8 is
// read with U+FFFD.
std::vector<std::string> gitignore_patterns(const std::string& existing_bytes);

// Appends `pattern` and an LF to `gitignore` (created when missing) unless one of its lines
// already holds it; an LF goes first when the existing text lacks a final line break. Returns
// whether anything was written. `gitignore` must already be known to lie inside the repository.
// Throws std::filesystem::filesystem_error when the file system fails.
bool append_gitignore_pattern(const std::filesystem::path& gitignore, const std::string& pattern);
