#include "ai/secret_scan.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <set>
#include <tuple>
#include <unordered_set>

#include "base/text.h"

namespace {

enum class Chars { UpperDigit, Alnum, AlnumUnderscore, AlnumDashUnderscore, AlnumDash };

// A token whose shape gives it away: a fixed prefix, then a run of characters of one class whose
// length lies between `min` and `max` (0: no upper bound).
struct Shape {
  std::string_view prefix;
  Chars chars;
  size_t min;
  size_t max;
  std::string_view kind;
};

constexpr std::array<Shape, 22> SHAPES{{
    {"AKIA", Chars::UpperDigit, 16, 16, "aws_access_key"},
    {"ASIA", Chars::UpperDigit, 16, 16, "aws_access_key"},
    {"ghp_", Chars::Alnum, 36, 0, "github_token"},
    {"gho_", Chars::Alnum, 36, 0, "github_token"},
    {"ghu_", Chars::Alnum, 36, 0, "github_token"},
    {"ghs_", Chars::Alnum, 36, 0, "github_token"},
    {"ghr_", Chars::Alnum, 36, 0, "github_token"},
    {"github_pat_", Chars::AlnumUnderscore, 22, 0, "github_token"},
    {"glpat-", Chars::AlnumDashUnderscore, 20, 0, "gitlab_token"},
    {"xoxb-", Chars::AlnumDash, 10, 0, "slack_token"},
    {"xoxp-", Chars::AlnumDash, 10, 0, "slack_token"},
    {"xoxa-", Chars::AlnumDash, 10, 0, "slack_token"},
    {"xoxr-", Chars::AlnumDash, 10, 0, "slack_token"},
    {"xoxs-", Chars::AlnumDash, 10, 0, "slack_token"},
    {"AIza", Chars::AlnumDashUnderscore, 35, 35, "google_api_key"},
    {"sk_live_", Chars::Alnum, 16, 0, "stripe_key"},
    {"rk_live_", Chars::Alnum, 16, 0, "stripe_key"},
    {"sk-", Chars::AlnumDashUnderscore, 20, 0, "api_key"},
    {"hf_", Chars::Alnum, 30, 0, "huggingface_token"},
    {"npm_", Chars::Alnum, 36, 36, "npm_token"},
    {"pypi-", Chars::AlnumDashUnderscore, 50, 0, "pypi_token"},
    {"SG.", Chars::AlnumDashUnderscore, 60, 0, "sendgrid_key"},
}};

// Names whose value is a secret when it looks like one: passwords, which people choose and keep
// short, and keys and tokens, which machines make long and random.
constexpr std::array<std::string_view, 3> PASSWORD_NAMES{{"password", "passwd", "passphrase"}};
constexpr std::array<std::string_view, 10> SECRET_NAMES{{"secret", "token", "api_key", "apikey", "api-key", "access_key",
                                                          "accesskey", "private_key", "credential", "auth_key"}};
// Such a name that ends like this labels something about the secret, not the secret itself:
// `secretName: frontend-tls`, `token_endpoint: https://…`, `password_file: /run/…`.
constexpr std::array<std::string_view, 9> NOT_A_VALUE_SUFFIXES{{"name", "url", "uri", "endpoint", "path", "file",
                                                                "length", "size", "type"}};
// Parts of a value that say it stands in for the real one.
constexpr std::array<std::string_view, 17> PLACEHOLDER_MARKS{{"changeme", "change_me", "change-me", "replaceme",
                                                              "replace_me", "replace-me", "your_", "your-", "yourkey",
                                                              "example", "placeholder", "dummy", "redacted", "xxxx",
                                                              "****", "...", "todo"}};

// The shortest value of a key or token name that counts as random-looking, and of a password.
constexpr size_t MIN_ASSIGNED_SECRET = 16;
constexpr size_t MIN_ASSIGNED_PASSWORD = 8;
// Bits per character below which a value reads as words or a pattern rather than random; a
// password is short, so fewer distinct characters are possible in it.
constexpr double MIN_ENTROPY_BITS = 3.0;
constexpr double MIN_PASSWORD_ENTROPY_BITS = 2.5;

bool is_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

bool in_class(char c, Chars chars) {
  switch (chars) {
    case Chars::UpperDigit: return (c >= 'A' && c <= 'Z') || is_digit(c);
    case Chars::Alnum: return is_alnum(c);
    case Chars::AlnumUnderscore: return is_alnum(c) || c == '_';
    case Chars::AlnumDashUnderscore: return is_alnum(c) || c == '_' || c == '-';
    case Chars::AlnumDash: return is_alnum(c) || c == '-';
  }
  return false;
}

bool has_letter_and_digit(std::string_view s) {
  return std::any_of(s.begin(), s.end(), is_letter) && std::any_of(s.begin(), s.end(), is_digit);
}

bool matches_shape(std::string_view line, const Shape& shape) {
  for (size_t at = line.find(shape.prefix); at != std::string_view::npos; at = line.find(shape.prefix, at + 1)) {
    if (at > 0 && is_alnum(line[at - 1])) continue;
    size_t end = at + shape.prefix.size();
    while (end < line.size() && in_class(line[end], shape.chars)) ++end;
    const size_t length = end - at - shape.prefix.size();
    if (length < shape.min || (shape.max && length > shape.max)) continue;
    if (end < line.size() && is_alnum(line[end])) continue;
    // A long name that happens to start like a key ("sk-loading-spinner-…") has no digits.
    if (!has_letter_and_digit(line.substr(at + shape.prefix.size(), length))) continue;
    return true;
  }
  return false;
}

// "-----BEGIN RSA PRIVATE KEY-----", "-----BEGIN OPENSSH PRIVATE KEY-----",
// "-----BEGIN PGP PRIVATE KEY BLOCK-----", …
bool is_private_key_line(std::string_view line) {
  constexpr std::string_view BEGIN = "-----BEGIN ";
  const size_t begin = line.find(BEGIN);
  if (begin == std::string_view::npos) return false;
  const size_t close = line.find("-----", begin + BEGIN.size());
  if (close == std::string_view::npos) return false;
  const std::string_view label = line.substr(begin + BEGIN.size(), close - begin - BEGIN.size());
  return label.ends_with("PRIVATE KEY") || label.ends_with("PRIVATE KEY BLOCK");
}

double entropy_bits(std::string_view s) {
  std::array<size_t, 256> counts{};
  for (const char c : s) ++counts[static_cast<unsigned char>(c)];
  double bits = 0;
  for (const size_t count : counts) {
    if (count == 0) continue;
    const double p = static_cast<double>(count) / static_cast<double>(s.size());
    bits -= p * std::log2(p);
  }
  return bits;
}

bool is_symbol(char c) { return c > ' ' && c < 0x7F && !is_alnum(c); }

// Words and numbers joined by "-", "_" or ".": a resource name (`frontend-shop-tls-2024`), a
// version, or a reference to a setting (`settings.API_KEY`), not something random. Short parts
// such as "v2" or "k8s" count as words.
bool is_word_name(std::string_view value) {
  const std::vector<std::string> parts = text::split(std::string(value), "-");
  size_t count = 0;
  for (const std::string& dashed : parts) {
    for (const std::string& underscored : text::split(dashed, "_")) {
      for (const std::string& part : text::split(underscored, ".")) {
        ++count;
        const bool letters = !part.empty() && std::all_of(part.begin(), part.end(), is_letter);
        const bool digits = !part.empty() && std::all_of(part.begin(), part.end(), is_digit);
        const bool short_alnum = part.size() <= 3 && std::all_of(part.begin(), part.end(), is_alnum);
        if (!letters && !digits && !short_alnum) return false;
      }
    }
  }
  return count >= 2;
}

// Values that are not the secret whatever their name: references and templates naming a secret
// kept elsewhere (${TOKEN}, %(token)s, <token>, {{ x }}, env("…"), config[…]), addresses and
// paths, placeholders, and names made of words.
bool is_reference_or_placeholder(std::string_view value) {
  if (std::string_view("$%{<[(").find(value.front()) != std::string_view::npos) return true;
  if (value.find("${") != std::string_view::npos || value.find("{{") != std::string_view::npos ||
      value.find_first_of("()[]<>") != std::string_view::npos) {
    return true;
  }
  if (value.find("://") != std::string_view::npos) return true;  // credentials in one are found apart
  if (value.front() == '/' || value.starts_with("./") || value.starts_with("../") || value.starts_with("~/")) return true;
  const std::string lowered = text::ascii_lower(value);
  if (std::any_of(PLACEHOLDER_MARKS.begin(), PLACEHOLDER_MARKS.end(),
                  [&lowered](std::string_view mark) { return lowered.find(mark) != std::string::npos; })) {
    return true;
  }
  return is_word_name(value);
}

bool is_printable_ascii(std::string_view value) {
  return std::all_of(value.begin(), value.end(), [](char c) { return c > ' ' && c < 0x7F; });
}

bool looks_random(std::string_view value) {
  if (value.size() < MIN_ASSIGNED_SECRET || !is_printable_ascii(value) || is_reference_or_placeholder(value)) return false;
  return has_letter_and_digit(value) && entropy_bits(value) >= MIN_ENTROPY_BITS;
}

// A chosen password: letters with digits or symbols, not words, not a pattern of few characters.
bool looks_like_password(std::string_view value) {
  if (value.size() < MIN_ASSIGNED_PASSWORD || !is_printable_ascii(value) || is_reference_or_placeholder(value)) {
    return false;
  }
  const bool letters = std::any_of(value.begin(), value.end(), is_letter);
  const bool digits_or_symbols = std::any_of(value.begin(), value.end(), [](char c) { return is_digit(c) || is_symbol(c); });
  return letters && digits_or_symbols && entropy_bits(value) >= MIN_PASSWORD_ENTROPY_BITS;
}

enum class SecretName { none, password, key_or_token };

SecretName secret_name(std::string_view name) {
  const std::string lowered = text::ascii_lower(name);
  const auto holds = [&lowered](std::string_view word) { return lowered.find(word) != std::string::npos; };
  if (std::any_of(NOT_A_VALUE_SUFFIXES.begin(), NOT_A_VALUE_SUFFIXES.end(),
                  [&lowered](std::string_view suffix) { return lowered.ends_with(suffix); })) {
    return SecretName::none;
  }
  if (std::any_of(PASSWORD_NAMES.begin(), PASSWORD_NAMES.end(), holds)) return SecretName::password;
  if (std::any_of(SECRET_NAMES.begin(), SECRET_NAMES.end(), holds)) return SecretName::key_or_token;
  return SecretName::none;
}

// `scheme://user:password@host`: the password part of an address, whatever the line calls it.
bool has_password_in_url(std::string_view line) {
  for (size_t at = line.find("://"); at != std::string_view::npos; at = line.find("://", at + 3)) {
    const size_t start = at + 3;
    const size_t end = line.find_first_of("/@ \t\"'`", start);
    if (end == std::string_view::npos || line[end] != '@') continue;
    const std::string_view user_info = line.substr(start, end - start);
    const size_t colon = user_info.find(':');
    if (colon != std::string_view::npos && looks_like_password(user_info.substr(colon + 1))) return true;
  }
  return false;
}

bool is_name_char(char c) { return is_alnum(c) || c == '_' || c == '-' || c == '.'; }
bool is_quote(char c) { return c == '"' || c == '\'' || c == '`'; }

// `name = "value"`, `name: value`, `"name": "value"`, `name := value`, `name => 'value'`.
bool has_secret_assignment(std::string_view line) {
  size_t i = 0;
  while (i < line.size()) {
    if (!is_name_char(line[i])) {
      ++i;
      continue;
    }
    size_t end = i;
    while (end < line.size() && is_name_char(line[end])) ++end;
    const SecretName name = secret_name(line.substr(i, end - i));
    i = end;
    if (name == SecretName::none) continue;
    size_t at = end;
    if (at < line.size() && is_quote(line[at])) ++at;
    if (at < line.size() && line[at] == ']') ++at;  // $config['api_key'] = …
    while (at < line.size() && (line[at] == ' ' || line[at] == '\t')) ++at;
    if (line.substr(at, 2) == "=>" || line.substr(at, 2) == ":=") {
      at += 2;
    } else if (at < line.size() && (line[at] == ':' || line[at] == '=') && line.substr(at, 2) != "==") {
      at += 1;
    } else {
      continue;
    }
    while (at < line.size() && (line[at] == ' ' || line[at] == '\t')) ++at;
    if (at < line.size() && is_quote(line[at])) ++at;
    size_t value_end = at;
    while (value_end < line.size() && !is_quote(line[value_end]) && line[value_end] != ' ' &&
           line[value_end] != '\t' && line[value_end] != '\r' && line[value_end] != ',' && line[value_end] != ';') {
      ++value_end;
    }
    const std::string_view value = line.substr(at, value_end - at);
    if (name == SecretName::password ? looks_like_password(value) : looks_random(value)) return true;
  }
  return false;
}

// Git writes a name holding unusual characters in C-style quotes with octal escapes.
std::string unquote_git_path(std::string_view quoted) {
  if (quoted.size() < 2 || quoted.front() != '"' || quoted.back() != '"') return std::string(quoted);
  std::string out;
  for (size_t i = 1; i + 1 < quoted.size(); ++i) {
    if (quoted[i] != '\\' || i + 2 >= quoted.size()) {
      out += quoted[i];
      continue;
    }
    const char next = quoted[++i];
    if (next >= '0' && next <= '7' && i + 2 < quoted.size()) {
      out += static_cast<char>(((next - '0') << 6) | ((quoted[i + 1] - '0') << 3) | (quoted[i + 2] - '0'));
      i += 2;
      continue;
    }
    switch (next) {
      case 'a': out += '\a'; break;
      case 'b': out += '\b'; break;
      case 't': out += '\t'; break;
      case 'n': out += '\n'; break;
      case 'v': out += '\v'; break;
      case 'f': out += '\f'; break;
      case 'r': out += '\r'; break;
      default: out += next;
    }
  }
  return out;
}

// The path of "--- a/x" / "+++ b/x" as selected: Git's side prefix (a/, b/, or the mnemonic
// c/, i/, w/, o/ that a user's configuration may ask for) goes.
std::string header_path(std::string_view rest, const std::unordered_set<std::string>& selected) {
  const size_t tab = rest.find('\t');  // Git ends a name holding a blank with a tab
  std::string path = unquote_git_path(rest.substr(0, tab));
  if (path == "/dev/null" || selected.contains(path)) return path;
  // The former name of a rename was not selected; Git's prefix goes all the same.
  if (path.size() > 2 && path[1] == '/' && is_letter(path[0])) return path.substr(2);
  return path;
}

class Findings {
 public:
  void scan(const std::string& path, size_t line_number, std::string_view line) {
    for (const std::string& kind : secret_kinds_in_line(line)) {
      if (seen_.insert({path, line_number, kind}).second) list_.push_back(SecretFinding{path, line_number, kind});
    }
  }
  std::vector<SecretFinding> take() { return std::move(list_); }

 private:
  std::set<std::tuple<std::string, size_t, std::string>> seen_;
  std::vector<SecretFinding> list_;
};

template <typename Each>
void for_each_line(std::string_view text, Each each) {
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    // A file written with Windows line ends keeps its CR before each LF, in Git's diff too.
    if (line.ends_with('\r')) line.remove_suffix(1);
    each(line);
    start = end + 1;
  }
}

void scan_git_diff(std::string_view diff, const std::unordered_set<std::string>& selected, Findings& findings) {
  std::string old_path;
  std::string new_path;
  bool in_hunk = false;
  size_t old_line = 0;
  size_t new_line = 0;
  for_each_line(diff, [&](std::string_view line) {
    if (line.starts_with("diff --git ")) {
      in_hunk = false;
      old_path.clear();
      new_path.clear();
      return;
    }
    if (!in_hunk) {
      if (line.starts_with("--- ")) old_path = header_path(line.substr(4), selected);
      if (line.starts_with("+++ ")) new_path = header_path(line.substr(4), selected);
    }
    if (line.starts_with("@@ -")) {
      // "@@ -a[,b] +c[,d] @@"
      const size_t plus = line.find(" +");
      old_line = std::strtoull(std::string(line.substr(4)).c_str(), nullptr, 10);
      new_line = plus == std::string_view::npos ? 0 : std::strtoull(std::string(line.substr(plus + 2)).c_str(), nullptr, 10);
      in_hunk = true;
      return;
    }
    if (!in_hunk || line.empty()) return;
    const std::string& path = new_path.empty() || new_path == "/dev/null" ? old_path : new_path;
    switch (line.front()) {
      case '+': findings.scan(path, new_line++, line.substr(1)); break;
      case '-': findings.scan(old_path == "/dev/null" ? path : old_path, old_line++, line.substr(1)); break;
      case ' ':
        findings.scan(path, new_line++, line.substr(1));
        ++old_line;
        break;
      default: break;
    }
  });
}

}  // namespace

std::vector<std::string> secret_kinds_in_line(std::string_view line) {
  std::vector<std::string> kinds;
  const auto add = [&kinds](std::string_view kind) {
    if (std::find(kinds.begin(), kinds.end(), kind) == kinds.end()) kinds.emplace_back(kind);
  };
  if (is_private_key_line(line)) add("private_key");
  for (const Shape& shape : SHAPES) {
    if (matches_shape(line, shape)) add(shape.kind);
  }
  if (kinds.empty() && has_password_in_url(line)) add("url_password");
  if (kinds.empty() && has_secret_assignment(line)) add("secret_assignment");
  return kinds;
}

std::vector<SecretFinding> find_likely_secrets(const AiDiff& diff) {
  const std::unordered_set<std::string> selected(diff.files.begin(), diff.files.end());
  Findings findings;
  for (const AiDiffSection& section : diff.sections) {
    const std::string_view part = std::string_view(diff.diff_text).substr(section.begin, section.end - section.begin);
    if (section.kind == AiDiffSection::Kind::GitDiff) {
      scan_git_diff(part, selected, findings);
    } else if (section.kind == AiDiffSection::Kind::NewFile) {
      size_t line_number = 1;
      for_each_line(part, [&](std::string_view line) { findings.scan(section.path, line_number++, line); });
    }
  }
  return findings.take();
}
