/*
 * Decides whether a request may reach a handler, finds and runs that handler, and turns what it
 * throws into a reply. serve_exchange calls check_before_body once the head is read, and
 * dispatch_request only if that gave no reply, so handlers rely on checks made earlier.
 * request.local_port must be set before those checks, because the host and the origin are compared
 * with it. Nothing is kept here between requests.
 */
#include "http/frame.h"

#include "base/detailed_error.h"
#include "base/log.h"
#include "base/text.h"
#include "http/session_secret.h"

bool declares_json(const std::string& content_type) {
  std::string media = content_type.substr(0, content_type.find(';'));
  media = text::ascii_lower(text::trim(media));
  if (media == "application/json") return true;
  // The 12 characters of "application/" and the 5 of "+json" make 17, so "application/+json", with
  // nothing between them, is the shortest that passes.
  return media.starts_with("application/") && media.ends_with("+json") && media.size() >= 17;
}

bool is_own_host(const std::string& host_header, int local_port) {
  const std::string host = text::ascii_lower(host_header);
  const std::string port = ":" + std::to_string(local_port);
  return host == "127.0.0.1" + port || host == "localhost" + port;
}

namespace {

// The frame logs as part of the service ("app"): below app/, it names the component itself.
constexpr logging::Logger LOG{"app"};

HttpReply plain(int status, const std::string& body) { return HttpReply{status, "text/plain; charset=utf-8", body, {}}; }

}  // namespace

bool is_own_page_request(const HttpRequest& request) {
  // A request without Origin passes this step, since browsers leave it out of ordinary page loads;
  // one that is there but empty or "null" is refused.
  const auto origin = request.headers.find("origin");
  if (origin != request.headers.end()) {
    const std::string port = ":" + std::to_string(request.local_port);
    const std::string value = text::ascii_lower(text::trim(origin->second));
    if (value != "http://127.0.0.1" + port && value != "http://localhost" + port) return false;
  }
  // "same-site" too: a page on another port of this machine is the same site as ours, and no
  // other site is ours.
  const std::string site = text::ascii_lower(text::trim(request.header("sec-fetch-site")));
  return site != "cross-site" && site != "same-site";
}

namespace {

bool asks_for_upgrade(const HttpRequest& request) {
  if (request.headers.contains("upgrade")) return true;
  // Commas around the list and no blanks inside let one search match a whole token: "keep-alive,
  // Upgrade" becomes ",keep-alive,upgrade,".
  const std::string connection = "," + text::ascii_lower(request.header("connection")) + ",";
  std::string tokens;
  for (const char c : connection) {
    if (c != ' ' && c != '\t') tokens += c;
  }
  return tokens.find(",upgrade,") != std::string::npos;
}

// GET "/?session=..." from the printed address or the window's first load.
bool is_session_entry(const HttpRequest& request) {
  return request.method == "GET" && request.path == "/" && request.query.contains(SESSION_QUERY);
}

HttpReply session_entry_reply(const std::string& secret) {
  // 303 makes the browser fetch "/" with a new GET, so the secret leaves the address bar; no-store
  // and no-referrer keep this reply out of caches and its address out of Referer headers.
  HttpReply reply{303, "text/plain; charset=utf-8", "", {}};
  reply.headers = {{"Location", "/"},
                   {"Set-Cookie", session_cookie(secret)},
                   {"Cache-Control", "no-store"},
                   {"Referrer-Policy", "no-referrer"}};
  return reply;
}

}  // namespace

std::optional<HttpReply> check_before_body(const HttpRequest& request, const std::string& session_secret) {
  const HttpReply refused = HttpReply::error(403, "请求来源无效");
  if (!is_own_host(request.header("host"), request.local_port)) return refused;
  const bool sign_in_callback = request.method == "GET" && request.path == SIGN_IN_CALLBACK_PATH;
  const bool entry = is_session_entry(request);
  if (!sign_in_callback) {
    // For the entry address only the query counts: a good cookie doesn't make up for a wrong
    // secret there.
    const std::string presented = entry ? request.query_param(SESSION_QUERY).value_or("")
                                        : cookie_value(request.header("cookie"), SESSION_COOKIE);
    if (!is_session_secret(presented, session_secret)) return refused;
    if (!is_own_page_request(request)) return refused;
  }
  // Outside the block above, so that the sign-in callback is held to it as well.
  if (asks_for_upgrade(request)) return refused;
  // Only after the secret was compared: this reply hands out the cookie.
  if (entry) return session_entry_reply(session_secret);
  if (request.method == "POST" && !declares_json(request.header("content-type"))) {
    return HttpReply::error(415, "请求格式无效，请刷新页面后重试");
  }
  return std::nullopt;
}

int reply_status(const UserError& error) {
  switch (error.kind) {
    case ErrorKind::invalid_input: return 400;
    case ErrorKind::not_found: return 404;
    case ErrorKind::conflict: return 409;
    case ErrorKind::internal: return 500;
    case ErrorKind::upstream_failed: return 502;
    case ErrorKind::unavailable: return 503;
    case ErrorKind::upstream_timeout: return 504;
    case ErrorKind::upstream_refused: return error.upstream_status;
  }
  return 500;
}

HttpReply error_reply(const UserError& error) {
  const int status = reply_status(error);
  // The cast looks at the object actually thrown, so the error has to arrive by reference; a copy
  // as UserError would lose its details.
  const auto* detailed = dynamic_cast<const DetailedError*>(&error);
  if (!detailed || detailed->details.empty()) {
    // The member's setting decides, not the code: Absent keeps even a code that is set out of the
    // reply, and Present without a code writes null.
    if (error.code_member == UserError::CodeMember::Absent) return HttpReply::error(status, error.what());
    return HttpReply::error_with_code(status, error.what(), error.code ? Json(*error.code) : Json());
  }
  Json body = Json::object();
  body["error"] = error.what();
  if (error.code_member == UserError::CodeMember::Present) body["code"] = error.code ? Json(*error.code) : Json();
  body["details"] = detailed->details;
  return HttpReply::json(body, status);
}

HttpReply dispatch_request(const RouteTable& routes, const HttpRequest& request) {
  const RouteTable::Match match = routes.find(request.method, request.path);
  if (!match.handler) {
    return match.path_known ? plain(405, "405 Method Not Allowed") : plain(404, "404 Not Found");
  }
  try {
    if (match.repo_id.empty()) return (*match.handler)(request);
    // The request is const, so the id goes into a copy, body included; routes without an id skip
    // that cost.
    HttpRequest with_id = request;
    with_id.repo_id = match.repo_id;
    return (*match.handler)(with_id);
  } catch (const UserError& e) {
    return error_reply(e);
  } catch (...) {
    LOG.error("请求处理失败：" + request.method + " " + text::make_valid_utf8(request.path),
                   logging::current_exception_trace());
    return plain(500, "500 Internal Server Error");
  }
}
