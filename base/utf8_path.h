// Text in this program is UTF-8; a path is in the system's own encoding (bytes on Linux and
// macOS, UTF-16 on Windows, where `path(std::string)` would read the bytes in the ANSI code page
// and `.string()` would write them back in it). These two are the only crossings between them.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace paths {

std::filesystem::path from_utf8(std::string_view text);

// With `/` between the parts on every system, as repository ids and replies show them.
std::string to_utf8(const std::filesystem::path& path);

}  // namespace paths
