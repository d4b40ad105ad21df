// The system's own idea of a file's media type, from its name alone: shared-mime-info through
// GIO on Linux, the registry's file associations on Windows. The program's corrections and its
// rule for what counts as text are the caller's (ai_diff.cc).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace mime_guess {

struct SystemType {
  std::string mime_type;
  // The system files the type under plain text (a script or source file filed as "application/…").
  bool declared_text = false;
};

// nullopt when the system has no type for the name.
std::optional<SystemType> by_name(std::string_view file_name);

}  // namespace mime_guess
