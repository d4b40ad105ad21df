// Per-repository project stage and description, and the user's list of stages, kept in one JSON
// file in the data directory. One store per process, shared by every request thread.
#pragma once

#include <array>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/json_file.h"
#include "base/user_error.h"

// A refusal or failure of the store; the message is written for the user.
class ProjectMetadataError : public UserError {
 public:
  explicit ProjectMetadataError(const std::string& message, ErrorKind kind = ErrorKind::invalid_input)
      : UserError(message, kind) {}
};

inline constexpr const char* PROJECT_METADATA_FILE = ".tessary-projects.json";
inline constexpr std::size_t MAX_STAGE_COUNT = 30;
inline constexpr std::size_t MAX_STAGE_LABEL_LENGTH = 32;    // characters
inline constexpr std::size_t MAX_DESCRIPTION_LENGTH = 200;   // characters
inline constexpr const char* STAGE_ID_PATTERN = "^[a-z0-9][a-z0-9_-]{1,63}$";
inline constexpr const char* RESERVED_STAGE_ID = "unset";
inline constexpr std::array<std::string_view, 6> STAGE_COLORS = {"gray", "amber", "purple", "blue", "green", "red"};
// What `get` shows for a repository without a stage, or whose stage is no longer in the list.
inline constexpr const char* UNSET_STAGE_LABEL = "未设置";
inline constexpr const char* UNSET_STAGE_COLOR = "gray";

struct StageDefinition {
  std::string id;
  std::string label;
  std::string color;
  bool operator==(const StageDefinition&) const = default;
};

struct ProjectRecord {
  std::string stage;        // empty, or the id of a stage in the current list
  std::string description;  // trimmed
  bool operator==(const ProjectRecord&) const = default;
};

extern const std::vector<StageDefinition> DEFAULT_PROJECT_STAGES;

// "custom-" and the 32 hexadecimal digits of a random (version 4) UUID.
std::string generate_stage_id();

// Validates a whole stage list as submitted (any JSON value); throws ProjectMetadataError (400)
// at the first fault. Blank ids are replaced by generated ones, unknown colours by position.
std::vector<StageDefinition> normalize_stages(const Json& raw_stages);

// Validates one repository's stage and description against `stages`; throws
// ProjectMetadataError (400). Returns the stage unchanged and the description trimmed.
ProjectRecord normalize_project_record(const Json& stage, const Json& description,
                                       const std::vector<StageDefinition>& stages);

Json stage_to_json(const StageDefinition& stage);

// What the list shows of a repository's stage: its id ("" when unset), label and colour (those
// of an unset stage when it has none or it is no longer defined), and the description.
struct ProjectDisplay {
  std::string stage;
  std::string stage_label;
  std::string stage_color;
  std::string description;
};
Json to_json(const ProjectDisplay& display);

class ProjectMetadataStore {
 public:
  // Loads the file; a missing file means the default stages and no records (nothing is written).
  // Throws ProjectMetadataError when the file exists but cannot be used.
  explicit ProjectMetadataStore(std::filesystem::path file);

  ProjectMetadataStore(const ProjectMetadataStore&) = delete;
  ProjectMetadataStore& operator=(const ProjectMetadataStore&) = delete;

  const std::filesystem::path& file() const { return file_; }

  // One repository's stage as it is shown; never fails.
  ProjectDisplay display(const std::string& repo_path) const;
  // display() as {project_stage, project_stage_label, project_stage_color, project_description}.
  Json get(const std::string& repo_path) const;
  // The stages in display order, each with `usage_count`.
  Json list_stages() const;
  // Sets (or, when both are empty, removes) one repository's record and saves; returns `get`.
  Json update(const std::string& repo_path, const Json& stage, const Json& description);
  // Makes a new stage list current, clearing stages that are no longer in it, and saves.
  // Returns {stages, cleared_repositories}.
  Json replace_stages(const Json& raw_stages);

 private:
  // Records keep insertion order (the file's order); `index` finds a key's position.
  struct RecordMap {
    std::vector<std::pair<std::string, ProjectRecord>> entries;
    std::unordered_map<std::string, std::size_t> index;

    const ProjectRecord* find(const std::string& key) const;
    void put(const std::string& key, ProjectRecord record);
    void remove(const std::string& key);
  };
  // Never modified once current: a change builds a new State and swaps the pointer.
  struct State {
    std::vector<StageDefinition> stages;
    RecordMap records;
  };

  static std::shared_ptr<const State> load(const std::filesystem::path& file);
  static ProjectDisplay display_fields(const State& state, const std::string& key);
  static Json stages_with_usage(const State& state);
  void save(const State& state) const;

  std::shared_ptr<const State> current() const;
  void make_current(std::shared_ptr<const State> state);

  std::filesystem::path file_;
  // Guards only the pointer copy and swap, never a save, so readers do not wait for a change.
  // (GCC 12's std::atomic<std::shared_ptr> releases its internal lock with relaxed ordering,
  // which ThreadSanitizer reports as a data race.)
  mutable std::mutex current_mutex_;
  std::shared_ptr<const State> current_;
  // Held from reading the current state until the saved successor is current.
  std::mutex change_mutex_;
};
