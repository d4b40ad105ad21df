// The project stage file as a FIFO, and repositories reached through symbolic links: POSIX only.
#include "metadata/repository_metadata.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <map>
#include <regex>
#include <set>
#include <thread>

#include "http/frame.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using testing_support::TempDir;

struct Refusal {
  std::string message;
  int status = 0;
};

// The ProjectMetadataError that `action` throws; an empty message when it throws nothing.
template <class Action>
Refusal refusal_of(Action&& action) {
  try {
    action();
  } catch (const ProjectMetadataError& e) {
    return {e.what(), reply_status(e)};
  }
  return {};
}

Json stages_json(const std::vector<StageDefinition>& stages) {
  Json out = Json::array();
  for (const StageDefinition& stage : stages) out.push_back(stage_to_json(stage));
  return out;
}

Json with_usage(const std::vector<StageDefinition>& stages, const std::map<std::string, int>& usage = {}) {
  Json out = stages_json(stages);
  for (Json& stage : out) {
    const auto it = usage.find(stage["id"].get<std::string>());
    stage["usage_count"] = it == usage.end() ? 0 : it->second;
  }
  return out;
}

Json fields(const std::string& stage, const std::string& label, const std::string& color, const std::string& description) {
  Json out = Json::object();
  out["project_stage"] = stage;
  out["project_stage_label"] = label;
  out["project_stage_color"] = color;
  out["project_description"] = description;
  return out;
}

std::vector<std::string> file_repository_keys(const fs::path& file) {
  const Json data = Json::parse(testing_support::read_file(file));
  std::vector<std::string> keys;
  for (const auto& [key, value] : data.at("repositories").items()) keys.push_back(key);
  return keys;
}

const std::regex GENERATED_ID("^custom-[0-9a-f]{12}4[0-9a-f]{3}[89ab][0-9a-f]{15}$");

// ----------------------------------------------------------------------------------------------
// Validation of a submitted stage list

// A FIFO nobody writes to: opening it to read would wait for ever, and start-up with it.
TEST(ProjectMetadataLoading, AFifoIsRefusedWithoutWaitingForAWriter) {
  TempDir dir;
  const fs::path file = dir / PROJECT_METADATA_FILE;
  ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
  const Refusal fifo = refusal_of([&] { ProjectMetadataStore store(file); });
  EXPECT_EQ(fifo.message, "读取项目资料失败：Not a regular file: " + file.string());
  EXPECT_EQ(fifo.status, 500);
}

TEST(ProjectMetadataLoading, StoredStagesAreNormalisedAndRecordsKeyedByCanonicalPath) {
  TempDir dir;
  fs::create_directories(dir / "a");
  fs::create_directories(dir / "x");
  fs::create_directory_symlink(dir / "a", dir / "link");
  const fs::path file = dir / PROJECT_METADATA_FILE;
  const std::string a = (dir / "a").string(), b = (dir / "b").string(), c = (dir / "c").string();
  Json content = Json::parse(R"({"stages": [{"label": "Alpha"}, {"id": "Beta", "label": "Beta", "color": "pink"}],
                                 "repositories": {}})");
  content["repositories"][a] = {{"stage", "beta"}, {"description", "first"}};
  content["repositories"][b] = Json::object();  // neither stage nor description
  content["repositories"][(dir / "x" / ".." / "link").string()] = {{"description", "second"}};
  testing_support::write_file(file, content.dump());

  ProjectMetadataStore store(file);
  const Json stages = store.list_stages();
  ASSERT_EQ(stages.size(), 2u);
  EXPECT_TRUE(std::regex_match(stages[0]["id"].get<std::string>(), GENERATED_ID));
  EXPECT_EQ(stages[0]["color"], "gray");
  EXPECT_EQ(stages[1], Json::parse(R"({"id": "beta", "label": "Beta", "color": "amber", "usage_count": 0})"));
  // The later name with the same canonical form replaced the earlier record wholesale.
  EXPECT_EQ(store.get(a), fields("", "未设置", "gray", "second"));

  // A change of another repository leaves the empty record from the file alone and keeps order.
  store.update(c, "beta", "");
  EXPECT_EQ(file_repository_keys(file), (std::vector<std::string>{a, b, c}));
  const Json saved = Json::parse(testing_support::read_file(file));
  EXPECT_EQ(saved["repositories"][b], Json::parse(R"({"stage": "", "description": ""})"));
  EXPECT_EQ(saved["stages"][0]["id"], stages[0]["id"]);

  // A new stage list keeps only records that still say something.
  store.replace_stages(saved["stages"]);
  EXPECT_EQ(file_repository_keys(file), (std::vector<std::string>{a, c}));
}

TEST(ProjectMetadataStore, RepositoryReachedThroughSymbolicLinkSharesTheRecord) {
  TempDir dir;
  fs::create_directories(dir / "work" / "repo");
  fs::create_directory_symlink(dir / "work", dir / "alias");
  const fs::path file = dir / PROJECT_METADATA_FILE;
  ProjectMetadataStore store(file);

  store.update((dir / "alias" / "repo").string(), "idea", "via link");
  EXPECT_EQ(store.get((dir / "work" / "repo").string()), fields("idea", "初步构思", "amber", "via link"));
  store.update((dir / "work" / "repo" / ".").string(), "online", "direct");
  EXPECT_EQ(store.get((dir / "alias" / "repo").string()), fields("online", "已上线", "green", "direct"));

  EXPECT_EQ(file_repository_keys(file), (std::vector<std::string>{(dir / "work" / "repo").string()}));
  EXPECT_EQ(store.list_stages(), with_usage(DEFAULT_PROJECT_STAGES, {{"online", 1}}));
}

}  // namespace
