#include "account/account_sync.h"

#include <openssl/x509.h>
#include <unistd.h>

#include <climits>
#include <fstream>
#include <sstream>

#include "account/account_crypto.h"
#include "account/account_http.h"
#include "base/json_read.h"
#include "base/os.h"
#include "base/text.h"
#include "base/url.h"
#include "secure_store/secure_store.h"

namespace {

const char* const UNREADABLE_ANSWER = "账号服务返回内容无法识别";
const char* const NO_CONNECTION = "无法连接账号服务，请检查网络后重试。";

std::string host_name() {
  char name[HOST_NAME_MAX + 1] = {};
  if (::gethostname(name, sizeof name) != 0) return {};
  name[HOST_NAME_MAX] = '\0';
  return name;
}

bool is_loopback_host(const std::string& host) {
  const std::string lower = text::ascii_lower(host);
  return lower == "127.0.0.1" || lower == "[::1]" || lower == "localhost";
}

// Plain http would carry the bearer token through the network in the clear: it is accepted only
// towards this computer, where a developer runs a service of their own.
void check_base_address(const std::string& base) {
  const std::optional<url::UrlParts> parts = url::split_url(base);
  if (base.empty() || !parts || !parts->has_authority || parts->host.empty() ||
      (parts->scheme != "https" && parts->scheme != "http")) {
    throw AccountAddressError("账号服务地址无效：" + base);
  }
  if (parts->scheme == "http" && !is_loopback_host(parts->host)) {
    throw AccountAddressError("账号服务地址必须使用 https（只有本机地址可以使用 http）：" + base);
  }
}

// The delivered bundle must exist and hold at least one usable certificate.
void check_trust_store(const std::string& bundle) {
  std::error_code ec;
  if (bundle.empty() || !std::filesystem::is_regular_file(bundle, ec)) {
    throw AccountSyncError("客户端缺少账号服务证书组件，请重新安装 Tessary。", "TLS_CONFIG_ERROR");
  }
  X509_STORE* store = X509_STORE_new();
  const bool loaded = store && X509_STORE_load_file(store, bundle.c_str()) == 1;
  X509_STORE_free(store);
  if (!loaded) {
    ACCOUNT_SYNC_LOG.error("创建账号服务证书环境失败", "无法从 " + bundle + " 读取证书");
    throw AccountSyncError("客户端账号服务证书配置无效，请重新安装 Tessary。", "TLS_CONFIG_ERROR");
  }
}

std::string member_text(const Json& value) {
  return value.is_string() ? value.get<std::string>() : json_file::dump_compact(value);
}

// Parses UTF-8 JSON; on failure fills `error` and returns nullopt.
std::optional<Json> parse_utf8_json(const std::string& body, std::string* error) {
  if (!text::is_valid_utf8(body)) {
    *error = "内容不是有效的 UTF-8";
    return std::nullopt;
  }
  try {
    return json_file::parse_bounded(body);
  } catch (const Json::exception& e) {
    *error = e.what();
    return std::nullopt;
  }
}

}  // namespace

Json DeviceIdentity::to_json() const {
  Json out = Json::object();
  out["device_id"] = device_id;
  out["device_name"] = device_name;
  out["platform"] = platform;
  return out;
}

std::string normalize_api_base(std::string base) {
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base;
}

std::string current_platform() {
  switch (os::current()) {
    case os::Kind::MacOS: return "macos";
    case os::Kind::Windows: return "windows";
    case os::Kind::Other: return "linux";
  }
  return "linux";
}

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

DesktopAccountManager::DesktopAccountManager(const std::filesystem::path& data_directory,
                                             AccountServiceSettings settings)
    : device_file_(data_directory / DEVICE_FILE), settings_(std::move(settings)) {
  settings_.api_base = normalize_api_base(settings_.api_base);
  device_ = _load_device();
}

DeviceIdentity DesktopAccountManager::_load_device() {
  std::error_code ec;
  if (!std::filesystem::exists(device_file_, ec) && !ec) return _create_device();
  try {
    std::ifstream in(device_file_, std::ios::binary);
    if (!in) throw std::runtime_error("无法打开 " + device_file_.string());
    std::ostringstream content;
    content << in.rdbuf();
    std::string error;
    const std::optional<Json> value = parse_utf8_json(content.str(), &error);
    if (!value) throw std::runtime_error(error);
    if (!value->is_object()) throw std::runtime_error("设备资料格式不正确");
    DeviceIdentity device;
    for (auto [name, field] : {std::pair{"device_id", &device.device_id}, std::pair{"device_name", &device.device_name},
                               std::pair{"platform", &device.platform}}) {
      const auto it = value->find(name);
      if (it == value->end() || !it->is_string() || text::trim(it->get<std::string>()).empty()) {
        throw std::runtime_error("设备资料缺少必要字段");
      }
      *field = it->get<std::string>();
    }
    return device;
  } catch (const std::exception& e) {
    ACCOUNT_SYNC_LOG.error("读取设备资料失败", logging::current_exception_trace());
    throw AccountSyncError(std::string("读取设备资料失败：") + e.what());
  }
}

DeviceIdentity DesktopAccountManager::_create_device() {
  DeviceIdentity device;
  device.device_id = account_crypto::uuid4();
  device.device_name = host_name();
  if (device.device_name.empty()) device.device_name = "这台电脑";
  device.platform = current_platform();
  json_file::write_json_file(device_file_, device.to_json());
  return device;
}

Json DesktopAccountManager::_read_error_payload(const std::string& body) {
  std::string error;
  if (std::optional<Json> value = parse_utf8_json(body, &error)) return *value;
  ACCOUNT_SYNC_LOG.error("账号服务错误响应无法识别：" + error);
  return Json::object();
}

AccountSyncError DesktopAccountManager::_make_error(const Json& payload, std::optional<int> status) {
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
  if (message.empty()) message = "账号服务请求失败";
  std::string code = "HTTP_ERROR";
  if (const auto it = error->find("code"); it != error->end()) code = member_text(*it);
  return AccountSyncError(message, code, status);
}

Json DesktopAccountManager::_request(const std::string& path, const std::string& method,
                                     const std::optional<Json>& body, const std::string& token) const {
  check_base_address(settings_.api_base);
  AccountHttpCall call;
  call.url = settings_.api_base + path;
  call.method = method;
  call.headers = {"Accept: application/json", "User-Agent: Tessary"};
  if (body) {
    call.headers.push_back("Content-Type: application/json");
    call.has_body = true;
    call.body = request_body_text(*body);
  }
  if (!token.empty()) call.headers.push_back("Authorization: Bearer " + token);
  call.ca_bundle = settings_.ca_bundle;
  call.timeout = settings_.request_timeout;
  if (call.url.starts_with("https:")) check_trust_store(call.ca_bundle);

  const AccountHttpOutcome outcome = perform_account_call(call);
  using Failure = AccountHttpOutcome::Failure;
  if (outcome.failure == Failure::None && (outcome.status < 200 || outcome.status > 299)) {
    throw _make_error(_read_error_payload(outcome.body), static_cast<int>(outcome.status));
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
  const std::optional<Json> answer =
      outcome.body_too_large ? std::nullopt : parse_utf8_json(outcome.body, &error);
  if (!answer) {
    ACCOUNT_SYNC_LOG.error("账号服务返回了无法识别的内容：" + path);
    throw AccountSyncError(UNREADABLE_ANSWER, "INVALID_RESPONSE");
  }
  const bool ok = answer->is_object() && answer->contains("ok") && answer->at("ok").is_boolean() &&
                  answer->at("ok").get<bool>();
  if (!ok) throw _make_error(*answer, std::nullopt);
  const auto data = answer->find("data");
  if (data == answer->end() || !data->is_object()) throw AccountSyncError(UNREADABLE_ANSWER, "INVALID_RESPONSE");
  return *data;
}

std::string DesktopAccountManager::_load_token() const {
  try {
    return load_account_token();
  } catch (const SecureStorageError& e) {
    ACCOUNT_SYNC_LOG.error(std::string("读取账号凭证失败：") + e.what());
    throw AccountSyncError(e.what(), "SECURE_STORAGE_ERROR");
  }
}

void DesktopAccountManager::_save_token(const std::string& token) const {
  try {
    save_account_token(token);
  } catch (const SecureStorageError& e) {
    ACCOUNT_SYNC_LOG.error(std::string("保存账号凭证失败：") + e.what());
    throw AccountSyncError(e.what(), "SECURE_STORAGE_ERROR");
  }
}

void DesktopAccountManager::_delete_token() const {
  try {
    delete_account_token();
  } catch (const SecureStorageError& e) {
    ACCOUNT_SYNC_LOG.error(std::string("删除账号凭证失败：") + e.what());
    throw AccountSyncError(e.what(), "SECURE_STORAGE_ERROR");
  }
}
