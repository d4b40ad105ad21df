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
  std::vector<std::string> args = {"diff", "--no-ext-diff", "--no-textconv"};
  if (side == DiffSide::staged) args.push_back("--cached");
  return args;
}

VisibleDiff visible_diff(const std::string& repo_path, const std::vector<ChangeEntry>& entries,
                         DiffSide side, const RunGit& run_git) {
  const bool staged = side == DiffSide::staged;
  std::vector<std::string> paths;
  for (const ChangeEntry& entry : entries) {
    if (staged ? entry.staged : (entry.unstaged && !entry.untracked)) paths.push_back(entry.path);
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
