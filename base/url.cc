/*
 * Takes addresses apart by scanning text, with no decoding and no lookup. split_url cuts the
 * scheme and then the authority off the front of one shrinking view, then the fragment and the
 * query off its end, so that what is left is the path. The other checks work on their own and
 * share no state, except that the IPv6 check hands a dotted tail to the IPv4 one.
 */
#include "base/url.h"

#include <algorithm>
#include <cctype>

#include "base/text.h"

namespace url {
namespace {

bool is_scheme_text(std::string_view s) {
  if (s.empty() || !std::isalpha(static_cast<unsigned char>(s.front()))) return false;
  return std::all_of(s.begin(), s.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
  });
}

}  // namespace

std::optional<UrlParts> split_url(std::string_view text) {
  UrlParts parts;
  std::string_view rest = text;
  if (const size_t colon = rest.find(':'); colon != std::string_view::npos && is_scheme_text(rest.substr(0, colon))) {
    parts.scheme = text::ascii_lower(rest.substr(0, colon));
    rest.remove_prefix(colon + 1);
  }
  if (rest.starts_with("//")) {
    rest.remove_prefix(2);
    const size_t end = rest.find_first_of("/?#");
    std::string_view authority = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end);
    parts.has_authority = true;
    // The last '@' ends the user information, so "a@b@host" gives userinfo "a@b" and host "host".
    if (const size_t at = authority.rfind('@'); at != std::string_view::npos) {
      parts.has_userinfo = true;
      parts.userinfo = authority.substr(0, at);
      authority.remove_prefix(at + 1);
    }
    const bool open = authority.find('[') != std::string_view::npos;
    const bool close = authority.find(']') != std::string_view::npos;
    if (open != close) return std::nullopt;
    std::string_view after_host = authority;
    if (open) {
      const size_t bracket = authority.find(']');
      parts.host = authority.substr(0, bracket + 1);
      after_host = authority.substr(bracket + 1);
      if (!after_host.empty() && after_host.front() != ':') return std::nullopt;
      if (!after_host.empty()) {
        parts.has_port = true;
        parts.port = after_host.substr(1);
      }
    } else if (const size_t colon = authority.rfind(':'); colon != std::string_view::npos) {
      parts.host = authority.substr(0, colon);
      // The port stays unchecked text; "host:" sets has_port with an empty port.
      parts.has_port = true;
      parts.port = authority.substr(colon + 1);
    } else {
      parts.host = authority;
    }
  }
  // The fragment goes first, since a '?' after '#' belongs to it: "/p#a?b" has fragment "a?b" and
  // no query.
  if (const size_t hash = rest.find('#'); hash != std::string_view::npos) {
    parts.fragment = rest.substr(hash + 1);
    rest = rest.substr(0, hash);
  }
  if (const size_t question = rest.find('?'); question != std::string_view::npos) {
    parts.query = rest.substr(question + 1);
    rest = rest.substr(0, question);
  }
  parts.path = rest;
  return parts;
}

bool is_loopback_host(std::string_view host) {
  const std::string lower = text::ascii_lower(host);
  return lower == "localhost" || lower == "127.0.0.1" || lower == "::1" || lower == "[::1]";
}

std::optional<std::string> repo_name_from_url(const std::optional<std::string>& url) {
  if (!url || url->empty()) return std::nullopt;
  // Slashes go before the suffix test, or "app.git/" would keep its ".git".
  std::string value = text::rtrim_char(*url, '/');
  if (value.ends_with(".git")) value.resize(value.size() - 4);
  // The host must be cut off here, because "git@host:app" has no slash for the search below to
  // find.
  if (value.find(':') != std::string::npos && value.find('@') != std::string::npos) {
    value = value.substr(value.find(':') + 1);
  }
  const size_t slash = value.rfind('/');
  std::string name = slash == std::string::npos ? value : value.substr(slash + 1);
  if (name.empty()) return std::nullopt;
  return name;
}

namespace {

// Four decimal parts of 0 to 255 without leading zeros, as inet_pton reads an IPv4 address.
bool is_dotted_ipv4(std::string_view text) {
  int parts = 0;
  size_t i = 0;
  while (true) {
    const size_t start = i;
    int value = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
      if (i > start && text[start] == '0') return false;
      value = value * 10 + (text[i] - '0');
      // Tested at each digit, so value never exceeds 2559 and a long run of digits can't overflow
      // it.
      if (value > 255) return false;
      ++i;
    }
    if (i == start) return false;
    ++parts;
    if (i == text.size()) return parts == 4;
    if (text[i] != '.' || parts == 4) return false;
    ++i;
  }
}

bool is_hex_digit(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }

}  // namespace

bool is_ipv6_address(std::string_view text) {
  if (text.empty()) return false;
  // A single colon may not open or close the address; "::" may.
  if (text.front() == ':' && !text.starts_with("::")) return false;
  // The loop below ends once the text is used up and would miss a trailing colon:
  // "1:2:3:4:5:6:7:8:" would count as eight groups.
  if (text.back() == ':' && !text.ends_with("::")) return false;
  int groups = 0;  // 16-bit groups written out
  bool compressed = false;
  size_t i = 0;
  if (text.starts_with("::")) {
    compressed = true;
    i = 2;
  }
  while (i < text.size()) {
    const size_t start = i;
    while (i < text.size() && is_hex_digit(text[i])) ++i;
    if (i < text.size() && text[i] == '.') {
      // The dotted form fills the last two groups and ends the address.
      if (!is_dotted_ipv4(text.substr(start))) return false;
      groups += 2;
      i = text.size();
      break;
    }
    const size_t digits = i - start;
    if (digits == 0 || digits > 4) return false;
    ++groups;
    if (groups > 8) return false;
    if (i == text.size()) break;
    if (text[i] != ':') return false;
    ++i;
    if (i < text.size() && text[i] == ':') {
      if (compressed) return false;
      compressed = true;
      ++i;
    }
  }
  return compressed ? groups < 8 : groups == 8;
}

}  // namespace url
