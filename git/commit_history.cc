#include "git/commit_history.h"

#include <algorithm>
#include <limits>

#include "base/text.h"

namespace {

constexpr std::string_view LOG_FORMAT = "%H%x1f%s%x1f%b%x1f%ct%x1f%an%x1e";
constexpr char FIELD_SEPARATOR = '\x1f';
constexpr char RECORD_SEPARATOR = '\x1e';
constexpr size_t SHORT_HASH_LENGTH = 7;

bool all_ascii_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::optional<std::string> absent_if_empty(const std::string& s) {
  return s.empty() ? std::nullopt : std::optional<std::string>(s);
}

}  // namespace

std::vector<CommitRecord> _parse_commits(std::string_view output) {
  std::vector<CommitRecord> commits;
  for (const std::string& piece : text::split(output, std::string_view(&RECORD_SEPARATOR, 1))) {
    // The separators U+001C..U+001F count as white space, so trimming also drops the LF
    // between records and the last separator of a commit with an empty author name.
    const std::vector<std::string> fields = text::split(text::trim(piece), std::string_view(&FIELD_SEPARATOR, 1));
    // Fewer fields: the empty tail, an empty author, or a U+001E inside the text. More: a
    // U+001F inside the text. Either way the fields can't be told apart reliably.
    if (fields.size() != 5) continue;
    const std::string& hash = fields[0];
    const std::string subject = text::trim(fields[1]);
    const std::string body = text::trim(fields[2]);
    const std::u32string hash_chars = text::to_u32(hash);
    commits.push_back(CommitRecord{
        .hash = hash,
        .short_hash = text::to_utf8(std::u32string_view(hash_chars).substr(0, SHORT_HASH_LENGTH)),
        .subject = subject,
        .message = body.empty() ? subject : subject + "\n\n" + body,
        // The same rule as the list's last_updated: a time beyond int64 can't be read and gives 0.
        .timestamp = text::parse_decimal_int64(fields[3]).value_or(0),
        .author = text::trim(fields[4]),
    });
  }
  return commits;
}

CommitHistory get_commit_history(const std::string& repo_path, const RunGit& run_git, long long limit) {
  limit = std::clamp(limit, MIN_HISTORY_LIMIT, MAX_HISTORY_LIMIT);

  CommitHistory history;
  // An unborn HEAD exits non-zero; whatever git printed is still what the page gets.
  history.local_hash = absent_if_empty(run_git(repo_path, {"rev-parse", "HEAD"}).out);

  // Always origin, not the configured upstream: the page marks where the shared copy stands.
  const GitResult branch = run_git(repo_path, {"symbolic-ref", "--short", "-q", "HEAD"});
  if (branch.code == 0 && !branch.out.empty()) {
    const GitResult remote = run_git(repo_path, {"rev-parse", "origin/" + branch.out});
    if (remote.code == 0 && !remote.out.empty()) history.remote_hash = remote.out;
  }

  const GitResult log =
      run_git(repo_path, {"log", "--max-count=" + std::to_string(limit), "--format=format:" + std::string(LOG_FORMAT)});
  if (log.code == 0) history.commits = _parse_commits(log.out);
  return history;
}

long long parse_history_limit(const std::optional<std::string>& raw) {
  if (!raw) return DEFAULT_HISTORY_LIMIT;
  const std::string trimmed = text::trim(*raw);
  std::string_view value = trimmed;
  bool negative = false;
  if (!value.empty() && (value.front() == '+' || value.front() == '-')) {
    negative = value.front() == '-';
    value.remove_prefix(1);
  }
  if (!all_ascii_digits(value)) return DEFAULT_HISTORY_LIMIT;
  // Digits that don't fit still mean "as many as allowed" (or as few): the limit is clamped
  // afterwards, so a huge one saturates instead of falling back to the default.
  constexpr long long MAX = std::numeric_limits<long long>::max();
  const long long magnitude = text::parse_decimal_int64(value).value_or(MAX);
  return negative ? -magnitude : magnitude;
}
