// What a handler sees of a request and what it answers. Only the server reads and writes HTTP;
// handlers work on these plain values.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/json_file.h"

struct HttpRequest {
  std::string method;
  std::string path;  // percent-decoded
  std::multimap<std::string, std::string> query;
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;
  int local_port = 0;
  std::string repo_id;  // the <repo_id> path parameter of repository routes

  std::optional<std::string> query_param(const std::string& name) const;
  std::string header(const std::string& lower_case_name) const;
};

// Hands one piece of a streamed body to the client; false once the client is gone, after which
// the producer may stop early.
using ReplyWriter = std::function<bool(std::string_view piece)>;
// Produces a streamed body by calling the writer, on the connection's thread, after the handler
// has returned; calls never overlap. It must not throw: a failure is part of what it writes.
using ReplyStream = std::function<void(const ReplyWriter& write)>;

struct HttpReply {
  int status = 200;
  std::string content_type = "application/json";
  std::string body;
  // When set, the body is `stream`'s output sent in chunks as it comes, and `body` is unused:
  // for answers the page can start to show before they are complete.
  ReplyStream stream;
  // Header fields beyond the status, type and length (a cookie, a redirect's address, a policy).
  std::vector<std::pair<std::string, std::string>> headers = {};

  static HttpReply json(const Json& value, int status = 200);
  static HttpReply html(std::string page, int status = 200);
  // ErrorReply: {"error": message}
  static HttpReply error(int status, const std::string& message);
  // ErrorReply with a code member (a text, or null).
  static HttpReply error_with_code(int status, const std::string& message, const Json& code);
  static HttpReply streamed(std::string content_type, ReplyStream stream);
};

// A handler answers with a reply, or throws a UserError (base/user_error.h) that the frame turns
// into the ErrorReply. It reads the request body by the rules of http/request_body.h.
using HttpHandler = std::function<HttpReply(const HttpRequest&)>;
