#include "app_version/update_check.h"

#include <curl/curl.h>

#include <memory>
#include <mutex>

#include "app_version/release_info.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Transfer {
  std::chrono::milliseconds timeout{};
  Clock::time_point last_data = Clock::now();
  bool stalled = false;
  bool too_large = false;
  std::string body;
  std::string reason;  // of the last status line: redirects bring several
};

// Both the status line and any body byte count as data; only silence is a stall.
size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  transfer->last_data = Clock::now();
  const std::string_view line(data, size * count);
  if (line.starts_with("HTTP/")) {
    // "HTTP/1.1 404 Not Found\r\n": the phrase is what follows the code (HTTP/2 has none).
    const size_t code_start = line.find(' ');
    const size_t phrase_start = code_start == std::string_view::npos ? code_start : line.find(' ', code_start + 1);
    std::string_view phrase = phrase_start == std::string_view::npos ? "" : line.substr(phrase_start + 1);
    while (!phrase.empty() && (phrase.back() == '\r' || phrase.back() == '\n')) phrase.remove_suffix(1);
    transfer->reason = std::string(phrase);
  }
  return size * count;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  transfer->last_data = Clock::now();
  const size_t bytes = size * count;
  if (transfer->body.size() + bytes > MAX_RELEASE_BODY_BYTES) {
    transfer->too_large = true;
    return 0;  // ends the transfer with CURLE_WRITE_ERROR
  }
  transfer->body.append(data, bytes);
  return bytes;
}

// Called at least once a second while the transfer runs, data or not.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* transfer = static_cast<Transfer*>(user);
  if (Clock::now() - transfer->last_data < transfer->timeout) return 0;
  transfer->stalled = true;
  return 1;
}

std::string seconds_text(std::chrono::milliseconds timeout) {
  const auto ms = timeout.count();
  return ms % 1000 == 0 ? std::to_string(ms / 1000) : std::to_string(ms / 1000) + "." + std::to_string(ms % 1000 / 100);
}

std::string describe_curl_failure(CURLcode code, const char* detail) {
  std::string text;
  switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST: text = "无法解析官网地址"; break;
    case CURLE_COULDNT_RESOLVE_PROXY: text = "无法解析代理服务器地址"; break;
    case CURLE_COULDNT_CONNECT: text = "无法建立连接"; break;
    case CURLE_OPERATION_TIMEDOUT: text = "连接超时"; break;
    case CURLE_PEER_FAILED_VERIFICATION: text = "官网证书验证失败"; break;
    case CURLE_SSL_CONNECT_ERROR: text = "TLS 握手失败"; break;
    case CURLE_GOT_NOTHING: text = "服务器没有返回任何内容"; break;
    case CURLE_PARTIAL_FILE: text = "回答不完整，连接提前关闭"; break;
    case CURLE_TOO_MANY_REDIRECTS: text = "重定向次数过多"; break;
    case CURLE_UNSUPPORTED_PROTOCOL: text = "不支持的地址协议"; break;
    default: text = curl_easy_strerror(code); break;
  }
  if (detail && *detail && text != detail) text += std::string("（") + detail + "）";
  return text;
}

void initialise_curl_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

[[noreturn]] void transfer_failed(const std::string& description) {
  throw ReleaseInfoError("暂时无法连接官网：" + description);
}

}  // namespace

std::string remote_release_url(std::string_view website_host) {
  return "https://" + std::string(website_host) + REMOTE_RELEASE_PATH;
}

Json fetch_remote_release(const std::string& url, std::chrono::milliseconds timeout) {
  initialise_curl_once();
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
  if (!curl) transfer_failed("无法创建网络请求");
  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headers(
      curl_slist_append(nullptr, "Accept: application/json"), curl_slist_free_all);

  Transfer transfer;
  transfer.timeout = timeout;
  char detail[CURL_ERROR_SIZE] = {};
  CURL* handle = curl.get();
  curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
  curl_easy_setopt(handle, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(handle, CURLOPT_USERAGENT, "Tessary-Update-Check");
  curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(handle, CURLOPT_MAXREDIRS, 10L);
  // A release fetched over HTTPS must not be handed over to plain HTTP on the way.
  curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, url.starts_with("https:") ? "https" : "http,https");
  curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(timeout.count()));
  curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, detail);
  curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(handle, CURLOPT_HEADERDATA, &transfer);
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(handle, CURLOPT_WRITEDATA, &transfer);
  curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, on_progress);
  curl_easy_setopt(handle, CURLOPT_XFERINFODATA, &transfer);
  curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);

  const CURLcode code = curl_easy_perform(handle);
  long status = 0;
  curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);

  if (transfer.stalled) transfer_failed(seconds_text(timeout) + " 秒内没有收到官网的数据");
  // A body cut short for its size still had a status line: an error status is reported as such.
  const bool cut_for_size = code == CURLE_WRITE_ERROR && transfer.too_large;
  if (code != CURLE_OK && !cut_for_size) transfer_failed(describe_curl_failure(code, detail));
  if (status < 200 || status >= 300) {
    std::string description = "HTTP " + std::to_string(status);
    if (!transfer.reason.empty()) description += " " + transfer.reason;
    transfer_failed(description);
  }
  if (status != 200) throw ReleaseInfoError("官网返回状态 " + std::to_string(status));
  if (transfer.too_large) throw ReleaseInfoError("官网版本信息异常，内容过大");

  Json data;
  if (std::string failure = describe_json_failure(transfer.body, &data); !failure.empty()) {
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
  const std::string current = local.at("version").get<std::string>();
  const std::string latest = remote.at("version").get<std::string>();
  Json result = Json::object();
  result["current_version"] = current;
  result["latest_version"] = latest;
  result["update_available"] = compare_versions(latest, current) > 0;
  result["title"] = remote.contains("title") ? remote.at("title") : Json("Tessary " + latest);
  result["summary"] = remote.contains("summary") ? remote.at("summary") : Json("发现新的开发版本");
  result["download_page"] = remote.at("download_page");
  return result;
}
