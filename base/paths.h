// Path rules shared by settings, discovery and the metadata store.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/unique_fd.h"

namespace paths {

// The program's own data (project descriptions, repository paths, the log) is for its user alone.
// Creates `folder` (missing parents with the usual modes) and narrows the folder itself to the
// user alone (mode 0700; on Windows the profile's inherited rules), also when it existed before
// with a wider mode. False with `error` set when it can't be created or changed, or is not a
// folder.
bool make_private_directory(const std::filesystem::path& folder, std::error_code& error);

// "~" and "~/x" expand to `home`, "~user" to that user's home; anything else unchanged.
std::string expand_user(std::string_view path, const std::string& home);

// Absolute, symbolic links resolved, "." and ".." removed; a part that does not exist is
// appended as written. A dangling link is resolved too: its target is where the file system
// would create a file opened through it. Never throws.
std::filesystem::path canonical(const std::filesystem::path& path);

// Component-wise prefix test on canonical paths: /a/b is within /a and /a/b, /a/bc is not within /a/b.
bool is_within(const std::filesystem::path& base, const std::filesystem::path& target);

// Reads a whole regular file as bytes (through links); nullopt when it can't be opened or is no
// regular file (a folder, a FIFO), with `error` saying why: "Is a directory: /path".
std::optional<std::string> read_file(const std::filesystem::path& path, std::string* error = nullptr);

// At most `limit` bytes from the start of a file. Opened without blocking, so that a FIFO put in
// a file's place can't hang the caller. Throws std::filesystem::filesystem_error.
std::string read_at_most(const std::filesystem::path& file, size_t limit);
// The same from a descriptor already open on `file` (named in the error).
std::string read_at_most(const unique_fd& fd, const std::filesystem::path& file, size_t limit);

// A file-system failure as the user reads it: "Is a directory: /path", without the library's
// "filesystem error: open:" prefix.
std::string error_text(const std::filesystem::filesystem_error& error);

bool is_directory(const std::filesystem::path& path);  // follows links
bool is_regular_file(const std::filesystem::path& path);  // follows links
bool is_symlink(const std::filesystem::path& path);

// Opens an existing regular file for reading without following a link in its last component and
// without ever blocking (a FIFO in its place would hang the open). An empty descriptor with errno
// set otherwise: ELOOP for a link, EISDIR for a folder, EINVAL for anything else that is not a
// regular file.
unique_fd open_regular_file(const std::filesystem::path& path);

}  // namespace paths
