// Path rules shared by settings, discovery and the metadata store.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace paths {

std::string home_directory();
// "~" and "~/x" expand to the home folder, "~user" to that user's home; anything else unchanged.
std::string expand_user(std::string_view path);

// Absolute, symbolic links resolved, "." and ".." removed; a part that does not exist is
// appended as written. A dangling link is resolved too: its target is where the file system
// would create a file opened through it. Never throws.
std::filesystem::path canonical(const std::filesystem::path& path);

// Component-wise prefix test on canonical paths: /a/b is within /a and /a/b, /a/bc is not within /a/b.
bool is_within(const std::filesystem::path& base, const std::filesystem::path& target);

// Reads a whole regular file as bytes (through links); nullopt when it can't be opened or is no
// regular file (a folder, a FIFO), with `error` saying why: "Is a directory: /path".
std::optional<std::string> read_file(const std::filesystem::path& path, std::string* error = nullptr);

// A file-system failure as the user reads it: "Is a directory: /path", without the library's
// "filesystem error: open:" prefix.
std::string error_text(const std::filesystem::filesystem_error& error);

bool is_directory(const std::filesystem::path& path);  // follows links
bool is_regular_file(const std::filesystem::path& path);  // follows links
bool is_symlink(const std::filesystem::path& path);

// Opens an existing regular file for reading without following a link in its last component and
// without ever blocking (a FIFO in its place would hang the open). -1 with errno set otherwise:
// ELOOP for a link, EISDIR for a folder, EINVAL for anything else that is not a regular file.
int open_regular_file(const std::filesystem::path& path);

}  // namespace paths
