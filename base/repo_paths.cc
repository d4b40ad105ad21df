/*
 * Cleans a requested path as text, then resolves it on disk and checks containment again, because
 * a link can lead outside without any ".." in the text.
 */
#include "base/repo_paths.h"

#include "base/paths.h"
#include "base/text.h"
#include "base/utf8_path.h"

std::optional<std::string> normalize_repo_relative_path(std::string_view file_path) {
  std::string value(file_path);
  if (value.empty() || value.find('\0') != std::string::npos) return std::nullopt;
  // A leading backslash is a leading separator too: refuse it like "/".
  if (value.front() == '/' || value.front() == '\\') return std::nullopt;
  // Must come before the split, or "a\..\b" would pass as one component.
  for (char& c : value) {
    if (c == '\\') c = '/';
  }
  std::vector<std::string> kept;
  for (const std::string& component : text::split(value, "/")) {
    if (component.empty() || component == ".") continue;
    // Refused even where it would stay inside: "a/../b" gives nullopt, not "b".
    if (component == "..") return std::nullopt;
    kept.push_back(component);
  }
  return text::join(kept, "/");
}

std::optional<RepoFile> resolve_repo_file(const std::string& repo_path, std::string_view file_path) {
  const std::optional<std::string> relative = normalize_repo_relative_path(file_path);
  if (!relative || relative->empty()) return std::nullopt;
  // Both paths are made canonical, so a repository reached through a link still contains its own
  // files.
  const std::filesystem::path repo = paths::canonical(paths::from_utf8(repo_path));
  const std::filesystem::path candidate = paths::canonical(repo / paths::from_utf8(*relative));
  if (!paths::is_within(repo, candidate)) return std::nullopt;
  return RepoFile{*relative, paths::to_utf8(candidate)};
}
