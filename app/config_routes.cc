// The settings dialog's endpoints: read the configuration, save it (with a new AI key or not),
// clear the stored AI key, and test an AI connection. The key never travels back to the page.
#include <filesystem>

#include "ai/ai_service.h"
#include "app/ai_key.h"
#include "app/app_log.h"
#include "app/service.h"
#include "app/settings.h"
#include "base/text.h"
#include "base/utf8_path.h"
#include "http/request_body.h"
#include "secure_store/secure_store.h"

namespace {

// A key that is not text, given with the settings or for a test.
AiFeatureError key_not_text() {
  // Returned rather than thrown: both callers build it on each call and hand it to text_or, even
  // when the key turns out to be fine.
  return AiFeatureError("API 密钥格式不正确", ErrorKind::invalid_input, "AI_CONFIG_INVALID");
}

// The write failure in the user's words, with the system's reason.
std::string write_failure_message(const std::filesystem::filesystem_error& e) {
  // Only the file name goes into the message, not its folder. For a path1 of /x/settings.json the
  // text reads "无法写入设置文件 settings.json：" plus the system's reason; with an empty path1 the name
  // and its leading space drop out.
  const std::string path = e.path1().empty() ? "" : paths::to_utf8(e.path1().filename());
  return "无法写入设置文件" + (path.empty() ? "" : " " + path) + "：" + e.code().message();
}

// Takes the record to report as an argument, so update_config answers with what its own save
// returned. get_config builds the same seven fields itself, so a new setting has to be added in
// both places.
Json settings_reply(const SettingsRecord& settings, const Service& service) {
  Json reply = Json::object();
  reply["scan_root"] = settings.scan_root;
  reply["ignored_patterns"] = settings.ignored_patterns;
  reply["ai"] = ai_config_to_json(settings.ai);
  reply["ai_prompt"] = settings.ai_prompt;
  reply["git_proxy"] = settings.git_proxy;
  reply["git_system_proxy"] = service.system_git_proxy();
  reply["auto_fetch_minutes"] = settings.auto_fetch_minutes;
  return reply;
}

// A key store that cannot be read does not fail the request: the other settings are still
// returned, with the reason in ai_key_error.
HttpReply get_config(const Service& service) {
  const std::shared_ptr<const SettingsRecord> settings = service.settings();
  const bool needs_key = needs_api_key(settings->ai);
  // A connection that needs no key counts as having one, and the key store is then not asked at
  // all. If the read below throws, this stays false, and ai_key_error tells that case from a key
  // that is simply absent.
  bool has_key = !needs_key;
  std::string key_error;
  if (needs_key) {
    try {
      has_key = !current_ai_key(*settings).empty();
    } catch (const SecureStorageError& e) {
      APP_LOG.error(std::string("读取 AI 密钥状态失败：") + e.what());
      key_error = e.what();
    }
  }
  Json reply = Json::object();
  reply["scan_root"] = settings->scan_root;
  reply["ignored_patterns"] = settings->ignored_patterns;
  reply["ai"] = ai_config_to_json(settings->ai);
  reply["ai_prompt"] = settings->ai_prompt;
  reply["ai_needs_key"] = needs_key;
  reply["ai_has_key"] = has_key;
  reply["ai_key_error"] = key_error;
  reply["git_proxy"] = settings->git_proxy;
  reply["git_system_proxy"] = service.system_git_proxy();
  reply["auto_fetch_minutes"] = settings->auto_fetch_minutes;
  return HttpReply::json(reply);
}

// Normalises every field in order, saves a new key, then writes the file; the current settings
// change only once all of it has succeeded. Runs as one settings change.
SettingsChange settings_change(const RequestBody& body, const SettingsRecord& current, const std::string& home) {
  static const Json NO_FOLDER = "";
  SettingsChange change;
  // Unlike the fields below, a missing scan_root does not keep the current folder: NO_FOLDER goes
  // through normalize_directory in its place.
  change.scan_root = normalize_directory(body.member_or("scan_root", NO_FOLDER), home);
  // From here on, a field left out of the body keeps its current value, while one that is present
  // must pass its normaliser. A body with only scan_root and git_proxy leaves the patterns, the
  // connection, the prompt and the fetch interval as they were.
  const Json* patterns = body.find("ignored_patterns");
  change.ignored_patterns = patterns ? normalize_ignored_patterns(*patterns) : current.ignored_patterns;
  const Json* ai = body.find("ai");
  change.ai = ai ? normalize_ai_config(*ai) : current.ai;
  const Json* prompt = body.find("ai_prompt");
  change.ai_prompt = prompt ? normalize_ai_prompt(*prompt) : current.ai_prompt;
  const Json* proxy = body.find("git_proxy");
  change.git_proxy = proxy ? normalize_git_proxy_setting(*proxy) : current.git_proxy;
  const Json* auto_fetch = body.find("auto_fetch_minutes");
  change.auto_fetch_minutes = auto_fetch ? normalize_auto_fetch_minutes(*auto_fetch) : current.auto_fetch_minutes;
  // The old binding is kept even if the connection has just changed; update_config compares the
  // two to tell whether the stored key still belongs to the saved connection.
  change.ai_key_binding = current.ai_key_binding;
  const std::string key = body.text_or("ai_api_key", "", key_not_text());
  // A blank key means "no new key", so the stored one stays. Trimming serves this test only:
  // save_api_key gets the text as it was sent.
  if (!text::trim(key).empty()) {
    save_api_key(key);
    // Bound to the connection being saved, not to the current one. change.ai is set on both
    // branches above, so it can be dereferenced.
    change.ai_key_binding = ai_key_binding(*change.ai);
  }
  return change;
}

// The three kinds of failure caught here are logged and answered with 400, a failed write
// included; clear_ai_key answers 500 for its own.
HttpReply update_config(Service& service, const HttpRequest& request) {
  const RequestBody body(request);
  std::string failure;
  try {
    const SettingsRecord saved = service.settings_store().update(
        [&](const SettingsRecord& current) { return settings_change(body, current, service.home_directory()); });
    Json reply = Json::object();
    reply["success"] = true;
    reply.update(settings_reply(saved, service));
    const bool needs_key = needs_api_key(saved.ai);
    reply["ai_needs_key"] = needs_key;
    // Judged by the binding alone, without reading the key store as get_config does. If the
    // connection changes so that its binding differs and no key is sent, this is false; with a new
    // key the bindings match and it is true.
    reply["ai_has_key"] = !needs_key || saved.ai_key_binding == ai_key_binding(saved.ai);
    return HttpReply::json(reply);
  } catch (const UserError& e) {
    failure = e.what();
  } catch (const SecureStorageError& e) {
    failure = e.what();
  } catch (const std::filesystem::filesystem_error& e) {
    failure = write_failure_message(e);
  }
  APP_LOG.error("保存设置失败：" + failure);
  return HttpReply::error(400, failure);
}

HttpReply clear_ai_key(Service& service) {
  std::string failure;
  try {
    bool deleted = false;
    service.settings_store().update([&](const SettingsRecord& current) {
      // Runs before the change is built: if it throws, no change is returned and the binding is
      // not reset.
      deleted = delete_api_key();
      SettingsChange change;
      change.scan_root = current.scan_root;
      change.ignored_patterns = current.ignored_patterns;
      // Reset along with the key, because update_config relies on the binding to report
      // ai_has_key.
      change.ai_key_binding = "";
      return change;
    });
    Json reply = Json::object();
    reply["success"] = true;
    // May be false in a successful reply: it passes on what delete_api_key returned.
    reply["deleted"] = deleted;
    return HttpReply::json(reply);
  } catch (const SecureStorageError& e) {
    failure = e.what();
  } catch (const std::filesystem::filesystem_error& e) {
    failure = write_failure_message(e);
  }
  APP_LOG.error("清除 AI 密钥失败：" + failure);
  return HttpReply::error(500, failure);
}

// Tries a connection and key straight from the request without saving either, so the user can test
// before saving.
HttpReply test_ai_config(const Service& service, const HttpRequest& request) {
  const RequestBody body(request);
  const std::shared_ptr<const SettingsRecord> settings = service.settings();
  try {
    // Without one in the body, the saved connection, which was checked when it was saved.
    const Json* ai = body.find("ai");
    const ValidatedAiConnection connection = ai ? normalize_ai_config(*ai) : settings->ai;
    const std::string key = resolve_test_key(connection, body.text_or("ai_api_key", "", key_not_text()), *settings);
    // Its return is the only sign of success; a failed test has to arrive as an exception.
    test_connection(connection, key);
  } catch (const AiFeatureError& e) {
    APP_LOG.error(std::string("AI 连接测试失败：") + e.what());
    // Logged here, then left to the caller to turn into a reply, whereas a key store failure is
    // answered below with 500.
    throw;
  } catch (const SecureStorageError& e) {
    APP_LOG.error(std::string("AI 连接测试失败：") + e.what());
    return HttpReply::error(500, e.what());
  }
  Json reply = Json::object();
  reply["success"] = true;
  reply["message"] = "AI 连接正常";
  return HttpReply::json(reply);
}

}  // namespace

// The handlers hold the service by reference, so it must outlive the route table.
void add_config_routes(RouteTable& routes, Service& service) {
  routes.add("GET", "/api/config", "get_config", [&service](const HttpRequest&) { return get_config(service); });
  routes.add("POST", "/api/config", "update_config",
             [&service](const HttpRequest& request) { return update_config(service, request); });
  routes.add("DELETE", "/api/config/ai-key", "clear_ai_key", [&service](const HttpRequest&) { return clear_ai_key(service); });
  routes.add("POST", "/api/config/ai-test", "test_ai_config",
             [&service](const HttpRequest& request) { return test_ai_config(service, request); });
}
