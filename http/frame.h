// What every request goes through before and after its handler: the Host check, the JSON
// declaration guard for POST, routing with the server's own 404 and 405, and the generic 500
// for a failure no handler answered.
#pragma once

#include <optional>
#include <string>

#include "base/user_error.h"
#include "http/http_types.h"
#include "http/router.h"

// A POST passes only when its media type is application/json or application/...+json.
bool declares_json(const std::string& content_type);
// Only our own address may be named: this keeps pages in the user's browser (DNS rebinding)
// from reading diffs or driving commits.
bool is_own_host(const std::string& host_header, int local_port);

// Whether the request comes from our own page, as far as the browser says: no Origin but ours,
// no request another site (or another port of this machine) made, no protocol upgrade (a
// WebSocket handshake would run the handler too).
bool is_own_page_request(const HttpRequest& request);

// The one route opened by the system browser rather than our page: the account service sends
// the user back to it from its own site, without our cookie. Its PKCE state protects it.
inline constexpr const char* SIGN_IN_CALLBACK_PATH = "/api/auth/callback";

// The checks that need no body, in order: the Host check, the session secret (`session_secret`,
// from the cookie, or the address that hands it over), where the request comes from, then the JSON
// guard. A reply means the request is answered here: refused, or (for the address with the
// secret) sent on to "/" with the cookie set.
std::optional<HttpReply> check_before_body(const HttpRequest& request, const std::string& session_secret);

// The status a refusal is answered with: one per kind, or the other service's own status for
// ErrorKind::upstream_refused.
int reply_status(const UserError& error);

// The ErrorReply of a refusal: {"error": message}, with "code" as the error says and "details"
// when it carries the text of the program underneath.
HttpReply error_reply(const UserError& error);

// Routes a request that passed those checks and runs its handler; never throws. A UserError
// thrown by the handler becomes its ErrorReply; anything else is logged and answered 500.
HttpReply dispatch_request(const RouteTable& routes, const HttpRequest& request);
