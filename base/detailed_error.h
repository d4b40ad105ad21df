// A refusal that also carries what the program underneath said in its own words (Git's text),
// which the reply sends as "details" beside the message written for the user.
#pragma once

#include <optional>
#include <string>
#include <utility>

#include "base/user_error.h"

class DetailedError : public UserError {
 public:
  DetailedError(const std::string& message, ErrorKind kind, std::optional<std::string> code, CodeMember code_member,
                std::string details)
      : UserError(message, kind, std::move(code), code_member), details(std::move(details)) {}

  std::string details;  // "" sends no "details"
};
