// AI commit messages in two steps: the preview builds the change text of the selected files and
// answers what would be sent (sizes, the files described without content, the connection, the
// fingerprint, and any likely secrets in it); the generation builds it again, goes on only when
// its fingerprint is still the confirmed one, and asks the service. Nothing is stored or
// committed here: the message goes back to the page for the user to edit.
#include <filesystem>

#include "ai/ai_diff.h"
#include "ai/ai_service.h"
#include "ai/secret_scan.h"
#include "app/ai_key.h"
#include "app/app_log.h"
#include "app/service.h"
#include "base/text.h"
#include "base/utf8_path.h"
#include "http/request_body.h"
#include "repo/repo_ids.h"
#include "repo/status.h"
#include "secure_store/secure_store.h"

namespace {

constexpr size_t FINGERPRINT_CHARS = 64;

// What one request works with, taken once at its start: a settings change meanwhile affects
// only later requests, and a key bound to one connection never goes to another.
struct AiRequest {
  std::shared_ptr<const SettingsRecord> settings;
  Workspace workspace;
  std::string repo;
  RequestBody body;
};

// The request's "files" as the change text's selection: anything but a list selects nothing, and
// an element that is not text is kept, written out, to be named in the refusal.
std::vector<SelectionElement> selection_of(const Json& files) {
  std::vector<SelectionElement> selection;
  if (!files.is_array()) return selection;
  for (const Json& element : files) {
    selection.push_back(element.is_string() ? SelectionElement{element.get<std::string>(), true}
                                            : SelectionElement{json_file::dump_compact(element), false});
  }
  return selection;
}

Json to_json(const MetadataOnlyFile& file) {
  return Json{{"path", file.path}, {"size", file.size}, {"mime_type", file.mime_type}};
}

Json to_json(const SecretFinding& finding) {
  return Json{{"path", finding.path}, {"line", finding.line}, {"kind", finding.kind}};
}

// Git's diff is kept only up to what the change text can hold and counted beyond it, so a
// selection of huge changes is refused for its size without the service holding it.
RunGit change_text_runner(const Service& service, std::string proxy) {
  return [git = service.git_executable(), proxy = std::move(proxy)](const std::string& repo,
                                                                     const std::vector<std::string>& args) {
    GitCommandOptions options;
    options.max_output_bytes = AI_DIFF_GIT_OUTPUT_KEPT;
    options.count_beyond_cap = true;
    return run_git_command(git, repo, args, proxy, options);
  };
}

// The repository is resolved before the body is read: an unknown id is 404 whatever was sent.
std::optional<AiRequest> begin_request(const Service& service, const HttpRequest& request) {
  const std::shared_ptr<const SettingsRecord> settings = service.settings();
  Workspace workspace{settings->scan_root, settings->ignored_patterns, service.git_runner(), settings->git_proxy};
  const std::optional<std::string> repo = resolve_repo(workspace, request.repo_id);
  if (!repo) return std::nullopt;
  return AiRequest{settings, std::move(workspace), *repo, RequestBody(request)};
}

struct GenerationContext {
  AiDiff diff;
  std::string provider_type;
  std::string model;
};

GenerationContext ai_generation_context(const Service& service, const AiRequest& ai, const Json& files) {
  std::vector<AiChangedFile> changes;
  for (const ChangeEntry& entry : parse_status(ai.repo, ai.workspace)) {
    changes.push_back(AiChangedFile{entry.path, entry.untracked});
  }
  try {
    return GenerationContext{prepare_ai_diff(ai.repo, selection_of(files), changes,
                                             change_text_runner(service, ai.settings->git_proxy), resolve_repo_file),
                             ai.settings->ai.values().provider_type, ai.settings->ai.values().model};
  } catch (const AiDiffGitError& e) {
    APP_LOG.error(std::string("准备 AI 差异失败：") + e.what());
    throw;
  }
}

HttpReply preview(const Service& service, const HttpRequest& request) {
  const std::optional<AiRequest> ai = begin_request(service, request);
  if (!ai) return HttpReply::error(404, REPO_NOT_FOUND);
  const GenerationContext context = ai_generation_context(service, *ai, ai->body.member("files"));
  Json reply = Json::object();
  reply["success"] = true;
  reply["files"] = context.diff.files;
  reply["file_count"] = context.diff.files.size();
  reply["diff_bytes"] = context.diff.diff_bytes;
  reply["fingerprint"] = context.diff.fingerprint;
  reply["metadata_only_files"] = Json::array();
  for (const MetadataOnlyFile& file : context.diff.metadata_only_files) reply["metadata_only_files"].push_back(to_json(file));
  reply["provider_type"] = context.provider_type;
  reply["model"] = context.model;
  // Beyond what the page must be told: where the text seems to hold a secret (never the value).
  reply["possible_secrets"] = Json::array();
  for (const SecretFinding& finding : find_likely_secrets(context.diff)) {
    reply["possible_secrets"].push_back(to_json(finding));
  }
  return HttpReply::json(reply);
}

HttpReply generate(const Service& service, const HttpRequest& request) {
  const std::optional<AiRequest> ai = begin_request(service, request);
  if (!ai) return HttpReply::error(404, REPO_NOT_FOUND);
  const UserError not_confirmed("请先预览并确认本次发送内容");
  const std::string fingerprint = ai->body.text("fingerprint", not_confirmed);
  if (text::length(fingerprint) != FINGERPRINT_CHARS) throw not_confirmed;
  const GenerationContext context = ai_generation_context(service, *ai, ai->body.member("files"));
  if (context.diff.fingerprint != fingerprint) {
    return HttpReply::error(409, "文件内容已发生变化，请重新预览并确认");
  }

  const SettingsRecord& settings = *ai->settings;
  std::string message;
  try {
    std::string key;
    try {
      key = current_ai_key(settings);
    } catch (const SecureStorageError& e) {
      APP_LOG.error(std::string("读取 AI 密钥失败：") + e.what());
      return HttpReply::error(500, e.what());
    }
    if (key.empty() && needs_api_key(settings.ai)) {
      throw AiFeatureError("尚未配置当前 AI 连接的密钥，请先打开设置完成配置");
    }
    const std::string repository_name = paths::to_utf8(paths::from_utf8(ai->repo).filename());
    message = generate_commit_message(settings.ai, key, repository_name, context.diff.files, context.diff.diff_text,
                                      settings.ai_prompt);
  } catch (const AiFeatureError& e) {
    APP_LOG.error(std::string("AI 提交说明生成失败：") + e.what());
    throw;
  }
  Json reply = Json::object();
  reply["success"] = true;
  reply["message"] = message;
  reply["file_count"] = context.diff.files.size();
  reply["diff_bytes"] = context.diff.diff_bytes;
  return HttpReply::json(reply);
}

}  // namespace

void add_ai_routes(RouteTable& routes, Service& service) {
  routes.add_repo("POST", "/ai-preview", "preview_ai_commit_message",
                  [&service](const HttpRequest& request) { return preview(service, request); });
  routes.add_repo("POST", "/generate-commit-message", "generate_ai_commit_message",
                  [&service](const HttpRequest& request) { return generate(service, request); });
}
