// Reading a JSON request body: the one body rule, the one rule for an empty value, and the
// member reads every handler uses. A record the program stores in the shape of the body that set
// it (the metadata file, the AI connection in the settings file) is read the same way.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/json_file.h"
#include "base/user_error.h"
#include "http/http_types.h"

// How deeply arrays and objects may nest in a request body; no endpoint needs more than a few.
inline constexpr int MAX_JSON_BODY_DEPTH = 64;

// The one rule for an empty value: null, false, 0 (of any number form), "", [] and {}.
bool is_empty_value(const Json& value);

// The one rule for reading a JSON body: missing, invalid or empty values count as an empty
// object, and so does a body nested deeper than MAX_JSON_BODY_DEPTH; another value that is not
// an object throws UserError("请求格式不正确") (invalid input). A body that is one number is judged on its
// text: 0 in any spelling is empty, any other number is refused.
Json read_json_body(const HttpRequest& request);

// The members of a JSON object. Every read names the member; an absent member is told apart from
// a null one only where a read says so. A typed read refuses a value of the wrong type by
// throwing the refusal its caller hands in, so each endpoint keeps its own message and error.
class RequestBody {
 public:
  // The request's body by the one body rule.
  explicit RequestBody(const HttpRequest& request);
  // An object already read (anything else has no members).
  explicit RequestBody(Json object);

  const Json& json() const { return object_; }

  // The member, or nullptr when absent.
  const Json* find(std::string_view name) const;
  // The member, or null when absent.
  const Json& member(std::string_view name) const;
  // The member, or `absent` when absent (a null member stays null).
  const Json& member_or(std::string_view name, const Json& absent) const;

  // True only for a literal true: anything else the page might send leaves the switch off.
  bool flag(std::string_view name) const;

  // A text that must be there: absent or not a string throws `refusal`.
  template <class Refusal>
  std::string text(std::string_view name, const Refusal& refusal) const {
    const Json* value = find(name);
    if (!value || !value->is_string()) throw refusal;
    return value->get<std::string>();
  }

  // A text with a value for its absence: present and not a string (null included) throws `refusal`.
  template <class Refusal>
  std::string text_or(std::string_view name, std::string absent, const Refusal& refusal) const {
    const Json* value = find(name);
    if (!value) return absent;
    if (!value->is_string()) throw refusal;
    return value->get<std::string>();
  }

  // A text that may be left out: absent or null is nullopt, another value that is not a string
  // throws `refusal`.
  template <class Refusal>
  std::optional<std::string> optional_text(std::string_view name, const Refusal& refusal) const {
    const Json& value = member(name);
    if (value.is_null()) return std::nullopt;
    if (!value.is_string()) throw refusal;
    return value.get<std::string>();
  }

 private:
  Json object_;
};
