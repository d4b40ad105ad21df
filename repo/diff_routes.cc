// Looking at a repository's changes and hiding paths from Git: the combined diff, one file's
// view and the addition to .gitignore.
#include <algorithm>

#include "repo/diff.h"
#include "repo/gitignore.h"
#include "repo/repo_json.h"
#include "repo/repo_route.h"
#include "base/repo_paths.h"
#include "repo/repo_routes.h"
#include "base/paths.h"
#include "http/request_body.h"

namespace {

// What the page may ask to see of one file: a side of Git's diff, or an untracked file's content.
enum class FileView { staged, unstaged, untracked };

std::optional<FileView> file_view_named(const std::string& name) {
  if (name == "staged") return FileView::staged;
  if (name == "unstaged") return FileView::unstaged;
  if (name == "untracked") return FileView::untracked;
  return std::nullopt;
}

HttpReply get_diff(const RepoRequest& repo) {
  const std::vector<ChangeEntry> changes = parse_status(repo.path, repo.workspace);
  // Sequenced on purpose: the staged diff runs before the unstaged one.
  VisibleDiff staged_diff = visible_diff(repo.path, changes, DiffSide::staged, repo.workspace.run_git);
  VisibleDiff unstaged_diff = visible_diff(repo.path, changes, DiffSide::unstaged, repo.workspace.run_git);
  Json untracked = Json::array();
  Json changed_files = Json::array();
  for (const ChangeEntry& entry : changes) {
    if (entry.untracked) untracked.push_back(entry.path);
    changed_files.push_back(to_json(entry));
  }
  Json reply = Json::object();
  reply["staged_diff"] = std::move(staged_diff.text);
  reply["unstaged_diff"] = std::move(unstaged_diff.text);
  reply["untracked"] = std::move(untracked);
  reply["changed_files"] = std::move(changed_files);
  if (staged_diff.too_large || unstaged_diff.too_large) reply["note"] = DIFF_TOO_LARGE_NOTE;
  return HttpReply::json(reply);
}

HttpReply get_file_diff(const RepoRequest& repo) {
  const std::optional<RepoFile> file = resolve_repo_file(repo.path, repo.http.query_param("path").value_or(""));
  // A stage parameter that is present but empty is a bad value, not the default.
  const std::optional<FileView> view = file_view_named(repo.http.query_param("stage").value_or("unstaged"));
  if (!file || !view) return HttpReply::error(400, "文件路径或差异类型无效");

  const std::vector<ChangeEntry> changes = parse_status(repo.path, repo.workspace);
  const auto entry = std::find_if(changes.begin(), changes.end(),
                                  [&](const ChangeEntry& change) { return change.path == file->relative; });
  if (entry == changes.end()) return HttpReply::error(400, "该文件当前没有改动");

  if (*view == FileView::untracked) {
    if (!entry->untracked || !paths::is_regular_file(file->full)) return HttpReply::error(400, "不是未跟踪文件");
    FilePreview preview;
    try {
      preview = preview_untracked_file(file->full);
    } catch (const std::filesystem::filesystem_error& e) {
      return HttpReply::error(500, paths::error_text(e));
    }
    Json reply = Json::object();
    reply["content"] = std::move(preview.content);
    reply["is_new"] = true;
    if (preview.binary) reply["binary"] = true;
    return HttpReply::json(reply);
  }

  // An unmerged file has no staged side yet; either view shows Git's three-way one.
  const DiffSide side = *view == FileView::staged && !entry->conflicted ? DiffSide::staged : DiffSide::unstaged;
  const GitResult result = repo.workspace.run_git(repo.path, with_literal_paths(diff_command(side), {file->relative}));
  if (result.code != 0) return HttpReply::error(500, result.err.empty() ? "无法读取文件差异" : result.err);
  Json reply = Json::object();
  reply["content"] = result.out.empty() ? std::string(PREVIEW_NO_DIFF) : result.out;
  reply["is_new"] = false;
  return HttpReply::json(reply);
}

HttpReply add_to_gitignore(const RepoRequest& repo) {
  static const Json NO_PATH = "";
  const RequestBody body(repo.http);
  const Json& path = body.member_or("path", NO_PATH);
  const std::optional<RepoFile> file =
      path.is_string() ? resolve_repo_file(repo.path, path.get<std::string>()) : std::nullopt;
  if (!file) return HttpReply::error(400, "文件路径无效");
  // Git reads .gitignore line by line: such a name would become two patterns.
  if (file->relative.find_first_of("\n\r") != std::string::npos) {
    return HttpReply::error(400, IGNORE_NAME_HAS_LINE_BREAK);
  }

  std::error_code ec;
  const bool exists = std::filesystem::exists(file->full, ec);
  // A tracked file that was deleted is still a change, and can be ignored from now on.
  if (!exists && !changed_paths(repo.path, repo.workspace).contains(file->relative)) {
    return HttpReply::error(400, "找不到要忽略的文件或文件夹");
  }
  // A link is never a folder to Git, even when it leads to one: "name/" would not match it.
  const std::filesystem::path as_named = paths::canonical(repo.path) / file->relative;
  const bool folder = !paths::is_symlink(as_named) && paths::is_directory(file->full);
  const std::string pattern = gitignore_pattern_for(file->relative, folder);

  // A .gitignore that is a link leading out of the repository, or into Git's own folder (its
  // config and hooks), must not be written through.
  const std::filesystem::path repo_folder = paths::canonical(repo.path);
  const std::filesystem::path gitignore = paths::canonical(repo_folder / ".gitignore");
  if (!paths::is_within(repo_folder, gitignore) || paths::is_within(repo_folder / ".git", gitignore)) {
    return HttpReply::error(400, ".gitignore 路径无效");
  }
  try {
    append_gitignore_pattern(gitignore, pattern);
  } catch (const GitignoreNotAFileError&) {
    return HttpReply::error(400, ".gitignore 路径无效");
  } catch (const std::filesystem::filesystem_error& e) {
    return HttpReply::error(500, paths::error_text(e));
  }
  Json reply = Json::object();
  reply["success"] = true;
  reply["pattern"] = pattern;
  return HttpReply::json(reply);
}

}  // namespace

void add_diff_routes(RouteTable& routes, const RepoRouteContext& context) {
  add_repo_route(routes, context, "GET", "/diff", "get_diff", get_diff);
  add_repo_route(routes, context, "GET", "/diff-file", "get_file_diff", get_file_diff);
  add_repo_route(routes, context, "POST", "/ignore", "add_to_gitignore", add_to_gitignore);
}
