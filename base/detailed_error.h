// A refusal or failure that carries another program's own words (Git's text) beside the
// sentence for the user: the reply's "details" member.
#pragma once

#include <string>
#include <utility>

#include "base/user_error.h"

class DetailedUserError : public UserError {
 public:
  DetailedUserError(const std::string& message, std::string details, ErrorKind kind = ErrorKind::internal)
      : UserError(message, kind), details(std::move(details)) {}

  std::string details;  // absent from the reply when empty
};
