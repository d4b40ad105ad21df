// The versions of one changed file that the page can put beside each other: the last commit's,
// the index's and the working tree's. Their sizes tell what a binary change did; an image's bytes
// let the page show the picture before and after.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/process.h"
#include "base/repo_paths.h"
#include "base/user_error.h"
#include "git/git_network.h"

enum class FileVersion { head, index, worktree };

// "head", "index" or "worktree".
std::optional<FileVersion> file_version_named(std::string_view name);

// The largest image whose bytes are served (10 MiB): a picture larger than that is described by
// its size alone.
inline constexpr std::uintmax_t MAX_IMAGE_BYTES = 10 * process::MIB;

// The media type of the images the page shows, by the name's extension in any letter case (PNG,
// JPEG, GIF, WebP, SVG); nullopt for every other file.
std::optional<std::string> image_content_type(std::string_view path);

// Git's name for that version of `relative`: "HEAD:<path>" or ":0:<path>" (stage 0 written out,
// so that a name such as "1:x" is never read as a stage). Not for the working tree.
std::string git_object_name(FileVersion version, const std::string& relative);

// The size in bytes of the version; nullopt when the file has no such version (a new file has
// none in HEAD, a deleted one none in the working tree) or it could not be read.
std::optional<std::uintmax_t> version_size(const std::string& repo_path, const RepoFile& file, FileVersion version,
                                           const RunGit& run_git);

// Why an image's bytes are not served; the message is for the user.
class FileImageError : public UserError {
 public:
  explicit FileImageError(const std::string& message, ErrorKind kind = ErrorKind::invalid_input)
      : UserError(message, kind) {}
};

inline constexpr const char* IMAGE_VERSION_MISSING = "该版本中没有这个文件";
inline const std::string IMAGE_TOO_LARGE =
    "图片超过 " + std::to_string(MAX_IMAGE_BYTES / process::MIB) + " MB，不显示";

// The bytes of one version, never more than MAX_IMAGE_BYTES. Throws FileImageError when there is
// no such version (not found) or it is larger (invalid input); a Git failure comes back as the
// failed GitResult in `failure` with no bytes.
struct VersionBytes {
  std::string bytes;
  std::optional<GitResult> failure;
};
VersionBytes read_version_bytes(const std::string& repo_path, const RepoFile& file, FileVersion version,
                                const RunGit& run_git, const RunGitBytes& read_git_bytes);
