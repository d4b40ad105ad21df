/*
 * Runs the bounded parser on text at, just over and far over its nesting limit, and on text that
 * is not usable JSON. Refusals are checked both as exceptions and as discarded values.
 */
#include "base/json_read.h"

#include <gtest/gtest.h>

namespace {

std::string nested_arrays(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

}  // namespace

TEST(JsonRead, BoundedParseRefusesNestingDeeperThanItsBound) {
  struct Case {
    std::string text;
    int max_depth;
    size_t refused_at_byte;  // 0: parsed
  };
  // In the fourth nesting case the brackets open at bytes 1, 7, 13 and 14; with a limit of 3 the
  // one at 14 is refused.
  const Case cases[] = {
      {nested_arrays(json_file::MAX_JSON_DEPTH), json_file::MAX_JSON_DEPTH, 0},
      {nested_arrays(json_file::MAX_JSON_DEPTH + 1), json_file::MAX_JSON_DEPTH, json_file::MAX_JSON_DEPTH + 1},
      {nested_arrays(100000), json_file::MAX_JSON_DEPTH, json_file::MAX_JSON_DEPTH + 1},
      {R"({"a": {"b": [1]}})", 3, 0},
      {R"({"a": {"b": [{}]}})", 3, 14},
      // Brackets inside strings, escaped quotes included, open nothing.
      {R"({"x": "[[[{{\"[[[", "y": ["]]]"]})", 2, 0},
      {R"(["\\", [[1]]])", 2, 9},
  };
  for (const Case& c : cases) {
    // One case is 200000 characters long, so the trace shows just its start.
    SCOPED_TRACE(c.text.substr(0, 40));
    if (c.refused_at_byte == 0) {
      // Within the limit the result must equal the plain parser's.
      EXPECT_EQ(json_file::parse_bounded(c.text, c.max_depth), Json::parse(c.text));
      continue;
    }
    try {
      json_file::parse_bounded(c.text, c.max_depth);
      ADD_FAILURE() << "parsed";
    } catch (const Json::parse_error& e) {
      EXPECT_EQ(e.byte, c.refused_at_byte);
    }
    EXPECT_TRUE(json_file::parse_bounded(c.text, c.max_depth, /*allow_exceptions=*/false).is_discarded());
  }
}

TEST(JsonRead, BoundedParseFailsOnTextThatIsNotJsonAsTheParserDoes) {
  EXPECT_THROW(json_file::parse_bounded("{\"a\": }"), Json::parse_error);
  // The depth scan finds nothing too deep in this unclosed array, so the refusal comes from the
  // parser itself.
  EXPECT_TRUE(json_file::parse_bounded("[1, 2", json_file::MAX_JSON_DEPTH, false).is_discarded());
  // A number too large for a double is as unusable, and fails the same way.
  EXPECT_THROW(json_file::parse_bounded("{\"version\": 1e999}"), Json::parse_error);
  EXPECT_TRUE(json_file::parse_bounded("[1e999]", json_file::MAX_JSON_DEPTH, false).is_discarded());
}
