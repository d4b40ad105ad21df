// The frame in front of the real service: the body rule as the endpoints read it, repository ids
// in paths, the page and the static files.
#include <gtest/gtest.h>

#include <map>

#include "app/api_test_support.h"
#include "base/log.h"
#include "tests/support/git_fixture.h"
#include "tests/support/temp_dir.h"

using testing_support::TempDir;

class FrameOverHttp : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(dir / "root");
    std::filesystem::copy(testing_support::source_resources(), dir / "resources",
                          std::filesystem::copy_options::recursive);
    api = std::make_unique<ApiServer>(dir / "root", dir / "data", (dir / "resources").string());
  }
  TempDir dir;
  std::unique_ptr<ApiServer> api;
};

TEST_F(FrameOverHttp, BodyRuleTreatsEmptyValuesAsAnEmptyObject) {
  struct Case {
    std::string body;
    int status;
    std::string error;
  };
  // POST /api/project-stages answers "项目阶段必须是列表" for an empty object: it shows the body was
  // taken as {} rather than refused.
  const Case cases[] = {
      {"", 400, "项目阶段必须是列表"},        {"null", 400, "项目阶段必须是列表"},
      {"[]", 400, "项目阶段必须是列表"},      {"0", 400, "项目阶段必须是列表"},
      {"false", 400, "项目阶段必须是列表"},   {"\"\"", 400, "项目阶段必须是列表"},
      {"{not json", 400, "项目阶段必须是列表"}, {"[1]", 400, "请求格式不正确"},
      {"\"x\"", 400, "请求格式不正确"},       {"true", 400, "请求格式不正确"},
      {"3", 400, "请求格式不正确"},
      // Numbers are judged as written, whatever their size: a double cannot hold the first ones.
      {"1e400", 400, "请求格式不正确"},        {"-1E+400", 400, "请求格式不正确"},
      {"1e-400", 400, "请求格式不正确"},       {" 123456789012345678901234567890\n", 400, "请求格式不正确"},
      {"0.0", 400, "项目阶段必须是列表"},      {"-0e999", 400, "项目阶段必须是列表"},
      {"01", 400, "项目阶段必须是列表"},       {"1e", 400, "项目阶段必须是列表"},
  };
  for (const Case& c : cases) {
    const auto response = api->post("/api/project-stages", c.body);
    EXPECT_EQ(response.status, c.status) << c.body;
    EXPECT_EQ(response.json(), (Json{{"error", c.error}})) << c.body;
  }
}

TEST_F(FrameOverHttp, PageAllowsNoFramesAndNoScriptFromElsewhere) {
  const auto page = api->get("/");
  ASSERT_EQ(page.status, 200);
  const std::string policy = "; " + page.header("content-security-policy") + ";";
  for (const std::string directive : {"default-src 'self'", "script-src 'self'", "connect-src 'self'",
                                      "frame-src 'none'", "child-src 'none'", "frame-ancestors 'none'"}) {
    EXPECT_NE(policy.find("; " + directive + ";"), std::string::npos) << directive << " in " << policy;
  }
  // The policy forbids inline script: the page must not need any.
  EXPECT_EQ(page.body.find("<script>"), std::string::npos);
  for (size_t at = page.body.find("<script"); at != std::string::npos; at = page.body.find("<script", at + 1)) {
    EXPECT_NE(page.body.substr(at, page.body.find('>', at) - at).find(" src=\"/static/"), std::string::npos);
  }
}

TEST_F(FrameOverHttp, RepositoryRoutesTakeIdsWithSlashesAndNeverAnEmptyId) {
  testing_support::GitRepo::init(dir / "root" / "work" / "tools").commit_file("a", "a\n", "one");
  testing_support::GitRepo::init(dir / "root" / "a" / "diff").commit_file("a", "a\n", "one");
  EXPECT_EQ(api->get("/api/repo/work/tools/history").status, 200);
  EXPECT_EQ(api->get("/api/repo/work%2Ftools/history").status, 200);
  EXPECT_EQ(api->get("/api/repo/work/x/../tools/history").status, 200);
  EXPECT_EQ(api->get("/api/repo/a/diff/history").json()["commits"].size(), 1u);
  EXPECT_EQ(api->get("/api/repo//history").status, 404);
  EXPECT_EQ(api->get("/api/repo/history").status, 404);
  EXPECT_EQ(api->get("/api/repo/nothing/history").json(), (Json{{"error", "找不到 Git 仓库"}}));
  EXPECT_EQ(api->get("/api/repo/..%2F..%2Fetc/history").status, 404);
  EXPECT_EQ(api->get("/api/repo/a%00b/history").status, 404);
}

namespace {

std::string nested_arrays(size_t depth) { return std::string(depth, '[') + "0" + std::string(depth, ']'); }

}  // namespace

// Such a body used to overflow the request thread's stack and kill the whole process.
TEST(BodyRule, DeeplyNestedBodiesGetAnOrdinaryReplyAndTheServiceStaysUp) {
  TempDir dir;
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
