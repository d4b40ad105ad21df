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

namespace {

enum class NumberText { not_a_number, zero, other };

// A body that is one JSON number is judged on its text, not on a double: nlohmann refuses 1e400
// as out of range (which would read it as malformed) and rounds 1e-400 to 0, yet both are valid
// numbers other than 0.
NumberText top_level_number(std::string_view body) {
  constexpr std::string_view bom = "\xEF\xBB\xBF";
  constexpr std::string_view json_space = " \t\n\r";
  if (body.starts_with(bom)) body.remove_prefix(bom.size());
  const size_t first = body.find_first_not_of(json_space);
  if (first == std::string_view::npos) return NumberText::not_a_number;
  body = body.substr(first, body.find_last_not_of(json_space) - first + 1);

  size_t at = 0;
  const auto digits = [&] {
    const size_t start = at;
    while (at < body.size() && body[at] >= '0' && body[at] <= '9') ++at;
    return body.substr(start, at - start);
  };
  bool zero = true;
  const auto note = [&](std::string_view run) { zero = zero && run.find_first_not_of('0') == std::string_view::npos; };

  if (at < body.size() && body[at] == '-') ++at;
  const std::string_view whole = digits();
  if (whole.empty() || (whole.size() > 1 && whole[0] == '0')) return NumberText::not_a_number;
  note(whole);
  if (at < body.size() && body[at] == '.') {
    ++at;
    const std::string_view fraction = digits();
    if (fraction.empty()) return NumberText::not_a_number;
    note(fraction);
  }
  if (at < body.size() && (body[at] == 'e' || body[at] == 'E')) {
    ++at;
    if (at < body.size() && (body[at] == '+' || body[at] == '-')) ++at;
    if (digits().empty()) return NumberText::not_a_number;
  }
  if (at != body.size()) return NumberText::not_a_number;
  return zero ? NumberText::zero : NumberText::other;
}

}  // namespace

Json read_json_body(const HttpRequest& request) {
  switch (top_level_number(request.body)) {
    case NumberText::zero: return Json::object();
    case NumberText::other: throw UserError("请求格式不正确", 400);
    case NumberText::not_a_number: break;
  }
  const Json value = json_file::parse_bounded(request.body, MAX_JSON_BODY_DEPTH, /*allow_exceptions=*/false);
  if (value.is_discarded()) return Json::object();
  const bool empty_value = value.is_null() || (value.is_boolean() && !value.get<bool>()) ||
                           (value.is_string() && value.get<std::string>().empty()) ||
                           (value.is_array() && value.empty()) || (value.is_object() && value.empty());
  if (empty_value) return Json::object();
  if (!value.is_object()) throw UserError("请求格式不正确", 400);
  return value;
}
