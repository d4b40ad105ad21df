// The request line and header fields of one request, read from a ByteSource, with their bounds.
// The rules are those the service has always answered by (a bad request line costs only that
// line; a field is ended by CR LF, a line ended by LF alone is skipped; field values are
// percent-decoded), so that every client sees the same answers.
#pragma once

#include <cstddef>
#include <map>
#include <string>

#include "http/byte_source.h"
#include "http/http_types.h"

// The request line and header fields together, and the number of their lines. A request that
// exceeds either is answered 431 and its connection closed.
inline constexpr size_t MAX_HEADER_SECTION_BYTES = 64 * 1024;
inline constexpr size_t MAX_HEADER_SECTION_LINES = 101;  // the request line and 100 fields
// A longer request line is answered 414, a longer field line 400.
inline constexpr size_t MAX_REQUEST_LINE_BYTES = 8192;
inline constexpr size_t MAX_FIELD_LINE_BYTES = 8192;

struct RequestHead {
  enum class Outcome {
    complete,        // `request` holds the method, path, query and fields
    closed,          // the client ended (or went silent) before sending a byte
    bad_request,     // 400
    uri_too_long,    // 414
    too_large,       // 431: the section's bounds; the connection ends
  };
  Outcome outcome = Outcome::closed;
  HttpRequest request;  // its body is read separately
  std::string version;  // "HTTP/1.0" or "HTTP/1.1"
};

RequestHead read_request_head(ByteSource& source);

// %XX (and %uXXXX, as UTF-8) decoded; '+' becomes a space only when asked (in a query).
std::string decode_url(const std::string& text, bool plus_is_space);
// "a=1&b=x+y" into its members, decoded; an exact repetition of a member is kept once.
void parse_query(const std::string& text, std::multimap<std::string, std::string>& query);
