// A refusal or failure that carries another program's own words (Git's text) beside the sentence
// the user reads. The frame answers it as the ErrorReply with those words under "details", where
// the page keeps them folded.
#pragma once

#include <optional>
#include <string>
#include <utility>

#include "base/user_error.h"

class DetailedUserError : public UserError {
 public:
  DetailedUserError(const std::string& message, ErrorKind kind, std::string details,
                    std::optional<std::string> code = std::nullopt, CodeMember code_member = CodeMember::Absent)
      : UserError(message, kind, std::move(code), code_member), details(std::move(details)) {}

  std::string details;  // "" for none: the reply then has no "details"
};
