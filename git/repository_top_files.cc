#include "git/repository_top_files.h"

#include <cctype>
#include <cerrno>
#include <filesystem>
#include <optional>
#include <string_view>

#include "base/file_system.h"
#include "base/paths.h"
#include "base/utf8_path.h"
#include "git/config_syntax.h"

namespace fs = std::filesystem;

namespace {

// Git tries `access(folder, X_OK)`. "." inside a folder can be looked up only when the folder may
// be searched, so this also fails where Git's test would; a non-folder is left to Git.
bool searchable_folder(const fs::path& folder) {
  const auto status = file_system::target_status(folder / ".");
  return status && status->kind == file_system::EntryKind::directory;
}

bool all_hex(std::string_view text) {
  for (const char c : text) {
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

// Git's test of HEAD (validate_headref): "ref:", blanks, then "refs/…", or an object id. A link,
// a name outside refs/ or an id not followed by the line's end is left to Git.
bool valid_head(const fs::path& head) {
  const auto entry = file_system::entry_status(head);
  if (!entry || entry->kind != file_system::EntryKind::regular) return false;
  const std::optional<std::string> content = paths::read_file(head);
  if (!content) return false;
  const std::string_view text(*content);
  if (text.starts_with("ref:")) {
    std::string_view rest = text.substr(4);
    while (!rest.empty() && std::isspace(static_cast<unsigned char>(rest.front()))) rest.remove_prefix(1);
    return rest.starts_with("refs/");
  }
  for (const size_t length : {size_t{40}, size_t{64}}) {
    if (text.size() >= length && all_hex(text.substr(0, length)) &&
        (text.size() == length || text[length] == '\n')) {
      return true;
    }
  }
  return false;
}

// The settings of the repository's own `config` that decide where its working tree is; Git
// reads them from that file alone, never from the system's or the user's.
bool config_keeps_work_tree_here(const fs::path& config) {
  const std::optional<std::string> text = paths::read_file(config);
  if (!text) return false;
  const std::optional<GitConfigFile> file = parse_git_config(*text);
  if (!file) return false;
  for (const GitConfigSection& section : file->sections) {
    if (section.name.starts_with("include") || section.name.starts_with("core.")) return false;
  }
  for (const GitConfigEntry& entry : file->entries) {
    if (entry.key == "core.repositoryformatversion") {
      if (entry.value != "0" && entry.value != "1") return false;
    } else if (entry.key == "core.bare") {
      if (git_config_bool(entry.value) != std::optional<bool>(false)) return false;
    } else if (entry.key == "core.worktree" || entry.key.starts_with("extensions.")) {
      return false;
    }
  }
  return true;
}

}  // namespace

bool is_repository_top_by_files(const std::string& folder, const GitConfigEnvironment& environment) {
  if (environment.redirected || environment.relocated) return false;
  const fs::path git_dir = paths::from_utf8(folder) / ".git";
  const auto dot_git = file_system::target_status(git_dir);
  if (!dot_git || dot_git->kind != file_system::EntryKind::directory) return false;
  // A `commondir` makes this the folder of a linked working tree, read with another's settings.
  if (file_system::entry_status(git_dir / "commondir") || errno != ENOENT) return false;
  return searchable_folder(git_dir / "objects") && searchable_folder(git_dir / "refs") &&
         valid_head(git_dir / "HEAD") && config_keeps_work_tree_here(git_dir / "config");
}
