/*
 * Fetches the website's release record over HTTPS and reports whether it is newer than the
 * installed one. A response is judged in stages: the transfer, the HTTP status, the size, the
 * JSON, then the record's own rules, and the first stage that fails decides the message. Whatever
 * goes wrong in these stages leaves as a ReleaseInfoError with text for the user, so callers need
 * to catch only that type for them.
 */
#include "app_version/update_check.h"

#include "app_version/release_info.h"
#include "net/https_client.h"

namespace {

// Whole seconds are written without a fraction, others with one digit, cut and not rounded: 4000
// gives "4", 300 gives "0.3", 1250 gives "1.2".
std::string seconds_text(std::chrono::milliseconds timeout) {
  const auto ms = timeout.count();
  return ms % 1000 == 0 ? std::to_string(ms / 1000) : std::to_string(ms / 1000) + "." + std::to_string(ms % 1000 / 100);
}

std::string describe_failure(const net::Response& response) {
  std::string text;
  switch (response.failure) {
    case net::Failure::CouldNotResolveHost: text = "无法解析官网地址"; break;
    case net::Failure::CouldNotResolveProxy: text = "无法解析代理服务器地址"; break;
    case net::Failure::CouldNotConnect: text = "无法建立连接"; break;
    case net::Failure::ConnectTimedOut: text = "连接超时"; break;
    case net::Failure::CertificateRejected: text = "官网证书验证失败"; break;
    case net::Failure::TlsHandshakeFailed: text = "TLS 握手失败"; break;
    case net::Failure::NothingReceived: text = "服务器没有返回任何内容"; break;
    case net::Failure::CutShort: text = "回答不完整，连接提前关闭"; break;
    case net::Failure::TooManyRedirects: text = "重定向次数过多"; break;
    case net::Failure::UnsupportedScheme: text = "不支持的地址协议"; break;
    default: text = response.error_name; break;
  }
  // The detail is left out when it would only repeat the text, which can happen when the default
  // case took error_name.
  if (!response.error_detail.empty() && text != response.error_detail) text += "（" + response.error_detail + "）";
  return text;
}

[[noreturn]] void transfer_failed(const std::string& description) {
  throw ReleaseInfoError("暂时无法连接官网：" + description);
}

}  // namespace

std::string remote_release_url(std::string_view website_host) {
  return "https://" + std::string(website_host) + REMOTE_RELEASE_PATH;
}

Json fetch_remote_release(const std::string& url, std::chrono::milliseconds timeout) {
  net::Request request;
  request.url = url;
  request.headers = {"Accept: application/json"};
  request.connect_timeout = timeout;
  request.stall_timeout = timeout;
  request.max_redirects = 10;
  request.body_cap = MAX_RELEASE_BODY_BYTES;
  request.error_body_cap = MAX_RELEASE_BODY_BYTES;
  const net::Response response = net::send(request);
  const long status = response.status;

  // These two failures have no case in describe_failure and would show only their error_name
  // there, so they are handled before the general check.
  if (response.failure == net::Failure::NotStarted) transfer_failed("无法创建网络请求");
  if (response.failure == net::Failure::Stalled) transfer_failed(seconds_text(timeout) + " 秒内没有收到官网的数据");
  // A body cut for its size is no failure of the transfer: an error status is reported as such.
  if (response.failure != net::Failure::None) transfer_failed(describe_failure(response));
  // The status is looked at before the size, so a 500 with an oversized body is reported as HTTP
  // 500. Success codes other than 200 get a different message below: 204 did reach the website but
  // brings no record.
  if (status < 200 || status >= 300) {
    std::string description = "HTTP " + std::to_string(status);
    if (!response.reason.empty()) description += " " + response.reason;
    transfer_failed(description);
  }
  if (status != 200) throw ReleaseInfoError("官网返回状态 " + std::to_string(status));
  if (response.body_too_large) throw ReleaseInfoError("官网版本信息异常，内容过大");

  Json data;
  // An empty description means that the text was parsed and `data` is filled.
  if (std::string failure = describe_json_failure(response.body, &data); !failure.empty()) {
    throw ReleaseInfoError("官网版本信息无法识别：" + failure);
  }
  // The same checks as the installed file's, but a refusal here is the website's fault, not this
  // computer's: said so, lest the user look for a fault of their own.
  try {
    normalize_release_info(data);
  } catch (const ReleaseInfoError& refused) {
    throw ReleaseInfoError(std::string("网站上的版本信息无效：") + refused.what());
  }
  return data;
}

Json check_for_update(const std::filesystem::path& resource_directory, const std::string& url,
                      std::chrono::milliseconds timeout) {
  const Json local = load_local_release(resource_directory);
  const Json remote = fetch_remote_release(url, timeout);
  // Both records have passed the version check by now, so the member exists and is a string.
  const std::string current = local.at("version").get<std::string>();
  const std::string latest = remote.at("version").get<std::string>();
  Json result = Json::object();
  result["current_version"] = current;
  result["latest_version"] = latest;
  result["update_available"] = compare_versions(latest, current) > 0;
  // Only an absent member gets the default text. One that is present is passed on with whatever
  // type it has, null included, so the receiver can't count on a string.
  result["title"] = remote.contains("title") ? remote.at("title") : Json("Tessary " + latest);
  result["summary"] = remote.contains("summary") ? remote.at("summary") : Json("发现新的开发版本");
  result["download_page"] = remote.at("download_page");
  return result;
}
