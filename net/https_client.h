// Outgoing HTTP and HTTPS requests, one exchange per call, as plain values: what to send and how
// far to trust and wait, and what came back or how the exchange failed. The program names itself
// with one User-Agent; trust is the system's store or one bundle file, read once; a transfer ends
// when no byte has moved for the per-wait time-out. What a failure means for the user is for each
// caller to say. One implementation per system (libcurl on Linux, WinHTTP on Windows).
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace net {

enum class Method { Get, Post };

struct Request {
  Method method = Method::Get;
  std::string url;  // http or https
  // "Name: value". The client adds User-Agent itself, and never asks for "100-continue".
  std::vector<std::string> headers;
  // Sent with a POST; a POST without one sends no Content-Type.
  std::optional<std::string> body;
  // nullopt: the system's trust store. Otherwise the only authorities trusted for HTTPS, held in
  // memory after the first read and read again only when the file changes.
  std::optional<std::filesystem::path> ca_bundle;
  std::chrono::milliseconds connect_timeout{10000};
  // The exchange ends when no byte has moved either way for this long, at any point of it.
  std::chrono::milliseconds stall_timeout{10000};
  // 0: a redirect is the answer. Otherwise followed up to this many times, and never from an
  // https address to a plain http one.
  int max_redirects = 0;
  // Body bytes kept from a 2xx answer; more end the exchange with `body_too_large`.
  std::size_t body_cap = 1048576;
  // The same for any other status, whose body is only read for what it says about the failure.
  std::size_t error_body_cap = 1048576;
};

enum class Failure {
  None,
  NotStarted,            // no exchange could be set up
  CouldNotResolveHost,
  CouldNotResolveProxy,
  CouldNotConnect,
  BadAddress,            // the URL cannot be read
  UnsupportedScheme,     // not http or https, or a redirect from https to http
  TrustStoreUnusable,    // the bundle could not be read or holds no usable authority
  CertificateRejected,   // not issued by a trusted authority, or for another host
  TlsHandshakeFailed,
  ConnectTimedOut,       // no connection within `connect_timeout`
  Stalled,               // no byte moved for `stall_timeout`
  TooManyRedirects,
  NothingReceived,       // the connection closed without any answer
  CutShort,              // the connection closed before the announced end of the body
  Other,                 // see error_name
};

struct Response {
  Failure failure = Failure::None;
  bool request_sent = false;  // the whole request, body included, went out
  std::string error_name;     // the system's name for the failure, for logs and odd cases
  std::string error_detail;   // its account of this occurrence; may be empty
  long status = 0;            // of the final answer; 0 when none arrived
  std::string reason;         // that answer's reason phrase ("Not Found"; HTTP/2 has none)
  std::string body;
  // More than the cap arrived: `body` holds the first cap bytes and the rest was not read. The
  // answer itself counts as received (failure None).
  bool body_too_large = false;
};

// "Tessary/<version>", sent with every request.
std::string_view user_agent();

// Never throws for a network failure; the outcome says what happened.
Response send(const Request& request);

}  // namespace net
