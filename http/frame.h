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

// The checks that need no body: the Host check, then the JSON guard. A reply means "refused".
std::optional<HttpReply> check_before_body(const HttpRequest& request);

// The ErrorReply of a refusal: {"error": message}, with "code" as the error says.
HttpReply error_reply(const UserError& error);

// Routes a request that passed those checks and runs its handler; never throws. A UserError
// thrown by the handler becomes its ErrorReply; anything else is logged and answered 500.
HttpReply dispatch_request(const RouteTable& routes, const HttpRequest& request);
