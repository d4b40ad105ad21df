/*
 * Finds a repository's Git folders and counts references by looking at loose files and
 * packed-refs. count_existing_refs checks the names, gets both folders from git_folders, rules out
 * reftable, loads the packed names into a set and then tests each name against the set and the two
 * folders. Nothing is kept between calls, so each one sees the files as they are then. A
 * packed-refs file that can't be read or understood gives nullopt, not a lower count.
 */
#include "git/ref_files.h"

#include <filesystem>
#include <set>
#include <string_view>

#include "base/file_system.h"
#include "base/paths.h"
#include "base/text.h"
#include "base/utf8_path.h"

namespace fs = std::filesystem;

namespace {

// A line of a file such as ".git" or "commondir", without its line break; nullopt when unreadable.
std::optional<std::string> first_line(const fs::path& file) {
  std::optional<std::string> content = paths::read_file(file);
  if (!content) return std::nullopt;
  const size_t end = content->find_first_of("\r\n");
  if (end != std::string::npos) content->resize(end);
  return content;
}

// A folder is not a reference: with a branch "feature/x", refs/heads/feature is only the folder
// that holds it.
bool present(const fs::path& path) {
  const auto status = file_system::entry_status(path);
  return status && status->kind != file_system::EntryKind::directory;
}

// Keeps the joined path inside the Git folder: a leading "/" would replace the folder when paths
// are joined, and ".." as in "refs/../config" would lead elsewhere.
bool plain_relative(const std::string& name) {
  if (name.empty() || name[0] == '/' || name.back() == '/') return false;
  for (const std::string& part : text::split(name, "/")) {
    if (part.empty() || part == "." || part == "..") return false;
  }
  return name.find('\0') == std::string::npos;
}

}  // namespace

std::optional<std::pair<fs::path, fs::path>> git_folders(const std::string& repo_path) {
  const fs::path dot_git = paths::from_utf8(repo_path) / ".git";
  fs::path git_dir;
  if (paths::is_directory(dot_git)) {
    git_dir = dot_git;
  } else if (paths::is_regular_file(dot_git)) {
    const std::optional<std::string> line = first_line(dot_git);
    if (!line || line->rfind("gitdir: ", 0) != 0) return std::nullopt;
    // "gitdir: " is 8 characters long, so "gitdir: ../.git/worktrees/w" leaves
    // "../.git/worktrees/w". A relative target starts from the folder holding ".git", not from the
    // program's working directory.
    const fs::path target = paths::from_utf8(line->substr(8));
    git_dir = target.is_absolute() ? target : paths::from_utf8(repo_path) / target;
  } else {
    return std::nullopt;
  }
  if (!paths::is_directory(git_dir)) return std::nullopt;
  fs::path common_dir = git_dir;
  const fs::path commondir_file = git_dir / "commondir";
  // A linked worktree has this file. Its path is relative to git_dir: "../.." in .git/worktrees/w
  // leads back to .git.
  if (file_system::entry_status(commondir_file)) {
    const std::optional<std::string> line = first_line(commondir_file);
    // Falling back to git_dir here would miss the references that all worktrees share.
    if (!line || line->empty()) return std::nullopt;
    const fs::path target = paths::from_utf8(*line);
    common_dir = target.is_absolute() ? target : git_dir / target;
    if (!paths::is_directory(common_dir)) return std::nullopt;
  }
  return std::make_pair(git_dir, common_dir);
}

// The name is not checked here; count_existing_refs refuses the results of an empty one, "" and
// "refs/".
std::vector<std::string> ref_expansions(const std::string& name) {
  return {name, "refs/" + name, "refs/tags/" + name, "refs/heads/" + name, "refs/remotes/" + name,
          "refs/remotes/" + name + "/HEAD"};
}

std::optional<size_t> count_existing_refs(const std::string& repo_path, const std::vector<std::string>& refnames) {
  for (const std::string& name : refnames) {
    if (!plain_relative(name)) return std::nullopt;
  }
  const auto folders = git_folders(repo_path);
  if (!folders) return std::nullopt;
  const auto& [git_dir, common_dir] = *folders;
  if (file_system::entry_status(common_dir / "reftable")) return std::nullopt;

  std::set<std::string> packed;
  const fs::path packed_file = common_dir / "packed-refs";
  if (file_system::entry_status(packed_file)) {
    const std::optional<std::string> content = paths::read_file(packed_file);
    if (!content) return std::nullopt;
    // "<object id> <name>" lines; "#" opens the header and "^" a peeled tag's object.
    for (const std::string& line : text::split(*content, "\n")) {
      if (line.empty() || line[0] == '#' || line[0] == '^') continue;
      // In "1f3a refs/tags/v1" the blank is at 4 and the name starts at 5. A line without a blank
      // makes the whole file doubtful.
      const size_t blank = line.find(' ');
      if (blank == std::string::npos) return std::nullopt;
      packed.insert(line.substr(blank + 1));
    }
  }
  size_t count = 0;
  for (const std::string& name : refnames) {
    const fs::path relative = paths::from_utf8(name);
    // A reference that is both packed and loose counts once, but a name listed twice in `refnames`
    // counts twice.
    if (packed.count(name) || present(git_dir / relative) || present(common_dir / relative)) ++count;
  }
  return count;
}
