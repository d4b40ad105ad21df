// JSON as the program writes it: member order kept, non-ASCII as is, invalid UTF-8 replaced,
// and files replaced whole so a crash never leaves a half-written one.
#pragma once

#include <nlohmann/json.hpp>

#include <filesystem>
#include <string>
#include <string_view>

using Json = nlohmann::ordered_json;

namespace json_file {

// Two-space indent, one line break at the end: the layout of every file the program writes.
std::string dump_pretty(const Json& value);
// Compact form for HTTP replies.
std::string dump_compact(const Json& value);

// Writes `content` to "<path>.tmp", flushes it to disk, then moves it over `path` in one step.
// Creates missing parent folders. Throws std::filesystem::filesystem_error on failure.
void write_file_atomically(const std::filesystem::path& path, std::string_view content);
void write_json_file(const std::filesystem::path& path, const Json& value);

}  // namespace json_file
