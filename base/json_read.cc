#include "base/json_read.h"

#include <string>

namespace json_file {

namespace {

// The byte (counted from 1, as the parser counts) of the first bracket that opens level
// max_depth + 1, outside strings; 0 when there is none. Exact for valid JSON, and text that is
// not valid JSON fails in the parser whatever this says.
size_t first_too_deep_byte(std::string_view text, int max_depth) {
  int depth = 0;
  bool in_string = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\') ++i;
      else if (c == '"') in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > max_depth) return i + 1;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return 0;
}

}  // namespace

Json parse_bounded(std::string_view text, int max_depth, bool allow_exceptions) {
  if (const size_t byte = first_too_deep_byte(text, max_depth); byte != 0) {
    if (!allow_exceptions) return Json(Json::value_t::discarded);
    throw Json::parse_error::create(
        101, byte, "nesting deeper than " + std::to_string(max_depth) + " levels", nullptr);
  }
  try {
    return Json::parse(text, nullptr, allow_exceptions);
  } catch (const Json::out_of_range& e) {
    // A number beyond what a double holds (1e999) is text no reader can use, as a fault of
    // syntax is; the parser reports it apart, and readers that refuse bad JSON would miss it.
    throw Json::parse_error::create(101, 0, e.what(), nullptr);
  }
}

}  // namespace json_file
