/*
 * Cleans a commit message in one pass over its lines, and finds out from the repository's
 * configuration which text opens a comment line.
 */
#include "git/commit_message.h"

#include <vector>

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

}  // namespace

std::string strip_commit_message(std::string_view message, std::string_view comment) {
  std::string out;
  bool blank_pending = false;
  for (size_t start = 0; start < message.size();) {
    size_t end = message.find('\n', start);
    if (end == std::string_view::npos) end = message.size();
    std::string_view line = message.substr(start, end - start);
    start = end + 1;
    // Tested before trimming, and without touching blank_pending, so blank lines on both sides of
    // a comment become one.
    if (!comment.empty() && line.starts_with(comment)) continue;
    while (!line.empty() && is_blank(line.back())) line.remove_suffix(1);
    if (line.empty()) {
      blank_pending = !out.empty();  // a blank line counts only between two kept lines
      continue;
    }
    // One LF ends the kept line, the second makes the blank one: "a\n\n\nb" gives "a\n\nb".
    if (blank_pending) out += "\n\n";
    else if (!out.empty()) out += '\n';
    blank_pending = false;
    out += line;
  }
  return out;
}

std::string comment_text(const RunGit& run_git, const std::string& repo_path) {
  for (const char* key : {"core.commentString", "core.commentChar"}) {
    const GitResult configured = run_git(repo_path, {"config", "--get", key});
    // git config --get exits non-zero for an unset key.
    if (configured.code != 0 || configured.out.empty()) continue;
    return configured.out == "auto" ? std::string("#") : configured.out;
  }
  return "#";
}
