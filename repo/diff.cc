#include "repo/diff.h"

#include <cerrno>
#include <system_error>

#include "base/file_system.h"
#include "base/user_error.h"
#include "base/paths.h"
#include "base/text.h"

namespace {

[[noreturn]] void throw_errno(const char* operation, const std::filesystem::path& file) {
  throw std::filesystem::filesystem_error(operation, file, std::error_code(errno, std::generic_category()));
}

}  // namespace

std::vector<std::string> diff_command(DiffSide side) {
  std::vector<std::string> args = {"-c", "core.quotePath=false", "diff", "--no-ext-diff", "--no-textconv", "-M"};
  if (side == DiffSide::staged) args.push_back("--cached");
  return args;
}

std::vector<std::string> diff_paths(const ChangeEntry& entry) {
  if (entry.orig_path.empty()) return {entry.path};
  return {entry.orig_path, entry.path};
}

bool diff_says_binary(std::string_view diff) {
  // A line of the file's content begins with "+", "-" or " ", never with this.
  for (size_t start = 0; start < diff.size();) {
    size_t end = diff.find('\n', start);
    if (end == std::string_view::npos) end = diff.size();
    const std::string_view line = diff.substr(start, end - start);
    if (line.starts_with("Binary files ") && line.ends_with(" differ")) return true;
    start = end + 1;
  }
  return false;
}

VisibleDiff visible_diff(const std::string& repo_path, const std::vector<ChangeEntry>& entries,
                         DiffSide side, const RunGit& run_git) {
  const bool staged = side == DiffSide::staged;
  std::vector<std::string> paths;
  for (const ChangeEntry& entry : entries) {
    // An unmerged path has no staged version yet: `git diff --cached` only writes
    // "* Unmerged path <name>" for it, a line that reads as part of the hunk before it. Its
    // three-way view comes with the unstaged side.
    if (staged && entry.conflicted) continue;
    if (!(staged ? entry.staged : (entry.unstaged && !entry.untracked))) continue;
    for (std::string& path : diff_paths(entry)) paths.push_back(std::move(path));
  }
  // Without paths `git diff --` would show the whole tree, and costs a process for nothing.
  if (paths.empty()) return {};
  GitResult result = run_git(repo_path, with_literal_paths(diff_command(side), paths));
  // A cut diff shown as if whole would mislead; it is left out and the view says so.
  if (result.output_too_large) return {"", true};
  return {result.code == 0 ? std::move(result.out) : std::string()};
}

FilePreview preview_untracked_file(const std::filesystem::path& file) {
  const auto status = file_system::entry_status(file);
  if (!status) throw_errno("stat", file);
  // Decided on the size alone, so a large file is never opened.
  if (status->size > MAX_PREVIEW_BYTES) return {PREVIEW_TOO_LARGE};
  // Should a link or a FIFO have taken the file's place since it was tested, it is not read.
  const unique_fd fd = paths::open_regular_file(file);
  if (!fd) throw_errno("open", file);
  // One byte more than allowed tells that the file grew after the size test.
  const std::string bytes = paths::read_at_most(fd, file, MAX_PREVIEW_BYTES + 1);
  if (bytes.size() > MAX_PREVIEW_BYTES) return {PREVIEW_TOO_LARGE};
  if (bytes.find('\0') != std::string::npos) return {PREVIEW_BINARY, true};
  return {text::make_valid_utf8(bytes)};
}
