/*
 * Decides whether an address may go to the system browser and returns the text to open. Both
 * checks pass the input through clean and split_url, compare the parts, then rebuild the address
 * from those same parts with join_url, so the text that was judged is the text returned. A refusal
 * is thrown as BridgeError.
 */
#include "desktop/external_url.h"

#include <optional>

namespace {

constexpr const char* kOnlyOfficialPage = "只能打开 Corvane 官方授权页面";
constexpr const char* kInvalidPage = "授权页面地址无效";
constexpr std::string_view kAuthorizePath = "/desktop-authorize.html";

struct UrlParts {
  std::string scheme;
  std::optional<std::string> authority;
  std::string path;
  std::optional<std::string> query;
  std::optional<std::string> fragment;
};

bool is_ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

bool is_scheme_char(char c) {
  return is_ascii_alpha(c) || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

// Browsers drop these before parsing, so an address with a hidden tab or line break in the host
// must be judged by what a browser would actually open.
std::string clean(std::string_view url) {
  // The cast below matters where char is signed: bytes from 0x80 up would be negative and be
  // skipped as if they were control characters.
  size_t start = 0;
  while (start < url.size() && static_cast<unsigned char>(url[start]) <= 0x20) ++start;
  std::string out;
  out.reserve(url.size() - start);
  for (char c : url.substr(start)) {
    if (c != '\t' && c != '\r' && c != '\n') out += c;
  }
  return out;
}

// Generic syntax split: scheme ":" ["//" authority] path ["?" query] ["#" fragment].
UrlParts split_url(std::string_view url) {
  UrlParts parts;
  const size_t colon = url.find(':');
  if (colon != std::string_view::npos && colon > 0 && is_ascii_alpha(url[0])) {
    bool valid = true;
    for (char c : url.substr(0, colon)) valid = valid && is_scheme_char(c);
    // With an invalid scheme the text stays in place and `scheme` stays empty, which both checks
    // refuse.
    if (valid) {
      for (char c : url.substr(0, colon)) {
        parts.scheme += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
      }
      url.remove_prefix(colon + 1);
    }
  }
  if (url.substr(0, 2) == "//") {
    url.remove_prefix(2);
    // "//h?x" gives the authority "h"; a slash isn't needed to end it.
    const size_t end = url.find_first_of("/?#");
    parts.authority = std::string(url.substr(0, end));
    url.remove_prefix(end == std::string_view::npos ? url.size() : end);
  }
  // The fragment is cut off before the query is sought, so in "#x?y" the question mark belongs to
  // the fragment.
  if (const size_t hash = url.find('#'); hash != std::string_view::npos) {
    parts.fragment = std::string(url.substr(hash + 1));
    url = url.substr(0, hash);
  }
  if (const size_t question = url.find('?'); question != std::string_view::npos) {
    parts.query = std::string(url.substr(question + 1));
    url = url.substr(0, question);
  }
  parts.path = std::string(url);
  return parts;
}

std::string join_url(const UrlParts& parts) {
  std::string out = parts.scheme + ":";
  if (parts.authority) out += "//" + *parts.authority;
  out += parts.path;
  if (parts.query) out += "?" + *parts.query;
  if (parts.fragment) out += "#" + *parts.fragment;
  return out;
}

}  // namespace

std::string check_authorize_url(std::string_view url, std::string_view website_host) {
  const UrlParts parts = split_url(clean(url));
  // The whole authority is compared, letter case included, so a user name or a port makes it
  // differ.
  if (parts.scheme != "https" || !parts.authority || *parts.authority != website_host) {
    throw BridgeError(kOnlyOfficialPage);
  }
  // The path is compared as written: "/a/../desktop-authorize.html" is refused, as dot segments
  // aren't resolved.
  if (parts.path != kAuthorizePath) throw BridgeError(kInvalidPage);
  return join_url(parts);
}

std::string check_download_url(std::string_view url, std::string_view website_host) {
  const UrlParts parts = split_url(clean(url));
  if (parts.scheme != "https" || !parts.authority || *parts.authority != website_host) {
    throw BridgeError("只能打开 Corvane 官网的下载页面");
  }
  return join_url(parts);
}
