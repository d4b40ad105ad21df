// Looking at the changes of one repository: the staged and unstaged diffs, one file's diff or
// content.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "repo/status.h"
#include "base/process.h"
#include "git/git_network.h"

// The largest untracked file whose content is shown (256 KiB).
inline constexpr std::uintmax_t MAX_PREVIEW_BYTES = 262144;

inline constexpr const char* PREVIEW_TOO_LARGE = "(文件超过 256 KB，未加载内容)";
inline constexpr const char* PREVIEW_BINARY = "(二进制文件，不显示内容)";
inline constexpr const char* PREVIEW_NO_DIFF = "(该状态下暂无差异)";

// The two sides of a change: what is in the index, and what the working tree has beyond it.
enum class DiffSide { staged, unstaged };

// The start of every `git diff` the views run: never a program the repository's configuration
// names (diff.external, a textconv filter), only Git's own diff; names as they are rather than
// in octal escapes; renames found when both names are given. Then "--cached" for the staged
// side.
std::vector<std::string> diff_command(DiffSide side);

// The paths a diff of `entry` names: its own, and after a rename the former one, so that Git
// compares the new name with the old content.
std::vector<std::string> diff_paths(const ChangeEntry& entry);

// Whether Git's diff says that a file is binary ("Binary files … differ") instead of showing lines.
bool diff_says_binary(std::string_view diff);

// The combined view's note when a diff was larger than the runner reads and is left out.
inline const std::string DIFF_TOO_LARGE_NOTE =
    "差异过大（超过 " + std::to_string(process::MAX_OUTPUT_BYTES / process::MIB) + " MB），未显示";

struct VisibleDiff {
  std::string text;
  bool too_large = false;  // Git wrote more than the runner reads: `text` is "", never a cut diff
};

// `git diff [--cached] -- <paths>` over the entries that have a change on `side` (untracked
// files have no diff; unmerged files only an unstaged one, Git's three-way view), each with its
// diff_paths. Never fails, so that the combined view
// never fails because of one diff: "" when there is no such path (git is not run) or when git
// fails, and "" with `too_large` for a diff larger than the runner reads.
VisibleDiff visible_diff(const std::string& repo_path, const std::vector<ChangeEntry>& entries,
                         DiffSide side, const RunGit& run_git);

// What the page is shown for an untracked file: its text, or a placeholder when it is larger than
// MAX_PREVIEW_BYTES (then it is never opened) or holds a zero byte. Invalid UTF-8 becomes U+FFFD.
// Throws std::filesystem::filesystem_error when the file system fails.
struct FilePreview {
  std::string content;
  bool binary = false;
};
FilePreview preview_untracked_file(const std::filesystem::path& file);
