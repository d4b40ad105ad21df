// Hiding a path from Git through the repository's top-level .gitignore.
#pragma once

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

// The patterns a .gitignore text already holds: its lines (LF, CR LF, a lone CR and the other
// Unicode line separators all end a line), each trimmed, empty ones dropped. Invalid UTF-8 is
// read with U+FFFD.
std::vector<std::string> gitignore_patterns(const std::string& existing_bytes);

// A name that can't be written as one line of .gitignore.
inline constexpr const char* IGNORE_NAME_HAS_LINE_BREAK = "文件名包含换行符，无法写入 .gitignore";

// The .gitignore line that ignores exactly the path `relative` (as resolved, "/" separators):
// every character Git's ignore syntax gives a meaning to is escaped with a backslash ("*", "?",
// "[", "\", a leading "#" or "!", blanks at either end, which Git or the duplicate check would
// drop), and a folder gets a trailing "/". The caller refuses names holding LF or CR first.
std::string gitignore_pattern_for(const std::string& relative, bool folder);

// .gitignore is something that must be neither read nor written: a symbolic link (in its place
// after its path was resolved), a FIFO, a socket or a device.
class GitignoreNotAFileError : public std::runtime_error {
 public:
  GitignoreNotAFileError() : std::runtime_error(".gitignore is not a regular file") {}
};

// Appends `pattern` and an LF to `gitignore` (created when missing) unless one of its lines
// already holds it; an LF goes first when the existing text lacks a final line break. Returns
// whether anything was written. `gitignore` must be canonical and already known to lie inside
// the repository; its last component is never followed as a link.
// Throws GitignoreNotAFileError, or std::filesystem::filesystem_error when the file system fails.
bool append_gitignore_pattern(const std::filesystem::path& gitignore, const std::string& pattern);
