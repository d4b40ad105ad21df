#include "git/config_syntax.h"

namespace {

// Git's own character classes (its ctype.c): ASCII only, and only these four count as blanks.
bool is_space(int c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool is_alpha(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_alnum(int c) { return is_alpha(c) || (c >= '0' && c <= '9'); }
bool is_key_char(int c) { return is_alnum(c) || c == '-'; }
char to_lower(int c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c); }

// Characters one at a time, "\r\n" as "\n", and "\n" again at the end with `eof` set.
class Source {
 public:
  explicit Source(std::string_view text) : text_(text) {}

  int next() {
    if (at_ >= text_.size()) {
      eof_ = true;
      return '\n';
    }
    const int c = static_cast<unsigned char>(text_[at_++]);
    if (c == '\r' && at_ < text_.size() && text_[at_] == '\n') {
      ++at_;
      return '\n';
    }
    return c;
  }
  bool eof() const { return eof_; }

 private:
  std::string_view text_;
  size_t at_ = 0;
  bool eof_ = false;
};

// The value after "=" up to the end of its line: blanks outside quotes folded to single spaces
// between words and dropped at the ends, comments cut, escapes read, a backslash before the line
// break joining the next line.
std::optional<std::string> parse_value(Source& source) {
  std::string value;
  bool quote = false;
  bool comment = false;
  size_t spaces = 0;
  for (;;) {
    int c = source.next();
    if (c == '\n') {
      if (quote) return std::nullopt;
      return value;
    }
    if (comment) continue;
    if (is_space(c) && !quote) {
      if (!value.empty()) ++spaces;
      continue;
    }
    if (!quote && (c == ';' || c == '#')) {
      comment = true;
      continue;
    }
    value.append(spaces, ' ');
    spaces = 0;
    if (c == '\\') {
      c = source.next();
      switch (c) {
        case '\n': continue;
        case 't': c = '\t'; break;
        case 'b': c = '\b'; break;
        case 'n': c = '\n'; break;
        case '\\':
        case '"': break;
        default: return std::nullopt;
      }
      value.push_back(static_cast<char>(c));
      continue;
    }
    if (c == '"') {
      quote = !quote;
      continue;
    }
    value.push_back(static_cast<char>(c));
  }
}

// `[name "subsection"]` after the blank that ended the name: the subsection is kept as written,
// a backslash keeps the character after it.
bool parse_subsection(Source& source, std::string& var, int c) {
  do {
    if (c == '\n') return false;
    c = source.next();
  } while (is_space(c));
  if (c != '"') return false;
  var.push_back('.');
  for (;;) {
    c = source.next();
    if (c == '\n') return false;
    if (c == '"') break;
    if (c == '\\') {
      c = source.next();
      if (c == '\n') return false;
    }
    var.push_back(static_cast<char>(c));
  }
  return source.next() == ']';
}

// The header after "[": its name into `section`, the stem of its keys into `var`.
bool parse_header(Source& source, GitConfigSection& section, std::string& var) {
  for (;;) {
    const int c = source.next();
    if (source.eof()) return false;
    if (c == ']') return !var.empty();
    if (is_space(c)) {
      section.name = var;
      section.has_subsection = true;
      return !var.empty() && parse_subsection(source, var, c);
    }
    if (!is_key_char(c) && c != '.') return false;
    var.push_back(to_lower(c));
    section.name = var;
  }
}

// The rest of a key whose first letter is already in `var`, and its value.
bool parse_entry(Source& source, std::string& var, std::vector<GitConfigEntry>& entries) {
  int c = 0;
  for (;;) {
    c = source.next();
    if (source.eof() || !is_key_char(c)) break;
    var.push_back(to_lower(c));
  }
  while (c == ' ' || c == '\t') c = source.next();
  std::optional<std::string> value;
  if (c != '\n') {
    if (c != '=') return false;
    value = parse_value(source);
    if (!value) return false;
  }
  entries.push_back(GitConfigEntry{var, std::move(value)});
  return true;
}

}  // namespace

std::optional<GitConfigFile> parse_git_config(std::string_view text) {
  if (text.find('\0') != std::string_view::npos) return std::nullopt;
  // A byte order mark is skipped whole; a part of one is refused.
  constexpr std::string_view BOM = "\xEF\xBB\xBF";
  if (text.starts_with(BOM)) {
    text.remove_prefix(BOM.size());
  } else if (!text.empty() && text[0] == BOM[0]) {
    return std::nullopt;
  }
  GitConfigFile file;
  Source source(text);
  std::string stem;  // "section." or "section.subsection."
  bool comment = false;
  for (;;) {
    const int c = source.next();
    if (c == '\n') {
      if (source.eof()) return file;
      comment = false;
      continue;
    }
    if (comment || is_space(c)) continue;
    if (c == '#' || c == ';') {
      comment = true;
      continue;
    }
    if (c == '[') {
      GitConfigSection section;
      stem.clear();
      if (!parse_header(source, section, stem)) return std::nullopt;
      stem.push_back('.');
      file.sections.push_back(std::move(section));
      continue;
    }
    if (!is_alpha(c)) return std::nullopt;
    std::string var = stem;
    var.push_back(to_lower(c));
    if (!parse_entry(source, var, file.entries)) return std::nullopt;
  }
}

std::optional<bool> git_config_bool(const std::optional<std::string>& value) {
  if (!value) return true;
  std::string word;
  for (const char c : *value) word.push_back(to_lower(c));
  if (word.empty() || word == "false" || word == "no" || word == "off") return false;
  if (word == "true" || word == "yes" || word == "on") return true;
  // A whole number: anything but zero is true.
  const size_t digits_from = word[0] == '-' ? 1 : 0;
  if (digits_from == word.size()) return std::nullopt;
  bool zero = true;
  for (size_t i = digits_from; i < word.size(); ++i) {
    if (word[i] < '0' || word[i] > '9') return std::nullopt;
    if (word[i] != '0') zero = false;
  }
  return !zero;
}
