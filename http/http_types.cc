/*
 * Looks up request fields for handlers and builds their replies, with both error forms passing
 * through the plain JSON builder so that they share its content type and compact output.
 */
#include "http/http_types.h"


std::optional<std::string> HttpRequest::query_param(const std::string& name) const {
  // A name given more than once yields just one of its values; a name present without a value
  // yields an empty text, not nullopt.
  const auto it = query.find(name);
  if (it == query.end()) return std::nullopt;
  return it->second;
}

std::string HttpRequest::header(const std::string& lower_case_name) const {
  // The match is exact, so a name with capitals finds nothing.
  const auto it = headers.find(lower_case_name);
  return it == headers.end() ? std::string() : it->second;
}

HttpReply HttpReply::json(const Json& value, int status) {
  return HttpReply{status, "application/json", json_file::dump_compact(value), {}};
}

HttpReply HttpReply::html(std::string page, int status) {
  return HttpReply{status, "text/html; charset=utf-8", std::move(page), {}};
}

HttpReply HttpReply::error(int status, const std::string& message) {
  Json body = Json::object();
  body["error"] = message;
  return json(body, status);
}

HttpReply HttpReply::error_with_code(int status, const std::string& message, const Json& code) {
  Json body = Json::object();
  body["error"] = message;
  body["code"] = code;
  return json(body, status);
}

HttpReply HttpReply::streamed(std::string content_type, ReplyStream stream) {
  HttpReply reply;
  reply.content_type = std::move(content_type);
  reply.stream = std::move(stream);
  return reply;
}
