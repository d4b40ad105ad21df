/*
 * Checks stage lists and repository records, keeps them in memory and saves them to one JSON file.
 * Submitted and stored data pass through the same two normalize functions, so a file is held to
 * the rules of a request. Readers take the current State as a shared pointer and work on that
 * snapshot without holding a lock. A change runs under change_mutex_: copy or rebuild the state,
 * save it, then make it current. Records are keyed by canonical path, so different spellings of
 * one folder meet in one record.
 */
#include "metadata/repository_metadata.h"

#include <algorithm>
#include <cerrno>
#include <regex>
#include <system_error>
#include <unordered_set>

#include "base/json_read.h"
#include "base/paths.h"
#include "base/random.h"
#include "base/text.h"
#include "base/utf8_path.h"
#include "http/request_body.h"

const std::vector<StageDefinition> DEFAULT_PROJECT_STAGES = {
    {"idea", "初步构思", "amber"},
    {"demo", "已完成 Demo", "purple"},
    {"developed", "开发完成", "blue"},
    {"online", "已上线", "green"},
    {"offline", "已下线", "red"},
};

namespace {

// Line breaks and tabs are ordinary in a multi-line description; other control characters
// would be invisible or break the page.
constexpr std::u32string_view DESCRIPTION_ALLOWED_CONTROLS = U"\n\r\t";

// The pattern takes 2 to 64 characters. The reserved id fits it too, so it has to be ruled out
// separately.
bool is_stage_id(const std::string& id) {
  static const std::regex pattern(STAGE_ID_PATTERN);
  return std::regex_match(id, pattern) && id != RESERVED_STAGE_ID;
}

}  // namespace

std::string generate_stage_id() {
  // A UUID has 36 characters, 4 of them hyphens; with the prefix the id is 39 long, within the 64
  // the pattern allows.
  std::string uuid = secure_random::uuid4();
  std::erase(uuid, '-');
  return "custom-" + uuid;
}

Json stage_to_json(const StageDefinition& stage) {
  Json out = Json::object();
  out["id"] = stage.id;
  out["label"] = stage.label;
  out["color"] = stage.color;
  return out;
}

std::vector<StageDefinition> normalize_stages(const Json& raw_stages) {
  if (!raw_stages.is_array()) throw ProjectMetadataError("项目阶段必须是列表");
  if (raw_stages.size() > MAX_STAGE_COUNT) throw ProjectMetadataError("项目阶段不能超过 30 个");

  static const Json EMPTY_TEXT = "";
  std::vector<StageDefinition> stages;
  std::unordered_set<std::string> folded_labels;
  std::unordered_set<std::string> ids;
  for (std::size_t position = 0; position < raw_stages.size(); ++position) {
    if (!raw_stages[position].is_object()) throw ProjectMetadataError("项目阶段格式不正确");
    // A stage is stored as the page sends it.
    const RequestBody raw(raw_stages[position]);

    // A present `label` wins even when it is not text, so a broken label is reported rather
    // than silently replaced by `name`.
    const Json* present_label = raw.find("label");
    const Json& raw_label = present_label ? *present_label : raw.member_or("name", EMPTY_TEXT);
    if (!raw_label.is_string()) throw ProjectMetadataError("项目阶段名称格式不正确");
    // Trimmed before measuring, so surrounding blanks do not count towards the 32 characters.
    std::string label = text::trim(raw_label.get_ref<const std::string&>());
    if (label.empty() || text::length(label) > MAX_STAGE_LABEL_LENGTH) {
      throw ProjectMetadataError("项目阶段名称不能超过 32 字");
    }
    if (text::has_control_char(label)) throw ProjectMetadataError("项目阶段名称包含无效字符");
    // Only the comparison uses the folded form: "Demo" and "demo" clash, but the label keeps the
    // case it was sent in.
    if (!folded_labels.insert(text::casefold(label)).second) throw ProjectMetadataError("项目阶段名称不能重复");

    const Json& raw_id = raw.member_or("id", EMPTY_TEXT);
    if (!raw_id.is_string()) throw ProjectMetadataError("项目阶段编号格式不正确");
    // Brought to one form before the pattern and duplicate checks, so " Idea " becomes "idea" and
    // clashes with another "idea".
    std::string id = text::to_lower(text::trim(raw_id.get_ref<const std::string&>()));
    if (id.empty()) id = generate_stage_id();
    if (!is_stage_id(id)) throw ProjectMetadataError("项目阶段编号格式不正确");
    if (!ids.insert(id).second) throw ProjectMetadataError("项目阶段编号不能重复");

    // The fallback colour goes round the list of 6: position 1 gives "amber", and so does position
    // 7, since 7 % 6 is 1.
    std::string color(STAGE_COLORS[position % STAGE_COLORS.size()]);
    // A colour that is not text or not in the list is no error; the fallback stays.
    if (const Json* wanted_color = raw.find("color"); wanted_color && wanted_color->is_string()) {
      const std::string& wanted = wanted_color->get_ref<const std::string&>();
      if (std::find(STAGE_COLORS.begin(), STAGE_COLORS.end(), wanted) != STAGE_COLORS.end()) color = wanted;
    }

    stages.push_back({std::move(id), std::move(label), std::move(color)});
  }
  return stages;
}

// The stage is checked before the description, so its message wins when both are wrong. An empty
// stage means unset and skips the lookup; any other must equal a listed id exactly, without
// trimming or lowercasing.
ProjectRecord normalize_project_record(const Json& stage, const Json& description,
                                       const std::vector<StageDefinition>& stages) {
  if (!stage.is_string()) throw ProjectMetadataError("项目阶段无效");
  const std::string& stage_id = stage.get_ref<const std::string&>();
  if (!stage_id.empty() &&
      std::none_of(stages.begin(), stages.end(), [&](const StageDefinition& s) { return s.id == stage_id; })) {
    throw ProjectMetadataError("项目阶段无效");
  }
  if (!description.is_string()) throw ProjectMetadataError("项目概述格式不正确");
  std::string trimmed = text::trim(description.get_ref<const std::string&>());
  if (text::length(trimmed) > MAX_DESCRIPTION_LENGTH) throw ProjectMetadataError("项目概述不能超过 200 字");
  if (text::has_control_char(trimmed, DESCRIPTION_ALLOWED_CONTROLS)) {
    throw ProjectMetadataError("项目概述包含无效字符");
  }
  return {stage_id, std::move(trimmed)};
}

// ---------------------------------------------------------------------------------------------

const ProjectRecord* ProjectMetadataStore::RecordMap::find(const std::string& key) const {
  // The pointer returned points into `entries`, so a later put or remove can leave it dangling.
  const auto it = index.find(key);
  return it == index.end() ? nullptr : &entries[it->second].second;
}

void ProjectMetadataStore::RecordMap::put(const std::string& key, ProjectRecord record) {
  // A known key keeps its position and only its record is replaced.
  if (const auto it = index.find(key); it != index.end()) {
    entries[it->second].second = std::move(record);
    return;
  }
  // The size before the append is the position the new entry will get, so this line must come
  // first.
  index.emplace(key, entries.size());
  entries.emplace_back(key, std::move(record));
}

void ProjectMetadataStore::RecordMap::remove(const std::string& key) {
  const auto it = index.find(key);
  if (it == index.end()) return;
  // Copied out because erasing the index entry invalidates `it`.
  const std::size_t position = it->second;
  index.erase(it);
  entries.erase(entries.begin() + static_cast<std::ptrdiff_t>(position));
  // Entries behind the removed one have moved down by one, so their positions must follow: after
  // removing position 1 of three, the key at 2 is now at 1. This makes a removal linear in the
  // number of records.
  for (auto& [other, at] : index) {
    if (at > position) --at;
  }
}

// load(file_) reads the member, not the moved-from parameter; it relies on file_ being declared
// before current_.
ProjectMetadataStore::ProjectMetadataStore(std::filesystem::path file)
    : file_(std::move(file)), current_(load(file_)) {}

std::shared_ptr<const ProjectMetadataStore::State> ProjectMetadataStore::load(const std::filesystem::path& file) {
  auto state = std::make_shared<State>();

  std::error_code ec;
  // Only a file that is surely absent gives the defaults. Any other trouble goes on to the read
  // below and is reported, so that an unreadable file is not taken for an empty store and
  // overwritten by the next save.
  if (std::filesystem::status(file, ec).type() == std::filesystem::file_type::not_found) {
    state->stages = DEFAULT_PROJECT_STAGES;
    return state;
  }

  std::string read_error;
  const std::optional<std::string> content = paths::read_file(file, &read_error);
  if (!content) throw ProjectMetadataError("读取项目资料失败：" + read_error, ErrorKind::internal);
  Json data;
  try {
    data = json_file::parse_bounded(*content);
  } catch (const std::exception& e) {
    throw ProjectMetadataError(std::string("读取项目资料失败：") + e.what(), ErrorKind::internal);
  }

  // The contains test comes before data["repositories"], because [] on a non-const object would
  // add the missing member.
  if (!data.is_object() || !data.contains("repositories") || !data["repositories"].is_object()) {
    throw ProjectMetadataError("项目资料文件格式不正确", ErrorKind::internal);
  }

  // Stored stages get the submitted list's treatment: a lost id is generated anew, an unknown
  // colour replaced by position.
  const auto stored_stages = data.find("stages");
  // Must be set before the records are read, since each record's stage is checked against this
  // list; an id that is not in it makes the load fail.
  state->stages = stored_stages == data.end() ? DEFAULT_PROJECT_STAGES : normalize_stages(*stored_stages);

  static const Json EMPTY_TEXT = "";
  // Names that resolve to the same canonical path become one record, with the place of the first
  // and the content of the last.
  for (const auto& [name, value] : data.at("repositories").items()) {
    if (!paths::from_utf8(name).is_absolute()) {
      throw ProjectMetadataError("项目资料中包含无效路径", ErrorKind::internal);
    }
    if (!value.is_object()) throw ProjectMetadataError("项目资料中包含无效记录", ErrorKind::internal);
    // A record is stored in the shape of the body that set it, and read by the same rules.
    const RequestBody stored(value);
    ProjectRecord record = normalize_project_record(stored.member_or("stage", EMPTY_TEXT),
                                                    stored.member_or("description", EMPTY_TEXT), state->stages);
    // Kept even when both fields are empty: only an explicit change removes a record.
    state->records.put(paths::to_utf8(paths::canonical(paths::from_utf8(name))), std::move(record));
  }
  return state;
}

Json to_json(const ProjectDisplay& display) {
  Json out = Json::object();
  out["project_stage"] = display.stage;
  out["project_stage_label"] = display.stage_label;
  out["project_stage_color"] = display.stage_color;
  out["project_description"] = display.description;
  return out;
}

// Reads one State only, so the record and the stage list belong together. A stage id missing from
// the list is still returned, but with the unset label and colour.
ProjectDisplay ProjectMetadataStore::display_fields(const State& state, const std::string& key) {
  const ProjectRecord* record = state.records.find(key);
  std::string stage_id = record ? record->stage : std::string();
  std::string label = UNSET_STAGE_LABEL;
  std::string color = UNSET_STAGE_COLOR;
  if (!stage_id.empty()) {
    for (const StageDefinition& stage : state.stages) {
      if (stage.id == stage_id) {
        label = stage.label;
        color = stage.color;
        break;
      }
    }
  }
  return ProjectDisplay{std::move(stage_id), std::move(label), std::move(color),
                        record ? record->description : std::string()};
}

// Counts all records in one pass and then looks each stage up, instead of scanning the records
// once per stage.
Json ProjectMetadataStore::stages_with_usage(const State& state) {
  std::unordered_map<std::string, int> usage;
  for (const auto& [key, record] : state.records.entries) {
    if (!record.stage.empty()) ++usage[record.stage];
  }
  Json out = Json::array();
  for (const StageDefinition& stage : state.stages) {
    Json entry = stage_to_json(stage);
    const auto it = usage.find(stage.id);
    entry["usage_count"] = it == usage.end() ? 0 : it->second;
    out.push_back(std::move(entry));
  }
  return out;
}

// Writes the whole state and takes no lock; update and replace_stages call it while holding
// change_mutex_, which keeps two saves from overlapping.
void ProjectMetadataStore::save(const State& state) const {
  Json data = Json::object();
  Json& stages = data["stages"] = Json::array();
  for (const StageDefinition& stage : state.stages) stages.push_back(stage_to_json(stage));
  Json& repositories = data["repositories"] = Json::object();
  for (const auto& [key, record] : state.records.entries) {
    Json entry = Json::object();
    entry["stage"] = record.stage;
    entry["description"] = record.description;
    repositories[key] = std::move(entry);
  }
  try {
    // filesystem_error derives from std::exception, so its handler has to come first to be
    // reached.
    json_file::write_json_file(file_, data);
  } catch (const std::filesystem::filesystem_error& e) {
    throw ProjectMetadataError("保存项目资料失败：" + paths::error_text(e), ErrorKind::internal);
  } catch (const std::exception& e) {
    throw ProjectMetadataError(std::string("保存项目资料失败：") + e.what(), ErrorKind::internal);
  }
}

std::shared_ptr<const ProjectMetadataStore::State> ProjectMetadataStore::current() const {
  // The copied pointer keeps its State alive even if a change replaces it while the caller is
  // still reading.
  std::lock_guard lock(current_mutex_);
  return current_;
}

void ProjectMetadataStore::make_current(std::shared_ptr<const State> state) {
  std::lock_guard lock(current_mutex_);
  current_ = std::move(state);
}

ProjectDisplay ProjectMetadataStore::display(const std::string& repo_path) const {
  return display_fields(*current(), paths::to_utf8(paths::canonical(paths::from_utf8(repo_path))));
}

Json ProjectMetadataStore::get(const std::string& repo_path) const {
  return to_json(display(repo_path));
}

Json ProjectMetadataStore::list_stages() const { return stages_with_usage(*current()); }

Json ProjectMetadataStore::update(const std::string& repo_path, const Json& stage, const Json& description) {
  // Worked out before locking, since it needs nothing from the store.
  const std::string key = paths::to_utf8(paths::canonical(paths::from_utf8(repo_path)));
  std::shared_ptr<const State> next;
  {
    // Without this lock two updates could copy the same previous state, and the later save would
    // drop the other's record. current() and make_current take current_mutex_ inside it; keep that
    // order.
    std::lock_guard lock(change_mutex_);
    const std::shared_ptr<const State> previous = current();
    // Checked under the lock, so the stage list cannot change between this check and the save.
    ProjectRecord record = normalize_project_record(stage, description, previous->stages);
    // A full copy, because readers may still hold the previous state.
    auto state = std::make_shared<State>(*previous);
    if (record.stage.empty() && record.description.empty()) {
      state->records.remove(key);
    } else {
      state->records.put(key, std::move(record));
    }
    // Saved before it becomes current: if the save throws, readers keep the old state.
    save(*state);
    make_current(state);
    next = std::move(state);
  }
  // Answers from the state just saved, not from current(), which another change may have replaced
  // by now.
  return to_json(display_fields(*next, key));
}

Json ProjectMetadataStore::replace_stages(const Json& raw_stages) {
  // Validated before taking the lock: it reads no shared state.
  std::vector<StageDefinition> stages = normalize_stages(raw_stages);
  std::unordered_set<std::string> ids;
  for (const StageDefinition& stage : stages) ids.insert(stage.id);

  std::shared_ptr<const State> next;
  int cleared = 0;
  {
    std::lock_guard lock(change_mutex_);
    const std::shared_ptr<const State> previous = current();
    auto state = std::make_shared<State>();
    state->stages = std::move(stages);
    for (const auto& [key, old_record] : previous->records.entries) {
      ProjectRecord record = old_record;
      // With "demo" gone, a record of "demo" and "x" stays with only its description, and one of
      // "demo" and no description is dropped below. Both count as cleared.
      if (!record.stage.empty() && !ids.contains(record.stage)) {
        record.stage.clear();
        ++cleared;
      }
      // Going through the old entries in order keeps the file's order. A record that was already
      // empty is dropped here too, without being counted.
      if (!record.stage.empty() || !record.description.empty()) state->records.put(key, std::move(record));
    }
    save(*state);
    make_current(state);
    next = std::move(state);
  }
  Json out = Json::object();
  out["stages"] = stages_with_usage(*next);
  out["cleared_repositories"] = cleared;
  return out;
}
