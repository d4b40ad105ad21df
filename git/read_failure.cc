#include "git/read_failure.h"

#include "base/text.h"

namespace {

constexpr std::string_view OWNERSHIP_MARKER = "detected dubious ownership";
constexpr std::string_view SAFE_DIRECTORY_MARKER = "safe.directory ";

// The folder Git would accept as safe: the one its own advice names, which for a linked working
// tree or a separate Git folder may differ from the folder that was asked about.
std::string folder_git_names(const std::string& err, const std::string& repo_path) {
  for (const std::string& line : text::split(err, "\n")) {
    const size_t at = line.find(SAFE_DIRECTORY_MARKER);
    if (at != std::string::npos) {
      const std::string named = text::trim(line.substr(at + SAFE_DIRECTORY_MARKER.size()));
      if (!named.empty()) return named;
    }
  }
  return repo_path;
}

}  // namespace

bool is_ownership_refusal(const GitResult& result) {
  return result.code != 0 && result.err.find(OWNERSHIP_MARKER) != std::string::npos;
}

ReadFailure read_failure_of(const GitResult& result, const std::string& repo_path) {
  if (is_ownership_refusal(result)) {
    return ReadFailure{ReadFailure::Kind::ownership_refused, folder_git_names(result.err, repo_path), result.code};
  }
  std::string detail = text::trim(result.err);
  if (!detail.empty()) return ReadFailure{ReadFailure::Kind::git_said, std::move(detail), result.code};
  return ReadFailure{ReadFailure::Kind::nothing_said, "", result.code};
}
