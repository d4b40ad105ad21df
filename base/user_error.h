// A refusal or failure written for the user: its message, the HTTP status to answer with, and
// how the reply's "code" member appears. The error kinds of the features derive from it; the
// frame turns any of them into the ErrorReply, so handlers just throw.
#pragma once

#include <stdexcept>
#include <string>

class UserError : public std::runtime_error {
 public:
  // Absent: {"error": m}. Null: {"error": m, "code": null}. Text: {"error": m, "code": "<text>"}.
  enum class CodeMember { Absent, Null, Text };

  explicit UserError(const std::string& message, int status = 400) : std::runtime_error(message), status(status) {}
  UserError(const std::string& message, int status, CodeMember code_member, std::string code_text = {})
      : std::runtime_error(message),
        status(status),
        code_member(code_member),
        code_text(std::move(code_text)) {}

  int status;
  CodeMember code_member = CodeMember::Absent;
  std::string code_text;  // only with CodeMember::Text
};

// A value that a settings rule refuses (answered 400, message only).
class InvalidValueError : public UserError {
 public:
  explicit InvalidValueError(const std::string& message) : UserError(message, 400) {}
};
