/*
 * Builds the text of an HTTP/1.1 reply: the status line with its header fields, and the pieces of
 * a chunked body. Fields are put in their sorted place as they are added, so writing the head is a
 * plain walk over the list. Names and values are written out exactly as stored, which is why line
 * breaks are turned away on adding and not on writing. Lookups ignore letter case but leave the
 * stored spelling alone.
 */
#include "http/reply_head.h"

#include <algorithm>
#include <cstdio>

#include "base/text.h"

const char* status_text(int status) {
  switch (status) {
    case 100: return "Continue";
    case 101: return "Switching Protocol";
    case 102: return "Processing";
    case 103: return "Early Hints";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 203: return "Non-Authoritative Information";
    case 204: return "No Content";
    case 205: return "Reset Content";
    case 206: return "Partial Content";
    case 207: return "Multi-Status";
    case 208: return "Already Reported";
    case 226: return "IM Used";
    case 300: return "Multiple Choice";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 305: return "Use Proxy";
    case 306: return "unused";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 407: return "Proxy Authentication Required";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Payload Too Large";
    case 414: return "URI Too Long";
    case 415: return "Unsupported Media Type";
    case 416: return "Range Not Satisfiable";
    case 417: return "Expectation Failed";
    case 418: return "I'm a teapot";
    case 421: return "Misdirected Request";
    case 422: return "Unprocessable Entity";
    case 423: return "Locked";
    case 424: return "Failed Dependency";
    case 425: return "Too Early";
    case 426: return "Upgrade Required";
    case 428: return "Precondition Required";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 451: return "Unavailable For Legal Reasons";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    case 506: return "Variant Also Negotiates";
    case 507: return "Insufficient Storage";
    case 508: return "Loop Detected";
    case 510: return "Not Extended";
    case 511: return "Network Authentication Required";
    // 500 gets its text here, and so does any number not listed: 299 would go out as "299 Internal
    // Server Error", since the number itself is written unchanged.
    default: return "Internal Server Error";
  }
}

namespace {

bool same_name(const std::string& a, const std::string& b) { return text::ascii_lower(a) == text::ascii_lower(b); }

}  // namespace

void ReplyFields::add(const std::string& name, const std::string& value) {
  // Either character alone is enough to match; the pair is not required.
  const auto breaks_line = [](const std::string& s) { return s.find_first_of("\r\n") != std::string::npos; };
  // The caller is not told that the field was dropped; has() shows it afterwards, unless the name
  // was there before.
  if (breaks_line(name) || breaks_line(value)) return;
  const std::string key = text::ascii_lower(name);
  // The comparison is strictly greater, so the search passes fields of an equal name and a
  // repeated one lands behind them. With Accept, Set-Cookie and Vary stored, a second "set-cookie"
  // stops at Vary and goes in just before it.
  const auto after = std::find_if(fields_.begin(), fields_.end(),
                                  [&key](const auto& field) { return text::ascii_lower(field.first) > key; });
  // When no name is greater, `after` is end() and the field is appended. Inserting may move the
  // vector's storage, so don't hold references taken from all() across an add.
  fields_.insert(after, {name, value});
}

void ReplyFields::remove(const std::string& name) {
  // Takes out every field of that name, not just the first, and keeps the order of the rest; an
  // absent name changes nothing.
  std::erase_if(fields_, [&name](const auto& field) { return same_name(field.first, name); });
}

bool ReplyFields::has(const std::string& name) const {
  return std::any_of(fields_.begin(), fields_.end(), [&name](const auto& field) { return same_name(field.first, name); });
}

std::string ReplyFields::value(const std::string& name) const {
  for (const auto& [field, value] : fields_) {
    if (same_name(field, name)) return value;
  }
  // A field stored with an empty value reads the same as an absent one; has() tells them apart.
  return "";
}

std::string reply_head(int status, const ReplyFields& fields) {
  std::string head = "HTTP/1.1 " + std::to_string(status) + " " + status_text(status) + "\r\n";
  for (const auto& [name, value] : fields.all()) head += name + ": " + value + "\r\n";
  // This blank line ends the head, even when there are no fields.
  head += "\r\n";
  return head;
}

std::string chunk(std::string_view piece) {
  char size[32];
  // The size line is bare hexadecimal: a piece of 26 bytes starts with "1a\r\n". A 64-bit size
  // needs at most 16 digits, so the buffer has room to spare.
  std::snprintf(size, sizeof size, "%zx\r\n", piece.size());
  std::string text = size;
  // Appended by length, so NUL bytes in the piece survive. An empty piece would come out equal to
  // LAST_CHUNK and end the body early, so callers should pass only pieces with content.
  text.append(piece);
  text += "\r\n";
  return text;
}
