// The client on libcurl: one easy handle per exchange, nothing kept between them but the trust
// bundles read so far.
#include <curl/curl.h>

#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>

#include "base/url.h"
#include "base/utf8_path.h"
#include "net/https_client.h"

namespace net {
namespace {

using Clock = std::chrono::steady_clock;

const std::string USER_AGENT = std::string("Tessary/") + TESSARY_VERSION;

void initialise_curl_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// --- trust bundles --------------------------------------------------------------------------

struct HeldBundle {
  std::filesystem::file_time_type written{};
  std::uintmax_t size = 0;
  std::shared_ptr<const std::string> pem;
};

// The bundle's text, read when first asked for and again only when the file's time or size
// changes; nullptr with `problem` set when it can't be read or is empty.
std::shared_ptr<const std::string> bundle_text(const std::filesystem::path& file, std::string* problem) {
  static std::mutex mutex;
  static std::map<std::filesystem::path, HeldBundle> held;
  std::error_code ec;
  const auto written = std::filesystem::last_write_time(file, ec);
  const std::uintmax_t size = ec ? 0 : std::filesystem::file_size(file, ec);
  if (ec) {
    *problem = "cannot read " + paths::to_utf8(file) + ": " + ec.message();
    return nullptr;
  }
  std::lock_guard lock(mutex);
  if (const auto it = held.find(file); it != held.end() && it->second.written == written && it->second.size == size) {
    return it->second.pem;
  }
  std::ifstream in(file, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  if (!in || text.str().empty()) {
    *problem = paths::to_utf8(file) + " holds no certificate";
    return nullptr;
  }
  auto pem = std::make_shared<const std::string>(text.str());
  held[file] = {written, size, pem};
  return pem;
}

// --- one exchange -----------------------------------------------------------------------------

struct Exchange {
  CURL* handle = nullptr;
  const Request* request = nullptr;
  Clock::time_point last_activity = Clock::now();
  curl_off_t last_down = -1;
  curl_off_t last_up = -1;
  bool stalled = false;
  bool too_large = false;
  std::string body;
  std::string reason;  // of the last status line: redirects and interim answers bring several
};

size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto* exchange = static_cast<Exchange*>(user);
  exchange->last_activity = Clock::now();
  const std::string_view line(data, size * count);
  if (line.starts_with("HTTP/")) {
    // "HTTP/1.1 404 Not Found\r\n": the phrase is what follows the code.
    const size_t code_start = line.find(' ');
    const size_t phrase_start = code_start == std::string_view::npos ? code_start : line.find(' ', code_start + 1);
    std::string_view phrase = phrase_start == std::string_view::npos ? "" : line.substr(phrase_start + 1);
    while (!phrase.empty() && (phrase.back() == '\r' || phrase.back() == '\n')) phrase.remove_suffix(1);
    exchange->reason = std::string(phrase);
  }
  return size * count;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* exchange = static_cast<Exchange*>(user);
  exchange->last_activity = Clock::now();
  long status = 0;
  curl_easy_getinfo(exchange->handle, CURLINFO_RESPONSE_CODE, &status);
  const size_t cap = status >= 200 && status < 300 ? exchange->request->body_cap : exchange->request->error_body_cap;
  const size_t bytes = size * count;
  const size_t room = exchange->body.size() < cap ? cap - exchange->body.size() : 0;
  if (bytes > room) {
    exchange->body.append(data, room);
    exchange->too_large = true;
    return 0;  // ends the transfer with CURLE_WRITE_ERROR
  }
  exchange->body.append(data, bytes);
  return bytes;
}

// libcurl's own low-speed limit is an average over a window; what is wanted is "no byte in either
// direction for the whole time-out", at any point of the exchange. libcurl calls this at least
// once a second while the transfer runs, data or not.
int on_progress(void* user, curl_off_t, curl_off_t down, curl_off_t, curl_off_t up) {
  auto* exchange = static_cast<Exchange*>(user);
  const Clock::time_point now = Clock::now();
  if (down != exchange->last_down || up != exchange->last_up) {
    exchange->last_down = down;
    exchange->last_up = up;
    exchange->last_activity = now;
    return 0;
  }
  if (now - exchange->last_activity < exchange->request->stall_timeout) return 0;
  exchange->stalled = true;
  return 1;
}

Failure failure_of(CURLcode code) {
  switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST: return Failure::CouldNotResolveHost;
    case CURLE_COULDNT_RESOLVE_PROXY: return Failure::CouldNotResolveProxy;
    case CURLE_COULDNT_CONNECT: return Failure::CouldNotConnect;
    case CURLE_URL_MALFORMAT: return Failure::BadAddress;
    case CURLE_UNSUPPORTED_PROTOCOL: return Failure::UnsupportedScheme;
    case CURLE_SSL_CACERT_BADFILE: return Failure::TrustStoreUnusable;
    case CURLE_PEER_FAILED_VERIFICATION: return Failure::CertificateRejected;
    case CURLE_SSL_CONNECT_ERROR: return Failure::TlsHandshakeFailed;
    case CURLE_OPERATION_TIMEDOUT: return Failure::ConnectTimedOut;  // the only time-out libcurl is given
    case CURLE_TOO_MANY_REDIRECTS: return Failure::TooManyRedirects;
    case CURLE_GOT_NOTHING: return Failure::NothingReceived;
    case CURLE_PARTIAL_FILE: return Failure::CutShort;
    default: return Failure::Other;
  }
}

Response failed(Failure failure, CURLcode code, std::string detail) {
  Response response;
  response.failure = failure;
  response.error_name = curl_easy_strerror(code);
  response.error_detail = std::move(detail);
  return response;
}

bool is_https(const std::string& address) {
  const std::optional<url::UrlParts> parts = url::split_url(address);
  return parts && parts->scheme == "https";
}

}  // namespace

std::string_view user_agent() { return USER_AGENT; }

Response send(const Request& request) {
  initialise_curl_once();
  std::shared_ptr<const std::string> bundle;
  // Only an exchange that may reach an https address needs the bundle.
  if (request.ca_bundle && (is_https(request.url) || request.max_redirects > 0)) {
    std::string problem;
    bundle = bundle_text(*request.ca_bundle, &problem);
    if (!bundle) return failed(Failure::TrustStoreUnusable, CURLE_SSL_CACERT_BADFILE, problem);
  }
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
  if (!curl) {
    Response response;
    response.failure = Failure::NotStarted;
    response.error_name = "curl_easy_init failed";
    return response;
  }

  curl_slist* list = nullptr;
  for (const std::string& header : request.headers) list = curl_slist_append(list, header.c_str());
  // Without a body libcurl would add a Content-Type of its own to a POST.
  if (request.method == Method::Post && !request.body) list = curl_slist_append(list, "Content-Type:");
  // No "Expect: 100-continue" round trip before a body.
  list = curl_slist_append(list, "Expect:");
  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headers(list, curl_slist_free_all);

  Exchange exchange;
  exchange.handle = curl.get();
  exchange.request = &request;
  char detail[CURL_ERROR_SIZE] = {};
  CURL* handle = curl.get();
  curl_easy_setopt(handle, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
  if (request.method == Method::Post) {
    const std::string_view body = request.body ? std::string_view(*request.body) : std::string_view("");
    curl_easy_setopt(handle, CURLOPT_POST, 1L);
    curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(handle, CURLOPT_POSTFIELDS, body.data());
  } else {
    curl_easy_setopt(handle, CURLOPT_HTTPGET, 1L);
  }
  curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(handle, CURLOPT_USERAGENT, USER_AGENT.c_str());
  curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, request.max_redirects > 0 ? 1L : 0L);
  curl_easy_setopt(handle, CURLOPT_MAXREDIRS, static_cast<long>(request.max_redirects));
  // What was asked for over HTTPS must not be handed over to plain HTTP on the way.
  curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, is_https(request.url) ? "https" : "http,https");
  curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_blob blob{};
  if (bundle) {
    // The bundle in place of the system's file, and no folder of the system's either.
    blob = {const_cast<char*>(bundle->data()), bundle->size(), CURL_BLOB_NOCOPY};
    curl_easy_setopt(handle, CURLOPT_CAINFO_BLOB, &blob);
    curl_easy_setopt(handle, CURLOPT_CAPATH, nullptr);
  }
  curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.connect_timeout.count()));
  curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, detail);
  curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(handle, CURLOPT_HEADERDATA, &exchange);
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(handle, CURLOPT_WRITEDATA, &exchange);
  curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, on_progress);
  curl_easy_setopt(handle, CURLOPT_XFERINFODATA, &exchange);
  curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);

  const CURLcode code = curl_easy_perform(handle);
  Response response;
  curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &response.status);
  response.reason = std::move(exchange.reason);
  response.body = std::move(exchange.body);
  response.body_too_large = exchange.too_large;
  if (code == CURLE_OK || (code == CURLE_WRITE_ERROR && exchange.too_large)) {
    response.request_sent = true;
    return response;
  }

  curl_off_t uploaded = 0;
  long request_size = 0;
  curl_easy_getinfo(handle, CURLINFO_SIZE_UPLOAD_T, &uploaded);
  curl_easy_getinfo(handle, CURLINFO_REQUEST_SIZE, &request_size);
  const size_t body_size = request.body ? request.body->size() : 0;
  response.request_sent = request_size > 0 && uploaded >= static_cast<curl_off_t>(body_size);
  response.failure = exchange.stalled ? Failure::Stalled : failure_of(code);
  response.error_name = curl_easy_strerror(code);
  response.error_detail = detail;
  return response;
}

}  // namespace net
