// JSON as the program reads it from anyone: its own files, which anyone may have edited, and the
// answers of outside services.
#pragma once

#include <string_view>

#include "base/json_file.h"

namespace json_file {

// How deeply arrays and objects may nest in JSON the program reads: its own files and the
// answers of outside services need a handful of levels.
inline constexpr int MAX_JSON_DEPTH = 64;

// Json::parse for text that may come from anyone. Copying, comparing or writing out a value
// recurses once per level, so a few hundred kilobytes of "[" would overflow a thread's stack long
// after the parse; text nesting deeper than `max_depth` fails here instead, as text that is not
// JSON does: a Json::parse_error naming the byte of the first level too many, or a discarded
// value when `allow_exceptions` is false.
Json parse_bounded(std::string_view text, int max_depth = MAX_JSON_DEPTH, bool allow_exceptions = true);

}  // namespace json_file
