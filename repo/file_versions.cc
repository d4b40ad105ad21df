#include "repo/file_versions.h"

#include <charconv>
#include <utility>

#include "base/file_system.h"
#include "base/paths.h"
#include "base/text.h"
#include "base/utf8_path.h"

namespace {

// The size Git gives for an object, or nullopt when there is no such object.
std::optional<std::uintmax_t> object_size(const std::string& repo_path, const std::string& object,
                                          const RunGit& run_git) {
  const GitResult result = run_git(repo_path, {"cat-file", "-s", object});
  if (result.code != 0) return std::nullopt;
  std::uintmax_t size = 0;
  const char* end = result.out.data() + result.out.size();
  const auto [stop, error] = std::from_chars(result.out.data(), end, size);
  if (error != std::errc() || stop != end) return std::nullopt;
  return size;
}

// A regular file's size as it stands in the working tree; nullopt for anything else or nothing.
std::optional<std::uintmax_t> worktree_size(const std::filesystem::path& file) {
  const std::optional<file_system::EntryStatus> status = file_system::target_status(file);
  if (!status || status->kind != file_system::EntryKind::regular) return std::nullopt;
  return status->size;
}

}  // namespace

std::optional<FileVersion> file_version_named(std::string_view name) {
  if (name == "head") return FileVersion::head;
  if (name == "index") return FileVersion::index;
  if (name == "worktree") return FileVersion::worktree;
  return std::nullopt;
}

std::optional<std::string> image_content_type(std::string_view path) {
  const size_t slash = path.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  const std::string extension = text::ascii_lower(std::string(name.substr(dot + 1)));
  if (extension == "png") return "image/png";
  if (extension == "jpg" || extension == "jpeg") return "image/jpeg";
  if (extension == "gif") return "image/gif";
  if (extension == "webp") return "image/webp";
  if (extension == "svg") return "image/svg+xml";
  return std::nullopt;
}

std::string git_object_name(FileVersion version, const std::string& relative) {
  return (version == FileVersion::head ? "HEAD:" : ":0:") + relative;
}

std::optional<std::uintmax_t> version_size(const std::string& repo_path, const RepoFile& file, FileVersion version,
                                           const RunGit& run_git) {
  if (version == FileVersion::worktree) return worktree_size(paths::from_utf8(file.full));
  return object_size(repo_path, git_object_name(version, file.relative), run_git);
}

VersionBytes read_version_bytes(const std::string& repo_path, const RepoFile& file, FileVersion version,
                                const RunGit& run_git, const RunGitBytes& read_git_bytes) {
  // Decided on the size alone, so that a huge file is never read.
  const std::optional<std::uintmax_t> size = version_size(repo_path, file, version, run_git);
  if (!size) throw FileImageError(IMAGE_VERSION_MISSING, ErrorKind::not_found);
  if (*size > MAX_IMAGE_BYTES) throw FileImageError(IMAGE_TOO_LARGE);

  if (version == FileVersion::worktree) {
    // Should a link or a FIFO have taken the file's place since its size was read, it is not read.
    const unique_fd fd = paths::open_regular_file(paths::from_utf8(file.full));
    if (!fd) throw FileImageError(IMAGE_VERSION_MISSING, ErrorKind::not_found);
    std::string bytes = paths::read_at_most(fd, paths::from_utf8(file.full), MAX_IMAGE_BYTES + 1);
    // It grew past the bound after its size was read.
    if (bytes.size() > MAX_IMAGE_BYTES) throw FileImageError(IMAGE_TOO_LARGE);
    return {std::move(bytes), std::nullopt};
  }
  // "cat-file blob" gives the stored bytes, never through a filter the repository configures.
  GitResult result = read_git_bytes(repo_path, {"cat-file", "blob", git_object_name(version, file.relative)},
                                    MAX_IMAGE_BYTES);
  if (result.output_too_large) throw FileImageError(IMAGE_TOO_LARGE);
  if (result.code != 0) return {"", std::move(result)};
  return {std::move(result.out), std::nullopt};
}
