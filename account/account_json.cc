/*
 * Turns outside bytes into JSON or a reason, letting no JSON exception out.
 */
#include "account/account_json.h"

#include "base/json_read.h"
#include "base/text.h"

std::optional<Json> parse_utf8_json(const std::string& body, std::string* error) {
  // Checked first, so bad encoding gets its own reason.
  if (!text::is_valid_utf8(body)) {
    *error = "内容不是有效的 UTF-8";
    return std::nullopt;
  }
  try {
    return json_file::parse_bounded(body);
  } catch (const Json::exception& e) {
    *error = e.what();
    return std::nullopt;
  }
}
