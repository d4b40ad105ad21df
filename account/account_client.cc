/*
 * Turns one request to the account service into either the answer's data object or a thrown error
 * whose text the user can read. The call is built from the settings, handed to the injected
 * transport, and the outcome is judged in a fixed order: error status, transfer failure,
 * unreadable body, ok flag, data member. The address and the certificate bundle are checked before
 * the transport is asked. Nothing from one request is kept in the client for the next.
 */
#include "account/account_client.h"

#include <filesystem>

#include "account/account_error.h"
#include "account/account_json.h"
#include "base/text.h"
#include "base/url.h"
#include "base/utf8_path.h"

namespace {

const char* const UNREADABLE_ANSWER = "账号服务返回内容无法识别";
const char* const NO_CONNECTION = "无法连接账号服务，请检查网络后重试。";

// Plain http would carry the bearer token through the network in the clear: it is accepted only
// towards this computer, where a developer runs a service of their own.
void check_base_address(const std::string& base) {
  // A base without a scheme, such as "account.example", stops at this first test; the loopback
  // rule below is reached only with a known scheme and a host.
  const std::optional<url::UrlParts> parts = url::split_url(base);
  if (base.empty() || !parts || !parts->has_authority || parts->host.empty() ||
      (parts->scheme != "https" && parts->scheme != "http")) {
    throw AccountAddressError("账号服务地址无效：" + base);
  }
  if (parts->scheme == "http" && !url::is_loopback_host(parts->host)) {
    throw AccountAddressError("账号服务地址必须使用 https（只有本机地址可以使用 http）：" + base);
  }
}

// The delivered bundle must exist; whether it holds a usable certificate is the HTTPS client's
// check, which reads it once and keeps it until the file changes.
void check_bundle_present(const std::string& bundle) {
  // With the error_code overload a file system failure does not throw but counts as a missing
  // bundle, so the user gets the same message.
  std::error_code ec;
  if (bundle.empty() || !std::filesystem::is_regular_file(paths::from_utf8(bundle), ec)) {
    throw AccountSyncError("客户端缺少账号服务证书组件，请重新安装 Tessary。", "TLS_CONFIG_ERROR");
  }
}

// Strings are taken bare and other kinds as compact JSON, so a code sent as the number 12 becomes
// "12" instead of raising a type error.
std::string member_text(const Json& value) {
  return value.is_string() ? value.get<std::string>() : json_file::dump_compact(value);
}

// The body of an error status; an unreadable one counts as an answer without an error object.
Json read_error_payload(const std::string& body) {
  std::string error;
  if (std::optional<Json> value = parse_utf8_json(body, &error)) return *value;
  ACCOUNT_SYNC_LOG.error("账号服务错误响应无法识别：" + error);
  return Json::object();
}

// The service's own message and code when it sent an {"error": {…}} object, else the status.
AccountSyncError service_error(const Json& payload, std::optional<int> status) {
  // Stays null unless both the payload and its "error" member are objects; a list, or a text under
  // "error", ends in the status message.
  const Json* error = nullptr;
  if (payload.is_object()) {
    const auto it = payload.find("error");
    if (it != payload.end() && it->is_object()) error = &*it;
  }
  if (!error) {
    const std::string number = status ? std::to_string(*status) : "未知";
    return AccountSyncError("账号服务请求失败（HTTP " + number + "）", "HTTP_ERROR", status);
  }
  std::string message;
  if (const auto it = error->find("message"); it != error->end()) message = member_text(*it);
  // A missing and an empty message both get the general text, while the code falls back to
  // HTTP_ERROR only when its member is absent.
  if (message.empty()) message = "账号服务请求失败";
  std::string code = "HTTP_ERROR";
  if (const auto it = error->find("code"); it != error->end()) code = member_text(*it);
  return AccountSyncError(message, code, status);
}

}  // namespace

std::string normalize_api_base(std::string base) {
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base;
}

// Containers are written here to fix the separators; keys and scalars go through dump_compact,
// which quotes them. For {"k": [1, null]} the outer call writes the key and ": ", and the inner
// call adds [1, null].
std::string request_body_text(const Json& value) {
  if (value.is_object()) {
    std::string out = "{";
    bool first = true;
    for (const auto& [key, member] : value.items()) {
      if (!first) out += ", ";
      first = false;
      out += json_file::dump_compact(Json(key)) + ": " + request_body_text(member);
    }
    return out + "}";
  }
  if (value.is_array()) {
    std::string out = "[";
    for (std::size_t i = 0; i < value.size(); ++i) {
      if (i > 0) out += ", ";
      out += request_body_text(value[i]);
    }
    return out + "]";
  }
  return json_file::dump_compact(value);
}

AccountClient::AccountClient(AccountServiceSettings settings, AccountTransport transport)
    : settings_(std::move(settings)), transport_(std::move(transport)) {
  settings_.api_base = normalize_api_base(settings_.api_base);
}

Json AccountClient::request(const std::string& path, const std::string& method, const std::optional<Json>& body,
                            const std::string& token) const {
  // Checked at each request and not in the constructor, so a client with a refused address can be
  // built and fails only when it is used.
  check_base_address(settings_.api_base);
  AccountHttpCall call;
  call.url = settings_.api_base + path;
  call.method = method;
  call.headers = {"Accept: application/json"};
  if (body) {
    call.headers.push_back("Content-Type: application/json");
    call.has_body = true;
    call.body = request_body_text(*body);
  }
  if (!token.empty()) call.headers.push_back("Authorization: Bearer " + token);
  call.ca_bundle = settings_.ca_bundle;
  call.timeout = settings_.request_timeout;
  if (call.url.starts_with("https:")) check_bundle_present(call.ca_bundle);

  const AccountHttpOutcome outcome = transport_(call);
  using Failure = AccountHttpOutcome::Failure;
  // An error status is judged before the body's content, and a redirect such as 302 counts as one.
  // After a transfer failure the status is passed over, even if one had arrived.
  if (outcome.failure == Failure::None && (outcome.status < 200 || outcome.status > 299)) {
    throw service_error(read_error_payload(outcome.body), static_cast<int>(outcome.status));
  }
  switch (outcome.failure) {
    case Failure::None:
      break;
    case Failure::TrustStoreUnusable:
      ACCOUNT_SYNC_LOG.error("创建账号服务证书环境失败", outcome.detail);
      throw AccountSyncError("客户端账号服务证书配置无效，请重新安装 Tessary。", "TLS_CONFIG_ERROR");
    case Failure::CertificateRejected:
      ACCOUNT_SYNC_LOG.error("访问账号服务失败：" + path, outcome.detail);
      throw AccountSyncError("账号服务安全连接验证失败，请更新 Tessary 后重试。", "TLS_ERROR");
    case Failure::NotSent:
    case Failure::Broken:
      ACCOUNT_SYNC_LOG.error("访问账号服务失败：" + path, outcome.detail);
      throw AccountSyncError(NO_CONNECTION, "NETWORK_ERROR");
  }
  std::string error;
  // A body cut at the cap is not parsed at all, even if the part that arrived happens to be valid
  // JSON.
  const std::optional<Json> answer =
      outcome.body_too_large ? std::nullopt : parse_utf8_json(outcome.body, &error);
  if (!answer) {
    ACCOUNT_SYNC_LOG.error("账号服务返回了无法识别的内容：" + path);
    throw AccountSyncError(UNREADABLE_ANSWER, "INVALID_RESPONSE");
  }
  // The type is tested before get<bool>, which throws on other kinds; the text "true" therefore
  // counts as not ok.
  const bool ok = answer->is_object() && answer->contains("ok") && answer->at("ok").is_boolean() &&
                  answer->at("ok").get<bool>();
  // The HTTP status was a success here, so none is passed on and the error counts as the service
  // being unavailable.
  if (!ok) throw service_error(*answer, std::nullopt);
  const auto data = answer->find("data");
  if (data == answer->end() || !data->is_object()) throw AccountSyncError(UNREADABLE_ANSWER, "INVALID_RESPONSE");
  return *data;
}
