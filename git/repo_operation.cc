#include "git/repo_operation.h"

#include <fstream>
#include <system_error>

#include "base/text.h"
#include "git/git_actions.h"

namespace {

bool present(const std::filesystem::path& path) {
  std::error_code error;
  return std::filesystem::exists(path, error);
}

// Git's own text for a failure: standard error, else standard output (where `git commit` puts
// some of its refusals), else a sentence of our own.
std::string git_failure_text(const GitResult& result) {
  if (!text::trim(result.err).empty()) return result.err;
  if (!text::trim(result.out).empty()) return result.out;
  return "Git 未返回具体原因";
}

struct Operation {
  const char* name;
  const char* command;
  const char* aborted_message;
};

constexpr Operation OPERATIONS[] = {
    {"merge", "merge", "已中止合并"},
    {"rebase", "rebase", "已中止变基"},
    {"cherry_pick", "cherry-pick", "已中止拣选"},
    {"revert", "revert", "已中止还原"},
};

}  // namespace

std::optional<std::filesystem::path> git_dir_of(const std::string& repo_path) {
  const std::filesystem::path entry = std::filesystem::path(repo_path) / ".git";
  std::error_code error;
  if (std::filesystem::is_directory(entry, error)) return entry;
  if (!std::filesystem::is_regular_file(entry, error)) return std::nullopt;
  std::ifstream in(entry, std::ios::binary);
  std::string line;
  if (!std::getline(in, line)) return std::nullopt;
  constexpr std::string_view PREFIX = "gitdir: ";
  if (!line.starts_with(PREFIX)) return std::nullopt;
  std::string target = line.substr(PREFIX.size());
  while (!target.empty() && (target.back() == '\r' || target.back() == ' ')) target.pop_back();
  if (target.empty()) return std::nullopt;
  const std::filesystem::path dir(target);
  // A relative target is relative to the folder that holds the `.git` file.
  return dir.is_absolute() ? dir : std::filesystem::path(repo_path) / dir;
}

std::optional<std::string> operation_in_progress(const std::string& repo_path) {
  const std::optional<std::filesystem::path> dir = git_dir_of(repo_path);
  if (!dir) return std::nullopt;
  if (present(*dir / "rebase-merge")) return "rebase";
  if (present(*dir / "rebase-apply")) {
    if (present(*dir / "rebase-apply" / "applying")) return std::nullopt;
    return "rebase";
  }
  if (present(*dir / "MERGE_HEAD")) return "merge";
  if (present(*dir / "CHERRY_PICK_HEAD")) return "cherry_pick";
  if (present(*dir / "REVERT_HEAD")) return "revert";
  return std::nullopt;
}

std::string continue_merge(const std::string& repo_path, const RunGit& run_git, long long unmerged) {
  if (operation_in_progress(repo_path) != "merge") throw UserError("当前没有进行中的合并", 409);
  if (unmerged > 0) {
    throw UserError("仍有 " + std::to_string(unmerged) + " 个文件存在冲突，请先解决并暂存", 409);
  }
  // --no-edit: Git's prepared message (MERGE_MSG), without opening an editor.
  const GitResult committed = run_git(repo_path, {"commit", "--no-edit"});
  if (committed.code != 0) throw UserError(git_failure_text(committed), 500);
  return "合并已完成";
}

std::string abort_operation(const std::string& repo_path, const RunGit& run_git) {
  const std::optional<std::string> current = operation_in_progress(repo_path);
  if (!current) throw UserError("当前没有进行中的操作", 409);
  for (const Operation& operation : OPERATIONS) {
    if (*current != operation.name) continue;
    const GitResult aborted = run_git(repo_path, {operation.command, "--abort"});
    if (aborted.code != 0) throw UserError(git_failure_text(aborted), 500);
    return operation.aborted_message;
  }
  throw UserError("当前没有进行中的操作", 409);
}
