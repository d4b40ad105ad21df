// The one body rule: how deeply a body may nest, and that no body brings the service down.
#include "http/request_body.h"

#include <gtest/gtest.h>

#include "app/api_test_support.h"
#include "tests/support/temp_dir.h"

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

// Such a body used to overflow the request thread's stack and kill the whole process.
TEST(BodyRule, DeeplyNestedBodiesGetAnOrdinaryReplyAndTheServiceStaysUp) {
  testing_support::TempDir dir;
  std::filesystem::create_directories(dir / "root");
  ApiServer api(dir / "root", dir / "data");
  struct Case {
    std::string body;
    std::string error;
  };
  const Case cases[] = {
      // Read as {}: `stages` is missing.
      {"{\"stages\":" + nested_arrays(100000) + "}", "项目阶段必须是列表"},
      {"{\"stages\":[" + std::string(100000, '{') + "]}", "项目阶段必须是列表"},
      // Within the limit the list is read and its first element judged.
      {"{\"stages\":" + nested_arrays(63) + "}", "项目阶段格式不正确"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body.substr(0, 40));
    const auto response = api.post("/api/project-stages", c.body);
    EXPECT_EQ(response.status, 400);
    EXPECT_EQ(response.json(), (Json{{"error", c.error}}));
  }
  const auto stages = api.post("/api/repo/none/stage", "{\"files\":" + nested_arrays(100000) + "}");
  EXPECT_EQ(stages.status, 404);
  EXPECT_EQ(api.get("/api/project-stages").status, 200);
}
