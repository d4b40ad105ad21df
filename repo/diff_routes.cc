// Looking at a repository's changes and hiding paths from Git: the list of changes, the combined
// diff, one file's view, an image's versions and the addition to .gitignore.
#include <algorithm>

#include "repo/diff.h"
#include "repo/file_versions.h"
#include "repo/gitignore.h"
#include "repo/repo_json.h"
#include "repo/repo_route.h"
#include "base/repo_paths.h"
#include "repo/repo_routes.h"
#include "base/paths.h"
#include "base/utf8_path.h"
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

// The list alone, without a diff: a repository with thousands of changed files shows its list at
// once, and each file's diff is read when it is opened.
HttpReply get_changes(const RepoRequest& repo) {
  Json changed_files = Json::array();
  for (const ChangeEntry& entry : parse_status(repo.path, repo.workspace)) changed_files.push_back(to_json(entry));
  Json reply = Json::object();
  reply["changed_files"] = std::move(changed_files);
  return HttpReply::json(reply);
}

// One side of a change that the page can show apart from Git's diff: which version of which name,
// and its size in bytes (null when that side has no file).
Json version_json(const std::string& repo_path, const RepoFile& file, FileVersion version, const RunGit& run_git) {
  static constexpr const char* NAMES[] = {"head", "index", "worktree"};
  const std::optional<std::uintmax_t> size = version_size(repo_path, file, version, run_git);
  Json out = Json::object();
  out["path"] = file.relative;
  out["version"] = NAMES[static_cast<int>(version)];
  out["size"] = size ? Json(*size) : Json();
  return out;
}

// For a binary file or an image, what the page needs to show the file before and after: their
// sizes and, for an image, where its bytes are. Before the change is HEAD (under a rename's
// former name) for the staged side and the index for the unstaged one; after it the index or
// the working tree. A new file has nothing before it.
void add_versions(Json& reply, const RepoRequest& repo, const RepoFile& file, const ChangeEntry& entry,
                  std::optional<DiffSide> side) {
  const RunGit& git = repo.workspace.run_git;
  if (!side) {
    reply["before"] = Json();
    reply["after"] = version_json(repo.path, file, FileVersion::worktree, git);
  } else {
    const bool staged = *side == DiffSide::staged;
    RepoFile before = file;
    if (staged && !entry.orig_path.empty()) before.relative = entry.orig_path;
    reply["before"] = version_json(repo.path, before, staged ? FileVersion::head : FileVersion::index, git);
    reply["after"] = version_json(repo.path, file, staged ? FileVersion::index : FileVersion::worktree, git);
  }
  if (image_content_type(file.relative)) reply["image"] = true;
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
    if (!entry->untracked || !paths::is_regular_file(paths::from_utf8(file->full))) {
      return HttpReply::error(400, "不是未跟踪文件");
    }
    FilePreview preview;
    try {
      preview = preview_untracked_file(paths::from_utf8(file->full));
    } catch (const std::filesystem::filesystem_error& e) {
      return HttpReply::error(500, paths::error_text(e));
    }
    Json reply = Json::object();
    reply["content"] = std::move(preview.content);
    reply["is_new"] = true;
    if (preview.binary) reply["binary"] = true;
    if (preview.binary || image_content_type(file->relative)) add_versions(reply, repo, *file, *entry, std::nullopt);
    return HttpReply::json(reply);
  }

  // An unmerged file has no staged side yet; either view shows Git's three-way one.
  const DiffSide side = *view == FileView::staged && !entry->conflicted ? DiffSide::staged : DiffSide::unstaged;
  const GitResult result = repo.workspace.run_git(repo.path, with_literal_paths(diff_command(side), diff_paths(*entry)));
  if (result.code != 0) return HttpReply::error(500, result.err.empty() ? "无法读取文件差异" : result.err);
  Json reply = Json::object();
  reply["content"] = result.out.empty() ? std::string(PREVIEW_NO_DIFF) : result.out;
  reply["is_new"] = false;
  const bool binary = diff_says_binary(result.out);
  if (binary) reply["binary"] = true;
  if (binary || image_content_type(file->relative)) add_versions(reply, repo, *file, *entry, side);
  return HttpReply::json(reply);
}

// The stored bytes of one version of a changed image, for an <img> of the page. The type is fixed
// by the name and the browser must neither guess another nor run what the file holds: an SVG's
// scripts stay inert even when the address is opened on its own.
HttpReply get_file_image(const RepoRequest& repo, const RunGitBytes& read_git_bytes) {
  const std::optional<RepoFile> file = resolve_repo_file(repo.path, repo.http.query_param("path").value_or(""));
  if (!file) throw FileImageError("文件路径无效");
  const std::optional<std::string> content_type = image_content_type(file->relative);
  if (!content_type) throw FileImageError("只能预览 PNG、JPEG、GIF、WebP 或 SVG 图片");
  const std::optional<FileVersion> version = file_version_named(repo.http.query_param("version").value_or(""));
  if (!version) throw FileImageError("文件版本无效");
  // Only the files the changes name, under their new name or a rename's former one.
  const std::vector<ChangeEntry> changes = parse_status(repo.path, repo.workspace);
  const bool changed = std::any_of(changes.begin(), changes.end(), [&](const ChangeEntry& change) {
    return change.path == file->relative || change.orig_path == file->relative;
  });
  if (!changed) throw FileImageError("该文件当前没有改动");

  VersionBytes read;
  try {
    read = read_version_bytes(repo.path, *file, *version, repo.workspace.run_git, read_git_bytes);
  } catch (const std::filesystem::filesystem_error& e) {
    return HttpReply::error(500, paths::error_text(e));
  }
  if (read.failure) {
    Json failure = Json::object();
    failure["error"] = "无法读取图片内容";
    failure["details"] = read.failure->err;
    return HttpReply::json(failure, 500);
  }
  HttpReply reply{200, *content_type, std::move(read.bytes), {}};
  reply.headers = {{"Content-Security-Policy", "sandbox"},
                   {"X-Content-Type-Options", "nosniff"},
                   {"Cache-Control", "no-store"}};
  return reply;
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
  const bool exists = std::filesystem::exists(paths::from_utf8(file->full), ec);
  // A tracked file that was deleted is still a change, and can be ignored from now on.
  if (!exists && !changed_paths(repo.path, repo.workspace).contains(file->relative)) {
    return HttpReply::error(400, "找不到要忽略的文件或文件夹");
  }
  // A link is never a folder to Git, even when it leads to one: "name/" would not match it.
  const std::filesystem::path as_named =
      paths::canonical(paths::from_utf8(repo.path)) / paths::from_utf8(file->relative);
  const bool folder = !paths::is_symlink(as_named) && paths::is_directory(paths::from_utf8(file->full));
  const std::string pattern = gitignore_pattern_for(file->relative, folder);

  // A .gitignore that is a link leading out of the repository, or into Git's own folder (its
  // config and hooks), must not be written through.
  const std::filesystem::path repo_folder = paths::canonical(paths::from_utf8(repo.path));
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
  add_repo_route(routes, context, "GET", "/changes", "get_changes", get_changes);
  add_repo_route(routes, context, "GET", "/diff", "get_diff", get_diff);
  add_repo_route(routes, context, "GET", "/diff-file", "get_file_diff", get_file_diff);
  add_repo_route(routes, context, "GET", "/file-image", "get_file_image",
                 [read_git_bytes = context.read_git_bytes](const RepoRequest& repo) {
                   return get_file_image(repo, read_git_bytes);
                 });
  add_repo_route(routes, context, "POST", "/ignore", "add_to_gitignore", add_to_gitignore);
}
