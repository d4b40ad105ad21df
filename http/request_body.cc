/*
 * Turns a request body into a JSON object and reads members out of it. The body first passes a
 * textual check for a lone number, then the bounded parser, then the rule that empty values become
 * {} and other non-objects are refused. RequestBody keeps the resulting object, and its reads all
 * go through find(), so absence is decided in one place.
 */
#include "http/request_body.h"

#include "base/json_read.h"

bool is_empty_value(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null: return true;
    case Json::value_t::boolean: return !value.get<bool>();
    case Json::value_t::number_integer: return value.get<long long>() == 0;
    case Json::value_t::number_unsigned: return value.get<unsigned long long>() == 0;
    case Json::value_t::number_float: return value.get<double>() == 0.0;
    case Json::value_t::string: return value.get_ref<const std::string&>().empty();
    case Json::value_t::array:
    case Json::value_t::object: return value.empty();
    // A discarded value lands here and counts as not empty, so read_json_body has to test for it
    // separately.
    default: return false;
  }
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
  // `first` was found, so find_last_not_of finds something too and the length cannot wrap.
  body = body.substr(first, body.find_last_not_of(json_space) - first + 1);

  size_t at = 0;
  const auto digits = [&] {
    const size_t start = at;
    while (at < body.size() && body[at] >= '0' && body[at] <= '9') ++at;
    return body.substr(start, at - start);
  };
  bool zero = true;
  // Only the whole and fraction digits are noted. The exponent is left out because it can't change
  // the answer: 0e5 is still 0, and 1e-400 is not.
  const auto note = [&](std::string_view run) { zero = zero && run.find_first_not_of('0') == std::string_view::npos; };

  if (at < body.size() && body[at] == '-') ++at;
  const std::string_view whole = digits();
  // JSON allows no leading zero: "01" is no number here, goes on to the parser, is discarded there
  // and ends up as {}.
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
  // Anything left over, as in "1 2" or "1x", means the body is not a single number.
  if (at != body.size()) return NumberText::not_a_number;
  return zero ? NumberText::zero : NumberText::other;
}

}  // namespace

Json read_json_body(const HttpRequest& request) {
  // Must run before the parser, which would lose the difference between 1e-400 and 0.
  switch (top_level_number(request.body)) {
    case NumberText::zero: return Json::object();
    case NumberText::other: throw UserError("请求格式不正确");
    case NumberText::not_a_number: break;
  }
  const Json value = json_file::parse_bounded(request.body, MAX_JSON_BODY_DEPTH, /*allow_exceptions=*/false);
  // Without the is_discarded() test, malformed text would fall through to the refusal below
  // instead of reading as {}.
  if (value.is_discarded() || is_empty_value(value)) return Json::object();
  if (!value.is_object()) throw UserError("请求格式不正确");
  return value;
}

RequestBody::RequestBody(const HttpRequest& request) : object_(read_json_body(request)) {}

RequestBody::RequestBody(Json object) : object_(std::move(object)) {}

const Json* RequestBody::find(std::string_view name) const {
  if (!object_.is_object()) return nullptr;
  const auto it = object_.find(name);
  // Points into object_, so it is valid only while this RequestBody lives.
  return it == object_.end() ? nullptr : &*it;
}

const Json& RequestBody::member(std::string_view name) const {
  // Static, because a reference to it is returned and must outlive the call.
  static const Json ABSENT;
  return member_or(name, ABSENT);
}

// The result may be a reference to `absent` itself, so the caller must keep that value alive; a
// temporary is gone at the end of the full expression.
const Json& RequestBody::member_or(std::string_view name, const Json& absent) const {
  const Json* value = find(name);
  return value ? *value : absent;
}

bool RequestBody::flag(std::string_view name) const {
  const Json* value = find(name);
  // The type is checked first because get<bool>() throws on a value of another type.
  return value && value->is_boolean() && value->get<bool>();
}
