/*
 * Tests the metadata routes from request to disk: requests go through the route table and
 * dispatch_request into a real store that writes to a temporary folder. The fixture maps two
 * repository ids to folders and records the ids the resolver is asked for. Besides the replies,
 * the tests look at the saved file or the store, which shows that a refused request changed
 * nothing. GoogleTest builds a new fixture for each test, so no stage or record carries over.
 */
#include "metadata/metadata_routes.h"

#include <gtest/gtest.h>

#include <map>

#include "http/frame.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using testing_support::TempDir;

// Member order matters: file_ is built from dir_ and store_ from file_. routes_ comes last so that
// its handlers, which refer to store_ and to this fixture, are destroyed first.
class MetadataRoutes : public ::testing::Test {
 protected:
  MetadataRoutes() : file_(dir_ / PROJECT_METADATA_FILE), store_(file_) {
    fs::create_directories(dir_ / "work" / "tools");
    fs::create_directories(dir_ / "app");
    // One id contains "/", so the tests also cover ids that span several path segments.
    repos_ = {{"work/tools", (dir_ / "work" / "tools").string()}, {"app", (dir_ / "app").string()}};
    add_project_metadata_routes(routes_, store_, [this](const std::string& repo_id) -> std::optional<std::string> {
      resolved_ids_.push_back(repo_id);
      const auto it = repos_.find(repo_id);
      if (it == repos_.end()) return std::nullopt;
      return it->second;
    });
  }

  // Routes the request and runs the handler as the server does, refusals answered by the frame.
  HttpReply call(const std::string& method, const std::string& path, const std::string& body = "") {
    HttpRequest request;
    request.method = method;
    request.path = path;
    request.headers["content-type"] = "application/json";
    request.body = body;
    return dispatch_request(routes_, request);
  }

  static Json json_of(const HttpReply& reply) { return Json::parse(reply.body); }
  static Json error_body(const std::string& message) { return Json{{"error", message}}; }

  TempDir dir_;
  fs::path file_;
  ProjectMetadataStore store_;
  std::map<std::string, std::string> repos_;
  std::vector<std::string> resolved_ids_;
  RouteTable routes_;
};

// Builds the stage list a reply should carry; a stage missing from `usage` is expected with a
// count of 0.
Json stages_with_usage(const std::vector<StageDefinition>& stages, const std::map<std::string, int>& usage = {}) {
  Json out = Json::array();
  for (const StageDefinition& stage : stages) {
    Json entry = stage_to_json(stage);
    const auto it = usage.find(stage.id);
    entry["usage_count"] = it == usage.end() ? 0 : it->second;
    out.push_back(entry);
  }
  return out;
}

TEST_F(MetadataRoutes, GetStagesWithoutFileAnswersDefaults) {
  const HttpReply reply = call("GET", "/api/project-stages");
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(json_of(reply), Json({{"stages", stages_with_usage(DEFAULT_PROJECT_STAGES)}}));
  // Reading the stages must not create the file.
  EXPECT_FALSE(fs::exists(file_));
}

TEST_F(MetadataRoutes, RepositoryMetadataIsSetAndRemovedWithDisplayFieldsInOrder) {
  HttpReply reply = call("POST", "/api/repo/work/tools/metadata", R"({"stage": "idea", "description": " 工具集 ", "x": 1})");
  EXPECT_EQ(reply.status, 200);
  // Compared as text, so the formatting counts as well as the values. The unknown member x is
  // ignored and the description comes back trimmed.
  EXPECT_EQ(reply.body, json_file::dump_compact(Json::parse(
      R"({"success": true, "project_stage": "idea", "project_stage_label": "初步构思",
          "project_stage_color": "amber", "project_description": "工具集"})")));
  EXPECT_EQ(resolved_ids_, std::vector<std::string>{"work/tools"});
  EXPECT_EQ(store_.get((dir_ / "work" / "tools").string())["project_stage"], "idea");

  // Missing members count as empty text, and an empty record is removed; so is an empty body.
  for (const std::string body : {"{}", ""}) {
    SCOPED_TRACE(body);
    // Sets a record again on each pass, so that the next call has something to remove.
    call("POST", "/api/repo/work/tools/metadata", R"({"stage": "idea", "description": "x"})");
    reply = call("POST", "/api/repo/work/tools/metadata", body);
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(json_of(reply), Json::parse(R"({"success": true, "project_stage": "", "project_stage_label": "未设置",
                                              "project_stage_color": "gray", "project_description": ""})"));
    // Removing the last record leaves the file in place with an empty repositories object.
    EXPECT_EQ(Json::parse(testing_support::read_file(file_))["repositories"], Json::object());
  }
}

TEST_F(MetadataRoutes, UnknownRepositoryIsRefusedBeforeTheBodyIsRead) {
  // This body alone would be refused with 400.
  const HttpReply reply = call("POST", "/api/repo/missing/repo/metadata", "[1]");
  EXPECT_EQ(reply.status, 404);
  EXPECT_EQ(json_of(reply), error_body("找不到 Git 仓库"));
  // The id is everything between the prefix and "/metadata", slash included, and the resolver is
  // asked once.
  EXPECT_EQ(resolved_ids_, std::vector<std::string>{"missing/repo"});
  EXPECT_FALSE(fs::exists(file_));
}

TEST_F(MetadataRoutes, RepositoryMetadataRefusalsCarryTheStoreMessageOnly) {
  const std::string path = "/api/repo/app/metadata";
  // Saves a valid record first, so that the refusals below have a file they could have changed.
  call("POST", path, R"({"stage": "demo", "description": "kept"})");
  const std::string saved = testing_support::read_file(file_);
  struct Case {
    std::string body;
    std::string message;
  };
  // Stage ids are matched exactly, so " idea" with its leading space is refused. Where both
  // members are wrong the stage is reported, because it is checked first. The long description has
  // 201 characters, one over the limit.
  const std::vector<Case> cases = {
      {R"({"stage": null})", "项目阶段无效"},
      {R"({"stage": " idea"})", "项目阶段无效"},
      {R"({"stage": null, "description": 5})", "项目阶段无效"},
      {R"({"stage": "idea", "description": 5})", "项目概述格式不正确"},
      {R"({"description": ")" + std::string(201, 'a') + R"("})", "项目概述不能超过 200 字"},
      {R"({"description": "a\u0007"})", "项目概述包含无效字符"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    const HttpReply reply = call("POST", path, c.body);
    EXPECT_EQ(reply.status, 400);
    EXPECT_EQ(json_of(reply), error_body(c.message));
  }
  EXPECT_EQ(testing_support::read_file(file_), saved);

  // The body rule refuses a non-object body before the store is asked.
  const HttpReply list_body = call("POST", path, R"(["idea"])");
  EXPECT_EQ(list_body.status, 400);
  EXPECT_EQ(json_of(list_body), error_body("请求格式不正确"));
  EXPECT_EQ(testing_support::read_file(file_), saved);
}

TEST_F(MetadataRoutes, SaveFailuresAnswer500) {
  // A directory at the file's name plus ".tmp" makes both saves fail although the requests
  // themselves are valid.
  fs::create_directory(file_.string() + ".tmp");
  for (const auto& [path, body] : std::vector<std::pair<std::string, std::string>>{
           {"/api/repo/app/metadata", R"({"stage": "idea"})"},
           {"/api/project-stages", R"({"stages": [{"label": "A"}]})"}}) {
    SCOPED_TRACE(path);
    const HttpReply reply = call("POST", path, body);
    EXPECT_EQ(reply.status, 500);
    const Json answer = json_of(reply);
    ASSERT_EQ(answer.size(), 1u);
    // Only the start is compared, since the rest is the text of the underlying error.
    EXPECT_TRUE(answer["error"].get<std::string>().starts_with("保存项目资料失败：")) << reply.body;
  }
  EXPECT_FALSE(fs::exists(file_));
}

TEST_F(MetadataRoutes, ReplaceStagesRefusals) {
  Json too_many = Json::array();
  // 31 stages with distinct labels, so that their number is the only fault.
  for (int i = 0; i < 31; ++i) too_many.push_back({{"label", "s" + std::to_string(i)}});
  struct Case {
    std::string body;
    std::string message;
  };
  // "{}" and an empty body both lack `stages`, so the store gets null. "A" and "a" clash because
  // labels are compared after case folding.
  const std::vector<Case> cases = {
      {"{}", "项目阶段必须是列表"},
      {"", "项目阶段必须是列表"},
      {R"({"stages": {"id": "idea"}})", "项目阶段必须是列表"},
      {Json{{"stages", too_many}}.dump(), "项目阶段不能超过 30 个"},
      {R"({"stages": [{"label": "A"}, {"label": "a"}]})", "项目阶段名称不能重复"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    const HttpReply reply = call("POST", "/api/project-stages", c.body);
    EXPECT_EQ(reply.status, 400);
    EXPECT_EQ(json_of(reply), error_body(c.message));
  }
  // A JSON string is not an object, so the body rule answers before the store is asked.
  EXPECT_EQ(json_of(call("POST", "/api/project-stages", R"("stages")")), error_body("请求格式不正确"));
  EXPECT_FALSE(fs::exists(file_));
}

TEST_F(MetadataRoutes, StageSentWithoutItsIdGetsANewIdAndClearsItsRepositories) {
  call("POST", "/api/repo/work/tools/metadata", R"({"stage": "demo"})");
  // Only this record has a description, so it must outlive the loss of its stage.
  call("POST", "/api/repo/app/metadata", R"({"stage": "demo", "description": "still here"})");

  Json stages = json_of(call("GET", "/api/project-stages"))["stages"];
  ASSERT_EQ(stages[1]["id"], "demo");
  ASSERT_EQ(stages[1]["usage_count"], 2);
  // Without its id the stage counts as new although its label is unchanged, so both repositories
  // on "demo" lose their stage. The usage_count sent along is not read.
  stages[1].erase("id");
  const HttpReply reply = call("POST", "/api/project-stages", Json{{"stages", stages}}.dump());
  EXPECT_EQ(reply.status, 200);
  const Json answer = json_of(reply);
  EXPECT_EQ(answer["success"], true);
  EXPECT_EQ(answer["cleared_repositories"], 2);
  ASSERT_EQ(answer["stages"].size(), 5u);
  const std::string new_id = answer["stages"][1]["id"];
  // "custom-" is 7 characters and the UUID without hyphens 32, which makes 39.
  EXPECT_TRUE(new_id.starts_with("custom-") && new_id.size() == 39) << new_id;
  EXPECT_EQ(answer["stages"][1]["label"], "已完成 Demo");
  EXPECT_EQ(answer["stages"][1]["usage_count"], 0);
  // A later GET shows the same generated id, so it was kept and not made for this reply alone.
  EXPECT_EQ(json_of(call("GET", "/api/project-stages"))["stages"], answer["stages"]);

  EXPECT_EQ(store_.get((dir_ / "work" / "tools").string())["project_stage"], "");
  EXPECT_EQ(store_.get((dir_ / "app").string())["project_description"], "still here");
}

}  // namespace
