// Looking at the changes of one repository (the staged and unstaged diffs, one file's diff or
// content) and hiding a path from Git through the repository's top-level .gitignore.
#pragma once

#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/status.h"
#include "git/git_network.h"

// The largest untracked file whose content is shown (256 KiB).
inline constexpr std::uintmax_t MAX_PREVIEW_BYTES = 262144;

inline constexpr const char* PREVIEW_TOO_LARGE = "(文件超过 256 KB，未加载内容)";
inline constexpr const char* PREVIEW_BINARY = "(二进制文件，不显示内容)";
inline constexpr const char* PREVIEW_NO_DIFF = "(该状态下暂无差异)";

// The start of every `git diff` the views run: never a program the repository's configuration
// names (diff.external, a textconv filter), only Git's own diff. Then "--cached" for "staged".
std::vector<std::string> diff_command(bool staged);

// `git diff [--cached] -- <paths>` over the entries that have a change on the `stage` side
// ("staged" or "unstaged"; untracked files have no diff). "" when there is no such path (git is
// not run) or when git fails, so that the combined view never fails because of one diff.
std::string visible_diff(const std::string& repo_path, const std::vector<ChangeEntry>& entries,
                         const std::string& stage, const RunGit& run_git);

// What the page is shown for an untracked file: its text, or a placeholder when it is larger than
// MAX_PREVIEW_BYTES (then it is never opened) or holds a zero byte. Invalid UTF-8 becomes U+FFFD.
// Throws std::filesystem::filesystem_error when the file system fails.
struct FilePreview {
  std::string content;
  bool binary = false;
};
FilePreview preview_untracked_file(const std::filesystem::path& file);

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

