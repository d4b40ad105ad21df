#include "account/account_http.h"

#include <curl/curl.h>

#include <memory>
#include <mutex>

namespace {

using Clock = std::chrono::steady_clock;

struct Transfer {
  std::chrono::milliseconds timeout{};
  Clock::time_point last_data = Clock::now();
  curl_off_t last_down = 0;
  curl_off_t last_up = 0;
  bool stalled = false;
  bool too_large = false;
  std::string body;
};

size_t on_header(char*, size_t size, size_t count, void* user) {
  static_cast<Transfer*>(user)->last_data = Clock::now();
  return size * count;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  transfer->last_data = Clock::now();
  const size_t bytes = size * count;
  if (transfer->body.size() + bytes > MAX_ACCOUNT_BODY_BYTES) {
    transfer->too_large = true;
    return 0;  // ends the transfer with CURLE_WRITE_ERROR
  }
  transfer->body.append(data, bytes);
  return bytes;
}

// libcurl's own low-speed limit is an average over a window; what is wanted is "no byte in either
// direction for the whole time-out", checked at least once a second while the transfer runs.
int on_progress(void* user, curl_off_t, curl_off_t down, curl_off_t, curl_off_t up) {
  auto* transfer = static_cast<Transfer*>(user);
  const Clock::time_point now = Clock::now();
  if (down != transfer->last_down || up != transfer->last_up) {
    transfer->last_down = down;
    transfer->last_up = up;
    transfer->last_data = now;
    return 0;
  }
  if (now - transfer->last_data < transfer->timeout) return 0;
  transfer->stalled = true;
  return 1;
}

void initialise_curl_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

bool failed_before_sending(CURLcode code, CURL* handle) {
  switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_CONNECT:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_URL_MALFORMAT:
      return true;
    default:
      break;
  }
  curl_off_t pretransfer = 0;
  curl_easy_getinfo(handle, CURLINFO_PRETRANSFER_TIME_T, &pretransfer);
  long request_size = 0;
  curl_easy_getinfo(handle, CURLINFO_REQUEST_SIZE, &request_size);
  return pretransfer == 0 || request_size == 0;
}

}  // namespace

AccountHttpOutcome perform_account_call(const AccountHttpCall& call) {
  initialise_curl_once();
  AccountHttpOutcome outcome;
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
  if (!curl) {
    outcome.failure = AccountHttpOutcome::Failure::NotSent;
    outcome.detail = "curl_easy_init failed";
    return outcome;
  }
  curl_slist* list = nullptr;
  for (const std::string& header : call.headers) list = curl_slist_append(list, header.c_str());
  // Without a body libcurl would add its own "Content-Type" to a POST; none is sent then.
  if (call.method == "POST" && !call.has_body) list = curl_slist_append(list, "Content-Type:");
  // No "Expect: 100-continue" pause before a body.
  list = curl_slist_append(list, "Expect:");
  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headers(list, curl_slist_free_all);

  Transfer transfer;
  transfer.timeout = call.timeout;
  char detail[CURL_ERROR_SIZE] = {};
  CURL* handle = curl.get();
  curl_easy_setopt(handle, CURLOPT_URL, call.url.c_str());
  if (call.method == "POST") {
    curl_easy_setopt(handle, CURLOPT_POST, 1L);
    curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(call.body.size()));
    curl_easy_setopt(handle, CURLOPT_POSTFIELDS, call.body.c_str());
  } else {
    curl_easy_setopt(handle, CURLOPT_HTTPGET, 1L);
  }
  curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(handle, CURLOPT_USERAGENT, nullptr);  // "User-Agent" comes with the headers
  curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
  // A redirect would carry the bearer token to an address nobody checked.
  curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L);
  // Only the delivered bundle: CAINFO alone would still let libcurl add the system's folder.
  curl_easy_setopt(handle, CURLOPT_CAINFO, call.ca_bundle.c_str());
  curl_easy_setopt(handle, CURLOPT_CAPATH, nullptr);
  curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(call.timeout.count()));
  curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(handle, CURLOPT_FORBID_REUSE, 1L);
  curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, detail);
  curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(handle, CURLOPT_HEADERDATA, &transfer);
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(handle, CURLOPT_WRITEDATA, &transfer);
  curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, on_progress);
  curl_easy_setopt(handle, CURLOPT_XFERINFODATA, &transfer);
  curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);

  const CURLcode code = curl_easy_perform(handle);
  curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &outcome.status);
  outcome.body = std::move(transfer.body);
  outcome.body_too_large = transfer.too_large;
  if (code == CURLE_OK || (code == CURLE_WRITE_ERROR && transfer.too_large)) return outcome;

  outcome.detail = std::string(curl_easy_strerror(code)) + (detail[0] ? std::string(": ") + detail : "");
  if (transfer.stalled) {
    outcome.detail = "no data within the time-out";
    outcome.failure = outcome.status == 0 && failed_before_sending(code, handle) ? AccountHttpOutcome::Failure::NotSent
                                                                              : AccountHttpOutcome::Failure::Broken;
  } else if (code == CURLE_PEER_FAILED_VERIFICATION) {
    outcome.failure = AccountHttpOutcome::Failure::CertificateRejected;
  } else if (code == CURLE_SSL_CACERT_BADFILE) {
    outcome.failure = AccountHttpOutcome::Failure::TrustStoreUnusable;
  } else if (outcome.status == 0 && failed_before_sending(code, handle)) {
    outcome.failure = AccountHttpOutcome::Failure::NotSent;
  } else {
    outcome.failure = AccountHttpOutcome::Failure::Broken;
  }
  return outcome;
}
