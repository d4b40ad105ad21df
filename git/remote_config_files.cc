#include "git/remote_config_files.h"

#include <cerrno>
#include <map>
#include <mutex>
#include <string_view>

#include "base/file_system.h"
#include "base/paths.h"
#include "base/system_environment.h"
#include "base/utf8_path.h"
#include "git/config_syntax.h"
#include "git/ref_files.h"

namespace fs = std::filesystem;

namespace {

bool is_include_section(const std::string& name) {
  return name == "include" || name == "includeif" || name.starts_with("include.") || name.starts_with("includeif.");
}

// The old `[remote.name]` form lowercases the name, and `[remote.a "b"]` joins both parts:
// rare enough to leave to Git.
bool is_dotted_remote_section(const std::string& name) { return name.starts_with("remote."); }

// Whether a file Git reads before the repository's could add to or change the remotes.
bool outer_file_is_neutral(const std::string& text) {
  const std::optional<GitConfigFile> file = parse_git_config(text);
  if (!file) return false;
  for (const GitConfigSection& section : file->sections) {
    if (is_include_section(section.name) || section.name == "remote" || is_dotted_remote_section(section.name)) {
      return false;
    }
  }
  return true;
}

// The system's and the user's files change rarely and are shared by every repository: each is
// read again only when its stamp changes.
bool outer_files_are_neutral(const std::vector<fs::path>& files) {
  static std::mutex mutex;
  static std::map<fs::path, std::pair<file_system::FileStamp, bool>> known;
  for (const fs::path& file : files) {
    const std::optional<file_system::FileStamp> found_stamp = file_system::file_stamp(file);
    if (!found_stamp) {
      if (errno == ENOENT || errno == ENOTDIR) continue;  // Git skips a missing file
      return false;
    }
    const file_system::FileStamp& stamp = *found_stamp;
    {
      std::lock_guard lock(mutex);
      if (const auto found = known.find(file); found != known.end() && found->second.first == stamp) {
        if (!found->second.second) return false;
        continue;
      }
    }
    const std::optional<std::string> text = paths::read_file(file);
    const bool neutral = text && outer_file_is_neutral(*text);
    {
      std::lock_guard lock(mutex);
      known[file] = {stamp, neutral};
    }
    if (!neutral) return false;
  }
  return true;
}

// A repository file parsed, or nullopt when it holds what only Git can read for certain.
std::optional<GitConfigFile> read_repository_file(const fs::path& file) {
  const std::optional<std::string> text = paths::read_file(file);
  if (!text) return std::nullopt;
  std::optional<GitConfigFile> parsed = parse_git_config(*text);
  if (!parsed) return std::nullopt;
  for (const GitConfigSection& section : parsed->sections) {
    if (is_include_section(section.name) || is_dotted_remote_section(section.name)) return std::nullopt;
  }
  return parsed;
}

// Whether Git reads `config.worktree`, from the repository's format in the common `config`;
// nullopt for a format this reader does not know all of.
std::optional<bool> reads_worktree_config(const GitConfigFile& common) {
  bool worktree_config = false;
  for (const GitConfigEntry& entry : common.entries) {
    if (entry.key == "core.repositoryformatversion") {
      if (entry.value != "0" && entry.value != "1") return std::nullopt;
    } else if (entry.key == "extensions.worktreeconfig") {
      const std::optional<bool> on = git_config_bool(entry.value);
      if (!on) return std::nullopt;
      worktree_config = *on;
    } else if (entry.key.starts_with("extensions.")) {
      return std::nullopt;
    }
  }
  return worktree_config;
}

// The remote keys as `git config -z --get-regexp` prints them: "key\nvalue\0", or "key\0" for a
// key without "=".
void append_remote_records(const GitConfigFile& file, std::string& records) {
  for (const GitConfigEntry& entry : file.entries) {
    if (!entry.key.starts_with("remote.")) continue;
    records += entry.key;
    if (entry.value) records += "\n" + *entry.value;
    records.push_back('\0');
  }
}

}  // namespace

GitConfigEnvironment git_config_environment(const std::vector<std::string>& environment) {
  std::map<std::string, std::string, std::less<>> variables;
  GitConfigEnvironment result;
  for (const std::string& entry : environment) {
    const size_t equals = entry.find('=');
    if (equals == std::string::npos) continue;
    const std::string name = entry.substr(0, equals);
    // GIT_CONFIG_NOSYSTEM only takes /etc/gitconfig away, which is checked all the same.
    if ((name.starts_with("GIT_CONFIG") && name != "GIT_CONFIG_NOSYSTEM") || name == "GIT_DIR" ||
        name == "GIT_COMMON_DIR") {
      result.redirected = true;
    }
    if (name == "GIT_WORK_TREE" || name == "GIT_OBJECT_DIRECTORY") result.relocated = true;
    if (name == "GIT_REPLACE_REF_BASE") result.replacements_elsewhere = true;
    variables.emplace(name, entry.substr(equals + 1));
  }
  const auto home = variables.find("HOME");
  const auto xdg = variables.find("XDG_CONFIG_HOME");
  result.outer_files.emplace_back("/etc/gitconfig");
  if (xdg != variables.end() && !xdg->second.empty()) {
    result.outer_files.push_back(paths::from_utf8(xdg->second) / "git" / "config");
  } else if (home != variables.end()) {
    result.outer_files.push_back(paths::from_utf8(home->second) / ".config" / "git" / "config");
  }
  if (home != variables.end()) result.outer_files.push_back(paths::from_utf8(home->second) / ".gitconfig");
  return result;
}

const GitConfigEnvironment& own_git_config_environment() {
  // Git children start from this environment (git_network.h).
  static const GitConfigEnvironment own = git_config_environment(system_environment::entries());
  return own;
}

std::optional<RemoteConfig> read_remote_config_files(const std::string& repo_path, const GitConfigEnvironment& environment) {
  if (environment.redirected || !outer_files_are_neutral(environment.outer_files)) return std::nullopt;
  const auto folders = git_folders(repo_path);
  if (!folders) return std::nullopt;
  const auto& [git_dir, common_dir] = *folders;
  const std::optional<GitConfigFile> common = read_repository_file(common_dir / "config");
  if (!common) return std::nullopt;
  const std::optional<bool> worktree_config = reads_worktree_config(*common);
  if (!worktree_config) return std::nullopt;
  std::string records;
  append_remote_records(*common, records);
  if (*worktree_config) {
    const fs::path file = git_dir / "config.worktree";
    if (file_system::target_status(file)) {
      const std::optional<GitConfigFile> worktree = read_repository_file(file);
      if (!worktree) return std::nullopt;
      append_remote_records(*worktree, records);
    } else if (errno != ENOENT) {
      return std::nullopt;
    }
  }
  return parse_remote_config(records);
}
