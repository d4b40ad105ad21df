// The refusals and failures of taking something back (unstaging, discarding, amending, stashing):
// the user's words, a code the page may recognise (null for most) and Git's own text as details.
#pragma once

#include <optional>
#include <string>

#include "base/detailed_error.h"

class UndoError : public DetailedUserError {
 public:
  explicit UndoError(const std::string& message, ErrorKind kind = ErrorKind::invalid_input,
                     std::optional<std::string> code = std::nullopt, std::string git_text = "")
      : DetailedUserError(message, kind, std::move(git_text), std::move(code), CodeMember::Present) {}
};

// Git's two outputs as one text for the details: what it wrote on standard output (a merge's
// CONFLICT lines) and on standard error.
std::string git_text(const std::string& out, const std::string& err);
