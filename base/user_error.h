// A refusal or failure written for the user: its kind, its message, and a code a program may
// recognise. The error kinds of the features derive from it; the frame answers each kind with
// its HTTP status and turns any of them into the ErrorReply, so handlers just throw.
#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

// What went wrong, as far as whoever asked can act on it.
enum class ErrorKind {
  invalid_input,     // the request, or a value in it, is refused
  not_found,         // what the request names does not exist
  conflict,          // the current state forbids it: changed meanwhile, or an operation in progress
  internal,          // the program's own failure: a file it could not read or write, Git failing
  upstream_failed,   // another service failed, broke off or answered with nothing usable
  unavailable,       // another service cannot be reached or used now
  upstream_timeout,  // another service did not answer in time
  upstream_refused,  // another service refused with a status of its own, which is passed on
};

class UserError : public std::runtime_error {
 public:
  // Whether the reply carries the code: Absent gives {"error": m}; Present gives
  // {"error": m, "code": <code>}, with null when there is no code.
  enum class CodeMember { Absent, Present };

  explicit UserError(const std::string& message, ErrorKind kind = ErrorKind::invalid_input,
                     std::optional<std::string> code = std::nullopt, CodeMember code_member = CodeMember::Absent)
      : std::runtime_error(message), kind(kind), code(std::move(code)), code_member(code_member) {}

  ErrorKind kind;
  std::optional<std::string> code;
  CodeMember code_member;
  // The other service's status, with ErrorKind::upstream_refused.
  int upstream_status = 0;
};

// A value that a settings rule refuses (invalid input, message only).
class InvalidValueError : public UserError {
 public:
  explicit InvalidValueError(const std::string& message) : UserError(message) {}
};
