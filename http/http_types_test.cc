// The one body rule: how deeply a body may nest.
#include "http/request_body.h"

#include <gtest/gtest.h>

#include "base/user_error.h"

namespace {

std::string nested_arrays(size_t depth, const std::string& inner = "0") {
  return std::string(depth, '[') + inner + std::string(depth, ']');
}

// An object holding arrays, `depth` levels in all.
std::string nested_object(size_t depth) { return "{\"a\":" + nested_arrays(depth - 1) + "}"; }

Json read(const std::string& body) {
  HttpRequest request;
  request.body = body;
  return read_json_body(request);
}

}  // namespace

TEST(BodyRule, NestingBeyondTheLimitCountsAsMalformed) {
  ASSERT_EQ(MAX_JSON_BODY_DEPTH, 64);
  EXPECT_EQ(read(nested_object(64)), Json::parse(nested_object(64)));
  EXPECT_EQ(read(nested_object(65)), Json::object());
  // A non-empty array is refused while it is within the limit, and read as malformed beyond it.
  EXPECT_THROW(read(nested_arrays(64)), UserError);
  EXPECT_EQ(read(nested_arrays(65)), Json::object());
  EXPECT_EQ(read(std::string(200000, '[')), Json::object());
  EXPECT_EQ(read("{\"stages\":" + nested_arrays(100000) + "}"), Json::object());
  EXPECT_EQ(read("{\"a\":" + std::string(100000, '{')), Json::object());
}
