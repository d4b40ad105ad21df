// Path rules shared by settings, discovery and the metadata store.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace paths {

// "~" and "~/x" expand to `home`, "~user" to that user's home; anything else unchanged.
std::string expand_user(std::string_view path, const std::string& home);

// Absolute, symbolic links resolved, "." and ".." removed; a part that does not exist is
// appended as written. Never throws: on a file-system error the lexical form is returned.
std::filesystem::path canonical(const std::filesystem::path& path);

// Component-wise prefix test on canonical paths: /a/b is within /a and /a/b, /a/bc is not within /a/b.
bool is_within(const std::filesystem::path& base, const std::filesystem::path& target);

// Reads a whole file as bytes; nullopt when it can't be opened (errno describes why).
std::optional<std::string> read_file(const std::filesystem::path& path, std::string* error = nullptr);

// At most `limit` bytes from the start of a file. Opened without blocking, so that a FIFO put in
// a file's place can't hang the caller. Throws std::filesystem::filesystem_error.
std::string read_at_most(const std::filesystem::path& file, size_t limit);

// A file-system failure as the user reads it: "Is a directory: /path", without the library's
// "filesystem error: open:" prefix.
std::string error_text(const std::filesystem::filesystem_error& error);

bool is_directory(const std::filesystem::path& path);  // follows links
bool is_regular_file(const std::filesystem::path& path);  // follows links

}  // namespace paths
