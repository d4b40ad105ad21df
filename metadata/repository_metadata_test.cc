/*
 * Exercises the checks on submitted stage lists and single repository records, then the store that
 * loads, changes and saves both as one JSON file. refusal_of turns a thrown ProjectMetadataError
 * into a message and status, so that faults can be compared as plain values, while stages_json,
 * with_usage and fields build the JSON a successful call should return. Store tests work in a
 * TempDir, and several open a second store on the same file, so that what was saved is compared
 * with what the first store holds in memory. The last tests cover saves that fail halfway and
 * changes racing on several threads.
 */
#include "metadata/repository_metadata.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <regex>
#include <set>
#include <thread>

#include "http/frame.h"
#include "tests/support/temp_dir.h"
#include "base/utf8_path.h"

namespace {

namespace fs = std::filesystem;
using testing_support::TempDir;

// The default state, empty message and status 0, stands for "nothing was thrown". A test expecting
// 400 or 500 therefore fails when the code accepts what it should refuse.
struct Refusal {
  std::string message;
  int status = 0;
};

// The ProjectMetadataError that `action` throws; an empty message when it throws nothing.
template <class Action>
Refusal refusal_of(Action&& action) {
  // Just this one error type is turned into a value. Another exception leaves the helper and fails
  // the test through gtest instead of passing for a refusal.
  try {
    action();
  } catch (const ProjectMetadataError& e) {
    return {e.what(), reply_status(e)};
  }
  return {};
}

// Appends whole strings, so a multi-byte character stays intact: repeat("开", 33) is 33 characters
// but 99 bytes in UTF-8. The length tests depend on this to show that limits count characters.
std::string repeat(const std::string& piece, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}

Json stages_json(const std::vector<StageDefinition>& stages) {
  Json out = Json::array();
  for (const StageDefinition& stage : stages) out.push_back(stage_to_json(stage));
  return out;
}

// Builds what list_stages() should return: each stage's JSON plus the number of records using it.
// Stages absent from `usage` get 0, so a test names just the ones in use. A key in `usage` that
// matches no stage is ignored without notice.
Json with_usage(const std::vector<StageDefinition>& stages, const std::map<std::string, int>& usage = {}) {
  Json out = stages_json(stages);
  for (Json& stage : out) {
    const auto it = usage.find(stage["id"].get<std::string>());
    stage["usage_count"] = it == usage.end() ? 0 : it->second;
  }
  return out;
}

// The four members that get() and update() return for a repository. Comparing whole objects also
// catches an extra or missing member.
Json fields(const std::string& stage, const std::string& label, const std::string& color, const std::string& description) {
  Json out = Json::object();
  out["project_stage"] = stage;
  out["project_stage_label"] = label;
  out["project_stage_color"] = color;
  out["project_description"] = description;
  return out;
}

// What a repository without a record shows: the stage id is empty, yet label and colour still
// carry displayable values.
Json unset_fields() { return fields("", "未设置", "gray", ""); }

// Reads the saved file directly, past the store, to show which records really reached the disk.
// at() throws when "repositories" is missing, so a malformed file fails the test instead of
// looking like an empty one.
std::vector<std::string> file_repository_keys(const fs::path& file) {
  const Json data = Json::parse(testing_support::read_file(file));
  std::vector<std::string> keys;
  for (const auto& [key, value] : data.at("repositories").items()) keys.push_back(key);
  return keys;
}

// "custom-" and the 32 hex digits of a version 4 UUID without dashes: 12 + 1 + 3 + 1 + 15. The
// fixed 4 is the version digit, and [89ab] holds the variant bits.
const std::regex GENERATED_ID("^custom-[0-9a-f]{12}4[0-9a-f]{3}[89ab][0-9a-f]{15}$");

// ----------------------------------------------------------------------------------------------
// Validation of a submitted stage list

TEST(StageListValidation, FirstFaultDecidesTheMessage) {
  // 65 characters, one more than the longest id accepted in the next test.
  const std::string id65 = "a" + repeat("b", 64);
  Json too_many = Json::array();
  for (int i = 0; i < 31; ++i) too_many.push_back(5);  // counted before any element is looked at
  struct Case {
    Json stages;
    std::string message;
  };
  // Many entries hold two faults to pin the order of checks. Label 5 with id 5 reports the label;
  // "A" and "a" sharing the id "ab" report the repeated name. "bad id" followed by a repeated
  // label reports the id, so one element is checked completely before the next. A missing label
  // counts as empty and gets the length message, while a null label is a format fault even when
  // "name" is usable. "Straße" equals " STRASSE" because names are compared trimmed and
  // case-folded, with ß becoming ss.
  const std::vector<Case> cases = {
      {Json::object(), "项目阶段必须是列表"},
      {Json(), "项目阶段必须是列表"},
      {"idea", "项目阶段必须是列表"},
      {too_many, "项目阶段不能超过 30 个"},
      {Json::parse(R"([5])"), "项目阶段格式不正确"},
      {Json::parse(R"([{"label": "A", "id": "ok"}, "B"])"), "项目阶段格式不正确"},
      {Json::parse(R"([{"label": 5}])"), "项目阶段名称格式不正确"},
      {Json::parse(R"([{"label": null, "name": "Idea"}])"), "项目阶段名称格式不正确"},
      {Json::parse(R"([{"label": 5, "id": 5}])"), "项目阶段名称格式不正确"},
      {Json::parse(R"([{"id": "ab"}])"), "项目阶段名称不能超过 32 字"},
      {Json::parse(R"([{"label": " \u3000\u00a0 "}])"), "项目阶段名称不能超过 32 字"},
      {Json::parse(R"([{"label": ")" + repeat("开", 33) + R"("}])"), "项目阶段名称不能超过 32 字"},
      {Json::parse(R"([{"label": "a\tb"}])"), "项目阶段名称包含无效字符"},
      {Json::parse(R"([{"label": "a\u0001"}])"), "项目阶段名称包含无效字符"},
      {Json::parse(R"([{"label": "online"}, {"label": "Online"}])"), "项目阶段名称不能重复"},
      {Json::parse(R"([{"label": "Straße"}, {"label": " STRASSE"}])"), "项目阶段名称不能重复"},
      {Json::parse(R"([{"label": "A", "id": "ab"}, {"label": "a", "id": "ab"}])"), "项目阶段名称不能重复"},
      {Json::parse(R"([{"label": "A", "id": 5}])"), "项目阶段编号格式不正确"},
      {Json::parse(R"([{"label": "A", "id": null}])"), "项目阶段编号格式不正确"},
      {Json::parse(R"([{"label": "A", "id": "a"}])"), "项目阶段编号格式不正确"},
      {Json::parse(R"([{"label": "A", "id": ")" + id65 + R"("}])"), "项目阶段编号格式不正确"},
      {Json::parse(R"([{"label": "A", "id": "unset"}])"), "项目阶段编号格式不正确"},
      {Json::parse(R"([{"label": "A", "id": " UNSET "}])"), "项目阶段编号格式不正确"},
      {Json::parse(R"([{"label": "A", "id": "-ab"}])"), "项目阶段编号格式不正确"},
      {Json::parse(R"([{"label": "A", "id": "_ab"}])"), "项目阶段编号格式不正确"},
      {Json::parse(R"([{"label": "A", "id": "ab c"}])"), "项目阶段编号格式不正确"},
      {Json::parse(R"([{"label": "A", "id": "idé"}])"), "项目阶段编号格式不正确"},
      {Json::parse(R"([{"label": "A", "id": "bad id"}, {"label": "a"}])"), "项目阶段编号格式不正确"},
      {Json::parse(R"([{"label": "A", "id": "ab"}, {"label": "B", "id": " AB "}])"), "项目阶段编号不能重复"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stages.dump());
    const Refusal refusal = refusal_of([&] { normalize_stages(c.stages); });
    EXPECT_EQ(refusal.message, c.message);
    EXPECT_EQ(refusal.status, 400);
  }
}

TEST(StageListValidation, AcceptedListsAreTrimmedLowerCasedAndColouredByPosition) {
  // Both values sit exactly on their limit, 1 + 63 = 64 characters for an id and 32 for a label,
  // and so pair with the refused 65 and 33 above.
  const std::string id64 = "a" + repeat("b", 63);
  const std::string label32 = repeat("开", 32);
  struct Case {
    Json stages;
    std::vector<StageDefinition> expected;
  };
  // "name" stands in for a missing "label" and is ignored when both are present. In the long list,
  // position 1 gives amber, 2 purple, 3 blue, 4 green and 5 red; position 6 comes back to gray,
  // the colour of position 0. A valid colour is kept and does not shift the later ones, since the
  // position in the list decides and not the number of colours handed out.
  const std::vector<Case> cases = {
      {Json::array(), {}},
      {Json::parse(R"([{"id": " Idea ", "label": " 初步构思 ", "color": "red"}])"), {{"idea", "初步构思", "red"}}},
      {Json::parse(R"([{"id": ")" + id64 + R"(", "label": ")" + label32 + R"("}])"), {{id64, label32, "gray"}}},
      {Json::parse(R"([{"id": "ab", "name": " Demo "}])"), {{"ab", "Demo", "gray"}}},
      {Json::parse(R"([{"id": "ab", "label": "A", "name": "ignored"}])"), {{"ab", "A", "gray"}}},
      // Unknown, wrongly cased or non-text colours take the palette entry of their position.
      {Json::parse(R"([
          {"id": "s0", "label": "0", "color": "red"},
          {"id": "s1", "label": "1", "color": "pink"},
          {"id": "s2", "label": "2", "color": "Blue"},
          {"id": "s3", "label": "3", "color": 5},
          {"id": "s4", "label": "4"},
          {"id": "s5", "label": "5", "color": null},
          {"id": "s6", "label": "6", "color": "pink"},
          {"id": "s7", "label": "7", "color": "green"}])"),
       {{"s0", "0", "red"}, {"s1", "1", "amber"}, {"s2", "2", "purple"}, {"s3", "3", "blue"},
        {"s4", "4", "green"}, {"s5", "5", "red"}, {"s6", "6", "gray"}, {"s7", "7", "green"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stages.dump());
    EXPECT_EQ(normalize_stages(c.stages), c.expected);
  }

  // Thirty is the largest accepted count. The labels must differ or the duplicate check would
  // refuse the list, and the ids are generated, which is why the size alone is compared.
  Json thirty = Json::array();
  for (int i = 0; i < 30; ++i) thirty.push_back({{"label", "stage " + std::to_string(i)}});
  EXPECT_EQ(normalize_stages(thirty).size(), 30u);
}

TEST(StageListValidation, MissingOrBlankIdsBecomeDistinctRandomUuids) {
  // Three ways to leave an id out: no member, an empty text, and one that trimming empties,
  // including the ideographic space U+3000.
  const Json stages = Json::parse(R"([{"label": "A"}, {"label": "B", "id": ""}, {"label": "C", "id": " \t\u3000"}])");
  std::set<std::string> seen;
  // The second round submits the same list again. Two rounds of three stages must give six
  // different ids, so an id derived from the label or position would fail here.
  for (int round = 0; round < 2; ++round) {
    for (const StageDefinition& stage : normalize_stages(stages)) {
      EXPECT_TRUE(std::regex_match(stage.id, GENERATED_ID)) << stage.id;
      seen.insert(stage.id);
    }
  }
  EXPECT_EQ(seen.size(), 6u);
}

// ----------------------------------------------------------------------------------------------
// Validation of one repository's record

TEST(RecordValidation, StageIsCheckedExactlyThenTheDescription) {
  // Exactly the longest description. It is accepted below with white space around it, so trimming
  // comes before counting; one more character is refused.
  const std::string chars200 = repeat("字", 200);
  struct Case {
    Json stage;
    Json description;
    std::string message;  // empty: accepted as `expected`
    ProjectRecord expected;
  };
  // A stage must match an id as it stands, so " idea" and "Idea" are refused here although stage
  // lists trim and lower-case ids. With both values wrong the stage is reported, and 200
  // characters plus a control character report the length first. Line breaks and tabs are allowed
  // inside a description. The literals "a\x01" "b" are split because \x would otherwise take the b
  // as another hex digit.
  const std::vector<Case> cases = {
      {"", "", "", {"", ""}},
      {"idea", "  hi\u3000", "", {"idea", "hi"}},
      {"", " \n" + chars200 + "\t ", "", {"", chars200}},
      {"demo", "line 1\nline 2\r\n\tindented", "", {"demo", "line 1\nline 2\r\n\tindented"}},
      {" idea", "", "项目阶段无效", {}},
      {"Idea", "", "项目阶段无效", {}},
      {"unknown", "", "项目阶段无效", {}},
      {Json(), "", "项目阶段无效", {}},
      {5, "", "项目阶段无效", {}},
      {Json(), 5, "项目阶段无效", {}},
      {"", Json(), "项目概述格式不正确", {}},
      {"idea", Json::array(), "项目概述格式不正确", {}},
      {"", chars200 + "字", "项目概述不能超过 200 字", {}},
      {"", chars200 + "\x01", "项目概述不能超过 200 字", {}},
      {"", "a\x01" "b", "项目概述包含无效字符", {}},
      {"", "a\x1b" "b", "项目概述包含无效字符", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stage.dump() + " / " + c.description.dump());
    if (c.message.empty()) {
      EXPECT_EQ(normalize_project_record(c.stage, c.description, DEFAULT_PROJECT_STAGES), c.expected);
    } else {
      const Refusal refusal =
          refusal_of([&] { normalize_project_record(c.stage, c.description, DEFAULT_PROJECT_STAGES); });
      EXPECT_EQ(refusal.message, c.message);
      EXPECT_EQ(refusal.status, 400);
    }
  }
}

// ----------------------------------------------------------------------------------------------
// Loading

TEST(ProjectMetadataLoading, MissingFileMeansDefaultsAndOnlyAChangeWritesIt) {
  TempDir dir;
  // The "data" folder is deliberately not created, so the test also shows that the first save
  // creates it.
  const fs::path file = dir / "data" / PROJECT_METADATA_FILE;
  ProjectMetadataStore store(file);
  EXPECT_EQ(store.list_stages(), with_usage(DEFAULT_PROJECT_STAGES));
  EXPECT_EQ(store.get(paths::to_utf8(dir / "repo")), unset_fields());

  EXPECT_EQ(refusal_of([&] { store.update(paths::to_utf8(dir / "repo"), "nope", ""); }).message, "项目阶段无效");
  EXPECT_EQ(refusal_of([&] { store.replace_stages(Json::object()); }).message, "项目阶段必须是列表");
  // Neither loading, reading nor the two refused changes may touch the disk. This has to be
  // checked before the first accepted update, which creates the folder.
  EXPECT_FALSE(fs::exists(dir / "data"));

  // The new store reads the file just written. It lists the defaults again with "idea" counted
  // once, so the change survived a restart.
  store.update(paths::to_utf8(dir / "repo"), "idea", "");
  EXPECT_EQ(ProjectMetadataStore(file).list_stages(), with_usage(DEFAULT_PROJECT_STAGES, {{"idea", 1}}));
}

TEST(ProjectMetadataLoading, UnusableFilesAreRefusedAndLeftUntouched) {
  TempDir dir;
  // Record keys must be absolute paths. With a relative one, the cases about bad records would
  // stop at the path message instead.
  const std::string abs = paths::to_utf8(dir / "repo");
  struct Case {
    std::string content;
    std::string message;  // a message ending in "：" is a prefix
    int status;
  };
  // Faults of the file itself answer 500; faults found by the stage and record checks keep those
  // checks' own messages and 400. The 100000 nested brackets are well-formed JSON, but must be
  // refused as a read failure instead of exhausting the stack. An empty "stages" list is taken
  // literally and not replaced by the defaults, so a record with "idea" is refused under it.
  const std::vector<Case> cases = {
      {"", "读取项目资料失败：", 500},
      {"{\"repositories\": {}", "读取项目资料失败：", 500},
      {"{\"repositories\": {\"" + abs + "\": {\"description\": \"\xff\"}}}", "读取项目资料失败：", 500},
      {R"({"repositories": {}, "stages": [{"id": "a1", "label": )" + std::string(100000, '[') +
           std::string(100000, ']') + "}]}",
       "读取项目资料失败：", 500},
      {"[]", "项目资料文件格式不正确", 500},
      {"{}", "项目资料文件格式不正确", 500},
      {R"({"stages": []})", "项目资料文件格式不正确", 500},
      {R"({"repositories": []})", "项目资料文件格式不正确", 500},
      {R"({"repositories": null})", "项目资料文件格式不正确", 500},
      {R"({"repositories": {"relative/repo": {}}})", "项目资料中包含无效路径", 500},
      {R"({"repositories": {"": {}}})", "项目资料中包含无效路径", 500},
      {R"({"repositories": {")" + abs + R"(": "idea"}})", "项目资料中包含无效记录", 500},
      {R"({"repositories": {")" + abs + R"(": null}})", "项目资料中包含无效记录", 500},
      {R"({"stages": "idea", "repositories": {}})", "项目阶段必须是列表", 400},
      {R"({"stages": [{"id": "unset", "label": "A"}], "repositories": {}})", "项目阶段编号格式不正确", 400},
      {R"({"stages": [{"id": "a1", "label": "A"}], "repositories": {")" + abs + R"(": {"stage": "idea"}}})",
       "项目阶段无效", 400},
      {R"({"stages": [], "repositories": {")" + abs + R"(": {"stage": "idea"}}})", "项目阶段无效", 400},
      {R"({"repositories": {")" + abs + R"(": {"stage": null}}})", "项目阶段无效", 400},
      {R"({"repositories": {")" + abs + R"(": {"description": 5}}})", "项目概述格式不正确", 400},
      {R"({"repositories": {"/ok": {}, ")" + abs + R"(": {"description": "a\u0000b"}}})", "项目概述包含无效字符", 400},
  };
  const fs::path file = dir / PROJECT_METADATA_FILE;
  for (const Case& c : cases) {
    // Shortened because the nested case is over 200000 bytes long.
    SCOPED_TRACE(c.content.substr(0, 120));
    testing_support::write_file(file, c.content);
    const Refusal refusal = refusal_of([&] { ProjectMetadataStore store(file); });
    // What follows the colon comes from the parser or the system and may vary, so the test asks
    // just that some cause is given.
    if (c.message.ends_with("：")) {
      EXPECT_TRUE(refusal.message.starts_with(c.message) && refusal.message.size() > c.message.size())
          << refusal.message;
    } else {
      EXPECT_EQ(refusal.message, c.message);
    }
    EXPECT_EQ(refusal.status, c.status);
    // A refused load must not replace the file with defaults or a repaired version, since the
    // user's data may still be recoverable by hand. The temporary file of a save must not appear
    // either.
    EXPECT_EQ(testing_support::read_file(file), c.content);
    EXPECT_FALSE(fs::exists(dir / (std::string(PROJECT_METADATA_FILE) + ".tmp")));
  }

  // The last case left a regular file at this path, and a folder cannot be created until it is
  // gone.
  fs::remove(file);
  fs::create_directory(file);
  const Refusal folder = refusal_of([&] { ProjectMetadataStore store(file); });
  // The real cause (a folder), not a JSON syntax error about an empty text.
  EXPECT_TRUE(folder.message.starts_with("读取项目资料失败：")) << folder.message;
  EXPECT_NE(folder.message.find(paths::to_utf8(file)), std::string::npos) << folder.message;
  EXPECT_EQ(folder.status, 500);
}

TEST(ProjectMetadataLoading, StagesMemberDecidesTheList) {
  TempDir dir;
  const fs::path file = dir / PROJECT_METADATA_FILE;
  const std::string repo = paths::to_utf8(dir / "repo");

  // No "stages" member means the defaults, whereas an empty array below means that there are no
  // stages at all.
  testing_support::write_file(file, R"({"repositories": {}})");
  EXPECT_EQ(ProjectMetadataStore(file).list_stages(), with_usage(DEFAULT_PROJECT_STAGES));

  testing_support::write_file(file, R"({"stages": [], "repositories": {}})");
  ProjectMetadataStore empty(file);
  EXPECT_EQ(empty.list_stages(), Json::array());
  EXPECT_EQ(refusal_of([&] { empty.update(repo, "idea", ""); }).message, "项目阶段无效");
  // The empty stage is valid even when the list has none, so a description can still be stored.
  EXPECT_EQ(empty.update(repo, "", "text"), fields("", "未设置", "gray", "text"));
}

// ----------------------------------------------------------------------------------------------
// Changes

TEST(ProjectMetadataStore, UpdateKeepsPlacesAppendsNewAndRemovesEmptiedRecords) {
  TempDir dir;
  const fs::path file = dir / PROJECT_METADATA_FILE;
  const std::string a = paths::to_utf8(dir / "a"), b = paths::to_utf8(dir / "b"), c = paths::to_utf8(dir / "c");
  ProjectMetadataStore store(file);

  EXPECT_EQ(store.update(a, "idea", " first "), fields("idea", "初步构思", "amber", "first"));
  store.update(b, "demo", "");
  store.update(c, "", "only text");
  EXPECT_EQ(store.update(a, "developed", "first"), fields("developed", "开发完成", "blue", "first"));
  // The description trims to nothing and the stage is empty, so the record says nothing more and
  // is removed instead of being kept empty.
  EXPECT_EQ(store.update(b, "", " \n "), unset_fields());

  EXPECT_EQ(file_repository_keys(file), (std::vector<std::string>{a, c}));
  // Loaded from disk after all the changes; running the same checks on both stores shows that
  // memory and file agree.
  ProjectMetadataStore reloaded(file);
  for (const ProjectMetadataStore* s : {&store, &reloaded}) {
    EXPECT_EQ(s->get(b), unset_fields());
    EXPECT_EQ(s->get(c), fields("", "未设置", "gray", "only text"));
    EXPECT_EQ(s->list_stages(), with_usage(DEFAULT_PROJECT_STAGES, {{"developed", 1}}));
  }
  EXPECT_EQ(testing_support::read_file(file).back(), '\n');
  EXPECT_NE(testing_support::read_file(file).find("\"开发完成\""), std::string::npos);  // not \u-escaped
}

TEST(ProjectMetadataStore, ReplaceStagesClearsRemovedStagesAndCountsDroppedRecords) {
  TempDir dir;
  const fs::path file = dir / PROJECT_METADATA_FILE;
  const std::string a = paths::to_utf8(dir / "a"), b = paths::to_utf8(dir / "b"), c = paths::to_utf8(dir / "c");
  ProjectMetadataStore store(file);
  // One record for each outcome of removing "demo": a loses its stage but keeps its text, b has
  // nothing left and is dropped, c is on a stage that stays.
  store.update(a, "demo", "has text");
  store.update(b, "demo", "");
  store.update(c, "idea", "");

  // "idea" keeps its id under a new label and colour; "demo" is gone.
  const Json result = store.replace_stages(Json::parse(R"([
      {"id": "idea", "label": "构思", "color": "gray"},
      {"id": "online", "label": "已上线", "color": "green"}])"));
  const std::vector<StageDefinition> expected = {{"idea", "构思", "gray"}, {"online", "已上线", "green"}};
  // The count is 2 because a and b both lost their stage; that b's record then disappears does not
  // lower it.
  EXPECT_EQ(result, Json({{"stages", with_usage(expected, {{"idea", 1}})}, {"cleared_repositories", 2}}));

  ProjectMetadataStore reloaded(file);
  for (const ProjectMetadataStore* s : {&store, &reloaded}) {
    EXPECT_EQ(s->get(a), fields("", "未设置", "gray", "has text"));
    EXPECT_EQ(s->get(b), unset_fields());
    // The record was not updated itself, yet it shows the new label and colour: these are looked
    // up by stage id when read.
    EXPECT_EQ(s->get(c), fields("idea", "构思", "gray", ""));
  }
  EXPECT_EQ(file_repository_keys(file), (std::vector<std::string>{a, c}));
}

TEST(ProjectMetadataStore, FailedSaveLeavesMemoryAndFileAsBefore) {
  struct Sabotage {
    const char* name;
    bool file_exists_before;
    std::function<fs::path(const TempDir&)> file;  // the store's file
    std::function<void(const fs::path&)> break_it;
  };
  // The first entry occupies the ".tmp" path that a save writes to before the real file. The
  // second puts a regular file where the grandparent folder belongs, so "blocker/data" cannot be
  // created. It must start without a saved file, as an earlier save would have created "blocker"
  // as a folder.
  const std::vector<Sabotage> sabotages = {
      {"folder in the way of the temporary file", true,
       [](const TempDir& dir) { return dir / PROJECT_METADATA_FILE; },
       [](const fs::path& file) { fs::create_directory(fs::path(paths::to_utf8(file) + ".tmp")); }},
      {"data folder cannot be created", false,
       [](const TempDir& dir) { return dir / "blocker" / "data" / PROJECT_METADATA_FILE; },
       [](const fs::path& file) { testing_support::write_file(file.parent_path().parent_path(), "a file"); }},
  };
  // Both changes are valid in themselves, so the refusal can come from the save alone.
  const std::vector<std::pair<const char*, std::function<void(ProjectMetadataStore&, const std::string&)>>> changes = {
      {"update", [](ProjectMetadataStore& s, const std::string& repo) { s.update(repo, "online", "new"); }},
      {"replace_stages",
       [](ProjectMetadataStore& s, const std::string&) { s.replace_stages(Json::parse(R"([{"label": "Only"}])")); }},
  };
  for (const Sabotage& sabotage : sabotages) {
    for (const auto& [change_name, change] : changes) {
      SCOPED_TRACE(std::string(sabotage.name) + " / " + change_name);
      TempDir dir;
      const fs::path file = sabotage.file(dir);
      const std::string repo = paths::to_utf8(dir / "repo");
      ProjectMetadataStore store(file);
      if (sabotage.file_exists_before) store.update(repo, "idea", "old");
      const std::string file_before = fs::exists(file) ? testing_support::read_file(file) : "<none>";
      const Json get_before = store.get(repo), stages_before = store.list_stages();

      sabotage.break_it(file);
      const Refusal refusal = refusal_of([&] { change(store, repo); });
      const std::string prefix = "保存项目资料失败：";
      EXPECT_TRUE(refusal.message.starts_with(prefix) && refusal.message.size() > prefix.size())
          << refusal.message;
      EXPECT_EQ(refusal.status, 500);
      // The change must not show in memory when it could not be saved, or readers would see a
      // state that vanishes at the next start.
      EXPECT_EQ(store.get(repo), get_before);
      EXPECT_EQ(store.list_stages(), stages_before);
      EXPECT_EQ(fs::exists(file) ? testing_support::read_file(file) : "<none>", file_before);
    }
  }
}

// Writers race each other and stage-list replacements that keep removing and restoring a stage;
// readers watch the whole time. No completed change may be lost, no record may keep a stage
// that a replacement removed, and readers must never see a list and a map from different states.
TEST(ProjectMetadataStore, ConcurrentChangesAreSerialisedAndReadersSeeWholeStates) {
  TempDir dir;
  const fs::path file = dir / PROJECT_METADATA_FILE;
  ProjectMetadataStore store(file);
  const Json with_demo = stages_json(DEFAULT_PROJECT_STAGES);
  // "idea" is in both lists, so an update to it can never be refused; "demo" comes and goes.
  const Json without_demo = Json::parse(R"([{"id": "idea", "label": "初步构思"}, {"id": "online", "label": "已上线"}])");

  // With 25 updates the last index is 24, which is even, so each writer ends on "idea" and its
  // final update is sure to succeed. An even UPDATES would end on "demo", which may be refused or
  // cleared later.
  constexpr int WRITERS = 6, UPDATES = 25, REPLACERS = 2, REPLACES = 15;
  struct Last {
    std::string stage, description;
  };
  // Sized before the threads start: each writer assigns just its own element, and the main thread
  // reads them after join(), so no lock is needed. `repos` is likewise filled beforehand and then
  // only read.
  std::vector<Last> last(WRITERS);
  std::vector<std::string> repos;
  for (int w = 0; w < WRITERS; ++w) repos.push_back((dir / ("repo" + std::to_string(w))).string());

  std::atomic<bool> writing{true};
  std::atomic<int> torn_reads{0}, reads{0};
  std::vector<std::thread> threads;
  for (int w = 0; w < WRITERS; ++w) {
    threads.emplace_back([&, w] {
      for (int i = 0; i < UPDATES; ++i) {
        const std::string stage = i % 2 ? "demo" : "idea";
        const std::string description = "w" + std::to_string(w) + "-" + std::to_string(i);
        try {
          store.update(repos[w], stage, description);
          last[w] = {stage, description};
        } catch (const ProjectMetadataError& e) {
          // Any other message is rethrown, and an exception leaving a thread's function ends the
          // whole test program. After an expected refusal `last` keeps the previous successful
          // update.
          if (std::string(e.what()) != "项目阶段无效") throw;  // "demo" was just removed
        }
      }
    });
  }
  for (int r = 0; r < REPLACERS; ++r) {
    threads.emplace_back([&, r] {
      // Adding r puts the two replacers out of step: 0 starts without "demo", 1 starts with it.
      // They also finish on different lists (14 + 0 is even, 14 + 1 odd), so the final list
      // depends on scheduling.
      for (int i = 0; i < REPLACES; ++i) store.replace_stages((i + r) % 2 ? with_demo : without_demo);
    });
  }
  // Kept out of `threads` because it runs until `writing` is cleared, which happens after those
  // have been joined; joining it with them would wait for ever.
  std::thread reader([&] {
    while (writing) {
      for (const std::string& repo : repos) {
        const Json shown = store.get(repo);
        ++reads;
        // A stage id shown with the label for "unset" means that the record names a stage the list
        // lacks, so the two came from different states.
        if (shown["project_stage"] != "" && shown["project_stage_label"] == "未设置") ++torn_reads;
      }
    }
  });
  for (std::thread& t : threads) t.join();
  writing = false;
  reader.join();

  // Without at least one read, the zero torn reads below would prove nothing.
  EXPECT_GT(reads.load(), 0);
  EXPECT_EQ(torn_reads.load(), 0);
  ProjectMetadataStore reloaded(file);  // would refuse a record whose stage is not in the list
  for (const ProjectMetadataStore* s : {&store, &reloaded}) {
    EXPECT_EQ(s->list_stages(), reloaded.list_stages());
    for (int w = 0; w < WRITERS; ++w) {
      SCOPED_TRACE(repos[w]);
      const Json shown = s->get(repos[w]);
      EXPECT_EQ(shown["project_description"], last[w].description);
      // A later replacement may have cleared "demo", never "idea"; a kept stage must be listed.
      if (last[w].stage == "idea") {
        EXPECT_EQ(shown["project_stage"], "idea");
      }
      // The stage may be empty if a replacement cleared it. If it is not, it must be the one from
      // the writer's last successful update and have a real label.
      if (shown["project_stage"] != "") {
        EXPECT_EQ(shown["project_stage"], last[w].stage);
        EXPECT_NE(shown["project_stage_label"], "未设置");
      }
    }
  }
}

}  // namespace
