#include "http/request_head.h"

#include <set>
#include <string_view>
#include <vector>

#include "base/text.h"

namespace {

bool is_space_or_tab(char c) { return c == ' ' || c == '\t'; }

// The pieces of `text` between `separator`s, each without surrounding spaces and tabs; empty
// pieces are left out.
std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> pieces;
  size_t start = 0;
  for (size_t i = 0; i <= text.size(); ++i) {
    if (i < text.size() && text[i] != separator) continue;
    std::string_view piece = text.substr(start, i - start);
    while (!piece.empty() && is_space_or_tab(piece.front())) piece.remove_prefix(1);
    while (!piece.empty() && is_space_or_tab(piece.back())) piece.remove_suffix(1);
    if (!piece.empty()) pieces.push_back(piece);
    start = i + 1;
  }
  return pieces;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The `digits` hex digits at `at`, or -1.
int hex_at(const std::string& text, size_t at, size_t digits) {
  if (at + digits > text.size()) return -1;
  int value = 0;
  for (size_t i = 0; i < digits; ++i) {
    const int digit = hex_value(text[at + i]);
    if (digit < 0) return -1;
    value = value * 16 + digit;
  }
  return value;
}

void append_utf8(std::string& out, int code) {
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xC0 | (code >> 6));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0xD800 || code >= 0xE000) {
    out += static_cast<char>(0xE0 | (code >> 12));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
  // A lone surrogate stands for no character and is dropped.
}

bool parse_request_line(const std::string& line, HttpRequest& request, std::string& version) {
  if (!line.ends_with("\r\n")) return false;
  const std::vector<std::string_view> parts = split(std::string_view(line).substr(0, line.size() - 2), ' ');
  if (parts.size() != 3) return false;
  static const std::set<std::string_view> methods{"GET",     "HEAD",    "POST",  "PUT", "DELETE",
                                                  "CONNECT", "OPTIONS", "TRACE", "PATCH", "PRI"};
  if (!methods.contains(parts[0])) return false;
  if (parts[2] != "HTTP/1.1" && parts[2] != "HTTP/1.0") return false;
  // A fragment is the client's own business.
  const std::vector<std::string_view> target = split(parts[1].substr(0, parts[1].find('#')), '?');
  if (target.size() > 2) return false;
  request.method = std::string(parts[0]);
  version = std::string(parts[2]);
  if (!target.empty()) request.path = decode_url(std::string(target[0]), false);
  if (target.size() == 2) parse_query(std::string(target[1]), request.query);
  return true;
}

// "Name: value" with the value's spaces and tabs around it left out. A field without a colon or
// without a value is ignored.
void parse_field(std::string_view line, HttpRequest& request) {
  while (!line.empty() && is_space_or_tab(line.back())) line.remove_suffix(1);
  const size_t colon = line.find(':');
  if (colon == std::string_view::npos) return;
  std::string_view value = line.substr(colon + 1);
  while (!value.empty() && is_space_or_tab(value.front())) value.remove_prefix(1);
  if (value.empty()) return;
  // The first of repeated fields is the one that counts.
  request.headers.emplace(text::ascii_lower(std::string(line.substr(0, colon))), decode_url(std::string(value), false));
}

// Counts the head's bytes and lines as they are read: past either bound the request is refused
// whatever it holds, so an endless head is never kept.
class SectionBound {
 public:
  // False once the bounds are exceeded. `line` is one whole line or what came of it.
  bool count(const std::string& line, bool ends_section) {
    bytes_ += line.size();
    if (bytes_ > MAX_HEADER_SECTION_BYTES) return false;
    if (!ends_section && line.ends_with('\n') && ++lines_ > MAX_HEADER_SECTION_LINES) return false;
    return true;
  }
  // How much more of the section may be read before the bound is exceeded, plus the byte that
  // exceeds it.
  size_t room() const { return MAX_HEADER_SECTION_BYTES - bytes_ + 1; }

 private:
  size_t bytes_ = 0;
  size_t lines_ = 0;
};

enum class Fields { complete, broken, too_large };

// The field lines up to the blank line; `keep` false reads them only to pass them.
Fields read_fields(ByteSource& source, SectionBound& bound, HttpRequest* keep) {
  for (;;) {
    std::string line;
    if (!source.read_line(line, bound.room())) return Fields::broken;
    const bool blank = line == "\r\n";
    if (!bound.count(line, blank)) return Fields::too_large;
    if (blank) return Fields::complete;
    if (!line.ends_with("\r\n")) continue;  // a line ended by LF alone (or cut off) is skipped
    if (line.size() > MAX_FIELD_LINE_BYTES) return Fields::broken;
    if (keep) parse_field(std::string_view(line).substr(0, line.size() - 2), *keep);
  }
}

}  // namespace

std::string decode_url(const std::string& text, bool plus_is_space) {
  std::string result;
  result.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 1 < text.size()) {
      if (text[i + 1] == 'u') {
        const int code = hex_at(text, i + 2, 4);
        if (code >= 0) {
          append_utf8(result, code);
          i += 5;
          continue;
        }
      } else {
        const int code = hex_at(text, i + 1, 2);
        if (code >= 0) {
          result += static_cast<char>(code);
          i += 2;
          continue;
        }
      }
      result += text[i];
    } else if (plus_is_space && text[i] == '+') {
      result += ' ';
    } else {
      result += text[i];
    }
  }
  return result;
}

void parse_query(const std::string& text, std::multimap<std::string, std::string>& query) {
  std::set<std::string_view> seen;
  for (const std::string_view member : split(text, '&')) {
    if (!seen.insert(member).second) continue;
    std::string key;
    std::string value;
    for (const std::string_view part : split(member, '=')) {
      if (key.empty()) {
        key = part;
      } else {
        value = part;
      }
    }
    if (!key.empty()) query.emplace(decode_url(key, true), decode_url(value, true));
  }
}

RequestHead read_request_head(ByteSource& source) {
  RequestHead head;
  SectionBound bound;
  std::string line;
  if (!source.read_line(line, bound.room())) return head;
  if (!bound.count(line, false)) {
    head.outcome = RequestHead::Outcome::too_large;
    return head;
  }
  if (line.size() > MAX_REQUEST_LINE_BYTES) {
    const Fields rest = read_fields(source, bound, nullptr);
    head.outcome = rest == Fields::too_large ? RequestHead::Outcome::too_large : RequestHead::Outcome::uri_too_long;
    return head;
  }
  // Only the request line is taken: what follows a bad one is read as the next request.
  if (!parse_request_line(line, head.request, head.version)) {
    head.outcome = RequestHead::Outcome::bad_request;
    return head;
  }
  switch (read_fields(source, bound, &head.request)) {
    case Fields::complete: head.outcome = RequestHead::Outcome::complete; break;
    case Fields::broken: head.outcome = RequestHead::Outcome::bad_request; break;
    case Fields::too_large: head.outcome = RequestHead::Outcome::too_large; break;
  }
  return head;
}
