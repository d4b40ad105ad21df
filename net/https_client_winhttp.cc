// The client on WinHTTP: one session, connection and request per exchange, used synchronously,
// nothing kept between them but the trust bundles read so far. Each wait (resolving, connecting,
// sending, each read of the answer) is bounded by WinHttpSetTimeouts. With a bundle, the system's
// trust store is set aside: WinHTTP is told not to refuse an authority it doesn't know, and the
// chain it built is checked against the bundle in the callback that runs just before the request
// goes out, so that nothing is sent to a server the bundle does not vouch for. The host name and
// the dates are still WinHTTP's to check.
#include <winsock2.h>
#include <windows.h>
#include <wincrypt.h>
#include <winhttp.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>

#include "base/url.h"
#include "base/utf8_path.h"
#include "base/windows_text.h"
#include "net/https_client.h"

namespace net {
namespace {

const std::string USER_AGENT = std::string("Tessary/") + TESSARY_VERSION;

// --- trust bundles --------------------------------------------------------------------------

struct StoreCloser {
  void operator()(HCERTSTORE store) const { CertCloseStore(store, 0); }
};
using CertStore = std::unique_ptr<void, StoreCloser>;

struct HeldBundle {
  std::filesystem::file_time_type written{};
  std::uintmax_t size = 0;
  std::shared_ptr<void> store;
};

// The certificates of a PEM bundle in a store of their own; nullptr when it holds none.
std::shared_ptr<void> store_of(const std::string& pem) {
  CertStore store(CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, CERT_STORE_CREATE_NEW_FLAG, nullptr));
  if (!store) return nullptr;
  static constexpr std::string_view BEGIN = "-----BEGIN CERTIFICATE-----";
  static constexpr std::string_view END = "-----END CERTIFICATE-----";
  int added = 0;
  for (std::size_t start = pem.find(BEGIN); start != std::string::npos; start = pem.find(BEGIN, start)) {
    const std::size_t end = pem.find(END, start);
    if (end == std::string::npos) break;
    const std::string block = pem.substr(start, end + END.size() - start);
    start = end + END.size();
    DWORD size = 0;
    if (!CryptStringToBinaryA(block.c_str(), static_cast<DWORD>(block.size()), CRYPT_STRING_BASE64HEADER, nullptr,
                              &size, nullptr, nullptr)) {
      continue;
    }
    std::string der(size, '\0');
    if (!CryptStringToBinaryA(block.c_str(), static_cast<DWORD>(block.size()), CRYPT_STRING_BASE64HEADER,
                              reinterpret_cast<BYTE*>(der.data()), &size, nullptr, nullptr)) {
      continue;
    }
    if (CertAddEncodedCertificateToStore(store.get(), X509_ASN_ENCODING, reinterpret_cast<const BYTE*>(der.data()),
                                         size, CERT_STORE_ADD_USE_EXISTING, nullptr)) {
      ++added;
    }
  }
  if (added == 0) return nullptr;
  return std::shared_ptr<void>(store.release(), StoreCloser{});
}

// The bundle's certificates, read when first asked for and again only when the file's time or
// size changes; nullptr with `problem` set when it can't be read or holds none.
std::shared_ptr<void> bundle_store(const std::filesystem::path& file, std::string* problem) {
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
    return it->second.store;
  }
  std::ifstream in(file, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  std::shared_ptr<void> store = in ? store_of(text.str()) : nullptr;
  if (!store) {
    *problem = paths::to_utf8(file) + " holds no certificate";
    return nullptr;
  }
  held[file] = {written, size, store};
  return store;
}

// True when some certificate of the chain the server presented is one of the bundle's.
bool vouched_for_by(HCERTSTORE bundle, PCCERT_CONTEXT server) {
  CERT_CHAIN_PARA parameters{};
  parameters.cbSize = sizeof parameters;
  PCCERT_CHAIN_CONTEXT chain = nullptr;
  if (!CertGetCertificateChain(nullptr, server, nullptr, bundle, &parameters, 0, nullptr, &chain)) return false;
  // An authority that isn't the system's, and revocation that can't be asked about, are what the
  // bundle is for; any other fault of the chain refuses it.
  const DWORD tolerated =
      CERT_TRUST_IS_UNTRUSTED_ROOT | CERT_TRUST_REVOCATION_STATUS_UNKNOWN | CERT_TRUST_IS_OFFLINE_REVOCATION;
  bool vouched = chain->cChain > 0 && (chain->TrustStatus.dwErrorStatus & ~tolerated) == 0;
  if (vouched) {
    vouched = false;
    const CERT_SIMPLE_CHAIN* simple = chain->rgpChain[0];
    for (DWORD i = 0; i < simple->cElement && !vouched; ++i) {
      PCCERT_CONTEXT found = CertFindCertificateInStore(bundle, X509_ASN_ENCODING, 0, CERT_FIND_EXISTING,
                                                        simple->rgpElement[i]->pCertContext, nullptr);
      if (found) {
        vouched = true;
        CertFreeCertificateContext(found);
      }
    }
  }
  CertFreeCertificateChain(chain);
  return vouched;
}

// --- one exchange -----------------------------------------------------------------------------

struct InternetCloser {
  void operator()(HINTERNET handle) const { WinHttpCloseHandle(handle); }
};
using Internet = std::unique_ptr<void, InternetCloser>;

// What the status callback learns, through the request's context value.
struct Exchange {
  HCERTSTORE bundle = nullptr;  // only when the bundle alone is trusted
  bool connected = false;
  bool certificate_refused = false;
  bool redirected_to_http = false;  // a redirect named a plain http address
};

void CALLBACK on_status(HINTERNET request, DWORD_PTR context, DWORD status, LPVOID information, DWORD length) {
  auto* exchange = reinterpret_cast<Exchange*>(context);
  if (!exchange) return;
  if (status == WINHTTP_CALLBACK_STATUS_CONNECTED_TO_SERVER) {
    exchange->connected = true;
    return;
  }
  if (status == WINHTTP_CALLBACK_STATUS_REDIRECT) {
    const auto* target = static_cast<const wchar_t*>(information);
    if (target && length >= 5 && _wcsnicmp(target, L"http:", 5) == 0) exchange->redirected_to_http = true;
    return;
  }
  if (status != WINHTTP_CALLBACK_STATUS_SENDING_REQUEST || !exchange->bundle) return;
  PCCERT_CONTEXT server = nullptr;
  DWORD size = sizeof server;
  // Over plain HTTP (a redirect's first leg, say) there is no certificate to check.
  if (!WinHttpQueryOption(request, WINHTTP_OPTION_SERVER_CERT_CONTEXT, &server, &size) || !server) return;
  const bool vouched = vouched_for_by(exchange->bundle, server);
  CertFreeCertificateContext(server);
  if (vouched) return;
  // Refused before anything is sent: the pending send ends as cancelled.
  exchange->certificate_refused = true;
  WinHttpSetOption(request, WINHTTP_OPTION_CONTEXT_VALUE, nullptr, 0);
  WinHttpCloseHandle(request);
}

std::string describe(DWORD error) {
  wchar_t* words = nullptr;
  const DWORD length = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_HMODULE |
                                          FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                      GetModuleHandleW(L"winhttp.dll"), error, 0, reinterpret_cast<wchar_t*>(&words),
                                      0, nullptr);
  std::string text = length > 0 && words ? windows_text::from_wide(std::wstring_view(words, length)) : std::string();
  if (words) LocalFree(words);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
  return text;
}

// Where in the exchange a call failed: the same system error means different things there.
enum class Stage { Sending, AwaitingAnswer, ReadingBody };

Failure failure_of(DWORD error, Stage stage, const Exchange& exchange) {
  if (exchange.certificate_refused) return Failure::CertificateRejected;
  switch (error) {
    case ERROR_WINHTTP_NAME_NOT_RESOLVED: return Failure::CouldNotResolveHost;
    case ERROR_WINHTTP_CANNOT_CONNECT: return Failure::CouldNotConnect;
    case ERROR_WINHTTP_INVALID_URL: return Failure::BadAddress;
    case ERROR_WINHTTP_UNRECOGNIZED_SCHEME: return Failure::UnsupportedScheme;
    case ERROR_WINHTTP_SECURE_INVALID_CA:
    case ERROR_WINHTTP_SECURE_CERT_CN_INVALID:
    case ERROR_WINHTTP_SECURE_CERT_DATE_INVALID:
    case ERROR_WINHTTP_SECURE_INVALID_CERT:
    case ERROR_WINHTTP_SECURE_CERT_REVOKED:
    case ERROR_WINHTTP_SECURE_CERT_WRONG_USAGE:
    case ERROR_WINHTTP_SECURE_FAILURE: return Failure::CertificateRejected;
    case ERROR_WINHTTP_SECURE_CHANNEL_ERROR: return Failure::TlsHandshakeFailed;
    // Wine passes the socket's own time-out through.
    case WSAETIMEDOUT:
    case ERROR_WINHTTP_TIMEOUT: return exchange.connected ? Failure::Stalled : Failure::ConnectTimedOut;
    // Refused by the policy that keeps https from leading to http, or one redirect too many.
    case ERROR_WINHTTP_REDIRECT_FAILED:
      return exchange.redirected_to_http ? Failure::UnsupportedScheme : Failure::TooManyRedirects;
    case ERROR_WINHTTP_CONNECTION_ERROR:
    case ERROR_WINHTTP_INVALID_SERVER_RESPONSE:
      return stage == Stage::ReadingBody ? Failure::CutShort
             : stage == Stage::AwaitingAnswer ? Failure::NothingReceived
                                              : Failure::Other;
    default: return Failure::Other;
  }
}

void fill_failure(Response& response, DWORD error, Stage stage, const Exchange& exchange) {
  response.failure = failure_of(error, stage, exchange);
  response.error_name = "WinHTTP error " + std::to_string(error);
  response.error_detail = exchange.certificate_refused ? "no certificate of the server's chain is in the bundle"
                                                       : describe(error);
}

Response failed(Failure failure, std::string name, std::string detail) {
  Response response;
  response.failure = failure;
  response.error_name = std::move(name);
  response.error_detail = std::move(detail);
  return response;
}

std::wstring query_header(HINTERNET request, DWORD what) {
  DWORD size = 0;
  WinHttpQueryHeaders(request, what, WINHTTP_HEADER_NAME_BY_INDEX, nullptr, &size, WINHTTP_NO_HEADER_INDEX);
  if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || size == 0) return {};
  std::wstring value(size / sizeof(wchar_t), L'\0');
  if (!WinHttpQueryHeaders(request, what, WINHTTP_HEADER_NAME_BY_INDEX, value.data(), &size,
                           WINHTTP_NO_HEADER_INDEX)) {
    return {};
  }
  value.resize(size / sizeof(wchar_t));
  return value;
}

int clamp_ms(std::chrono::milliseconds value) {
  return static_cast<int>(std::min<long long>(std::max<long long>(value.count(), 1), 0x7fffffff));
}

}  // namespace

std::string_view user_agent() { return USER_AGENT; }

Response send(const Request& request) {
  const std::optional<url::UrlParts> parts = url::split_url(request.url);
  // The address itself stays out of the outcome: it may carry a query the log must not show.
  if (!parts) return failed(Failure::BadAddress, "bad address", "");
  const bool https = parts->scheme == "https";
  if (!https && parts->scheme != "http") return failed(Failure::UnsupportedScheme, "unsupported scheme", parts->scheme);

  std::shared_ptr<void> bundle;
  // Only an exchange that may reach an https address needs the bundle.
  if (request.ca_bundle && (https || request.max_redirects > 0)) {
    std::string problem;
    bundle = bundle_store(*request.ca_bundle, &problem);
    if (!bundle) return failed(Failure::TrustStoreUnusable, "unusable certificate bundle", problem);
  }

  const std::wstring address = windows_text::to_wide(request.url);
  URL_COMPONENTS pieces{};
  pieces.dwStructSize = sizeof pieces;
  pieces.dwHostNameLength = static_cast<DWORD>(-1);
  pieces.dwUrlPathLength = static_cast<DWORD>(-1);
  pieces.dwExtraInfoLength = static_cast<DWORD>(-1);
  if (!WinHttpCrackUrl(address.c_str(), static_cast<DWORD>(address.size()), 0, &pieces)) {
    const DWORD error = GetLastError();
    return failed(Failure::BadAddress, "WinHTTP error " + std::to_string(error), describe(error));
  }
  const std::wstring host(pieces.lpszHostName, pieces.dwHostNameLength);
  std::wstring path(pieces.lpszUrlPath, pieces.dwUrlPathLength);
  path.append(pieces.lpszExtraInfo, pieces.dwExtraInfoLength);
  if (path.empty()) path = L"/";

  // The proxy configured for WinHTTP (`netsh winhttp set proxy`), as the system's services use it.
  const Internet session(WinHttpOpen(windows_text::to_wide(USER_AGENT).c_str(), WINHTTP_ACCESS_TYPE_DEFAULT_PROXY,
                                     WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0));
  if (!session) return failed(Failure::NotStarted, "WinHttpOpen failed", describe(GetLastError()));
  const int connect_ms = clamp_ms(request.connect_timeout);
  const int wait_ms = clamp_ms(request.stall_timeout);
  WinHttpSetTimeouts(session.get(), connect_ms, connect_ms, wait_ms, wait_ms);

  const Internet connection(WinHttpConnect(session.get(), host.c_str(), pieces.nPort, 0));
  if (!connection) return failed(Failure::NotStarted, "WinHttpConnect failed", describe(GetLastError()));
  // Closed by the callback when the certificate is refused; owned here otherwise.
  HINTERNET request_handle =
      WinHttpOpenRequest(connection.get(), request.method == Method::Post ? L"POST" : L"GET", path.c_str(), nullptr,
                         WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES, https ? WINHTTP_FLAG_SECURE : 0);
  if (!request_handle) return failed(Failure::NotStarted, "WinHttpOpenRequest failed", describe(GetLastError()));

  Exchange exchange;
  exchange.bundle = bundle.get();
  auto close_request = [&] {
    if (!exchange.certificate_refused && request_handle) WinHttpCloseHandle(request_handle);
    request_handle = nullptr;
  };
  struct CloseAtEnd {
    decltype(close_request)& close;
    ~CloseAtEnd() { close(); }
  } close_at_end{close_request};

  DWORD_PTR context = reinterpret_cast<DWORD_PTR>(&exchange);
  WinHttpSetOption(request_handle, WINHTTP_OPTION_CONTEXT_VALUE, &context, sizeof context);
  WinHttpSetStatusCallback(request_handle, on_status,
                           WINHTTP_CALLBACK_FLAG_CONNECT_TO_SERVER | WINHTTP_CALLBACK_FLAG_SEND_REQUEST |
                               WINHTTP_CALLBACK_FLAG_REDIRECT,
                           0);
  if (bundle) {
    DWORD flags = SECURITY_FLAG_IGNORE_UNKNOWN_CA;
    WinHttpSetOption(request_handle, WINHTTP_OPTION_SECURITY_FLAGS, &flags, sizeof flags);
  }
  // What was asked for over HTTPS must not be handed over to plain HTTP on the way.
  DWORD policy = request.max_redirects > 0 ? WINHTTP_OPTION_REDIRECT_POLICY_DISALLOW_HTTPS_TO_HTTP
                                           : WINHTTP_OPTION_REDIRECT_POLICY_NEVER;
  WinHttpSetOption(request_handle, WINHTTP_OPTION_REDIRECT_POLICY, &policy, sizeof policy);
  if (request.max_redirects > 0) {
    DWORD most = static_cast<DWORD>(request.max_redirects);
    WinHttpSetOption(request_handle, WINHTTP_OPTION_MAX_HTTP_AUTOMATIC_REDIRECTS, &most, sizeof most);
  }

  std::wstring headers;
  for (const std::string& header : request.headers) headers += windows_text::to_wide(header) + L"\r\n";
  const std::string_view body =
      request.method == Method::Post && request.body ? std::string_view(*request.body) : std::string_view();

  Response response;
  if (!WinHttpSendRequest(request_handle, headers.empty() ? WINHTTP_NO_ADDITIONAL_HEADERS : headers.c_str(),
                          headers.empty() ? 0 : static_cast<DWORD>(-1L),
                          body.empty() ? WINHTTP_NO_REQUEST_DATA : const_cast<char*>(body.data()),
                          static_cast<DWORD>(body.size()), static_cast<DWORD>(body.size()), context)) {
    fill_failure(response, GetLastError(), Stage::Sending, exchange);
    return response;
  }
  // Refused in the callback: under wine the send can still report success, yet nothing went out.
  if (exchange.certificate_refused) {
    fill_failure(response, ERROR_WINHTTP_OPERATION_CANCELLED, Stage::Sending, exchange);
    return response;
  }
  // WinHttpSendRequest returns once the whole request, body included, went out.
  response.request_sent = true;
  if (!WinHttpReceiveResponse(request_handle, nullptr)) {
    const DWORD error = GetLastError();
    // The answer that named the refused address is still there to read (wine says nothing of
    // the redirect in the callback).
    if (error == ERROR_WINHTTP_REDIRECT_FAILED && https &&
        _wcsnicmp(query_header(request_handle, WINHTTP_QUERY_LOCATION).c_str(), L"http:", 5) == 0) {
      exchange.redirected_to_http = true;
    }
    fill_failure(response, error, Stage::AwaitingAnswer, exchange);
    return response;
  }

  DWORD status = 0;
  DWORD status_size = sizeof status;
  WinHttpQueryHeaders(request_handle, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                      WINHTTP_HEADER_NAME_BY_INDEX, &status, &status_size, WINHTTP_NO_HEADER_INDEX);
  response.status = static_cast<long>(status);
  const std::wstring reason = query_header(request_handle, WINHTTP_QUERY_STATUS_TEXT);
  response.reason = windows_text::from_wide(std::wstring_view(reason.c_str(), wcsnlen(reason.c_str(), reason.size())));

  // A redirect WinHTTP did not follow although redirects were allowed: it would have led from
  // https to http, or there were too many.
  if (request.max_redirects > 0 && status >= 300 && status < 400 && status != 304) {
    const std::wstring location = query_header(request_handle, WINHTTP_QUERY_LOCATION);
    if (!location.empty()) {
      const bool downgrade = https && _wcsnicmp(location.c_str(), L"http:", 5) == 0;
      Response refused = failed(downgrade ? Failure::UnsupportedScheme : Failure::TooManyRedirects,
                                downgrade ? "redirect from https to http refused" : "too many redirects",
                                windows_text::from_wide(std::wstring_view(location.c_str(), wcsnlen(location.c_str(), location.size()))));
      refused.request_sent = true;
      refused.status = response.status;
      refused.reason = response.reason;
      return refused;
    }
  }

  const std::size_t cap = status >= 200 && status < 300 ? request.body_cap : request.error_body_cap;
  char buffer[16384];
  for (;;) {
    DWORD read = 0;
    if (!WinHttpReadData(request_handle, buffer, sizeof buffer, &read)) {
      fill_failure(response, GetLastError(), Stage::ReadingBody, exchange);
      return response;
    }
    if (read == 0) break;
    const std::size_t room = response.body.size() < cap ? cap - response.body.size() : 0;
    if (read > room) {
      response.body.append(buffer, room);
      response.body_too_large = true;
      break;
    }
    response.body.append(buffer, read);
  }
  // The connection closed before the announced end of the body: WinHTTP reports the end it saw.
  if (!response.body_too_large) {
    DWORD announced = 0;
    DWORD announced_size = sizeof announced;
    if (WinHttpQueryHeaders(request_handle, WINHTTP_QUERY_CONTENT_LENGTH | WINHTTP_QUERY_FLAG_NUMBER,
                            WINHTTP_HEADER_NAME_BY_INDEX, &announced, &announced_size, WINHTTP_NO_HEADER_INDEX) &&
        response.body.size() < announced) {
      response.failure = Failure::CutShort;
      response.error_name = "body cut short";
      response.error_detail = std::to_string(response.body.size()) + " of " + std::to_string(announced) + " bytes";
    }
  }
  return response;
}

}  // namespace net
