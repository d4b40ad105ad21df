#include "http/http_types.h"

#include "base/json_read.h"
#include "base/user_error.h"

std::optional<std::string> HttpRequest::query_param(const std::string& name) const {
  const auto it = query.find(name);
  if (it == query.end()) return std::nullopt;
  return it->second;
}

std::string HttpRequest::header(const std::string& lower_case_name) const {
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

Json read_json_body(const HttpRequest& request) {
  const Json value = json_file::parse_bounded(request.body, MAX_JSON_BODY_DEPTH, /*allow_exceptions=*/false);
  if (value.is_discarded()) return Json::object();
  const bool empty_value = value.is_null() || (value.is_boolean() && !value.get<bool>()) ||
                           (value.is_number() && value == 0) || (value.is_string() && value.get<std::string>().empty()) ||
                           (value.is_array() && value.empty()) || (value.is_object() && value.empty());
  if (empty_value) return Json::object();
  if (!value.is_object()) throw UserError("请求格式不正确", 400);
  return value;
}
