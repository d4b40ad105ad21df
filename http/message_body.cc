/*
 * Turns the bytes that follow a request head into a BodyRead. The head selects one of three
 * readers, which append to the same result and return whether the framing ended properly; that
 * return value becomes `complete`. A reader sets `too_long` only when the limit stops it, so a
 * failure without it means broken or cut-off input.
 */
#include "http/message_body.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include "base/text.h"

namespace {

// Exactly `length` bytes appended to `body`, within `limit`.
bool read_length(ByteSource& source, unsigned long long length, size_t limit, BodyRead& result) {
  // Subtracting can't wrap, as the body never exceeds the limit, while adding a huge length to the
  // size could.
  if (length > limit - result.body.size()) {
    result.too_long = true;
    return false;
  }
  char buffer[16384];
  while (length > 0) {
    // Never asks for more than is left, so bytes after the body stay in the source.
    const std::ptrdiff_t n = source.read(buffer, static_cast<size_t>(std::min<unsigned long long>(length, sizeof buffer)));
    if (n <= 0) return false;
    result.body.append(buffer, static_cast<size_t>(n));
    length -= static_cast<unsigned long long>(n);
  }
  return true;
}

bool read_to_end(ByteSource& source, size_t limit, BodyRead& result) {
  char buffer[16384];
  for (;;) {
    const std::ptrdiff_t n = source.read(buffer, sizeof buffer);
    // Here the end of input completes the body, whereas in read_length it cuts it short.
    if (n == 0) return true;
    if (n < 0) return false;
    if (static_cast<size_t>(n) > limit - result.body.size()) {
      result.too_long = true;
      return false;
    }
    result.body.append(buffer, static_cast<size_t>(n));
  }
}

// A chunk's size line: hex digits, anything after them (an extension) ignored.
bool chunk_size(const std::string& line, unsigned long long& size) {
  const char* start = line.c_str();
  char* end = nullptr;
  // strtoull sets errno on overflow but never clears it, so an old error would reject a good size.
  errno = 0;
  size = std::strtoull(start, &end, 16);
  return end != start && errno == 0;
}

// Chunks up to the last one, which is followed by an empty line: trailer fields are not taken.
bool read_chunks(ByteSource& source, size_t limit, BodyRead& result) {
  constexpr size_t LINE_LIMIT = 4096;
  for (;;) {
    std::string line;
    unsigned long long size = 0;
    if (!source.read_line(line, LINE_LIMIT) || !chunk_size(line, size)) return false;
    if (size == 0) break;
    if (!read_length(source, size, limit, result)) return false;
    std::string end;
    // Data longer than its stated size shows up here: after size 2, "abX" leaves "X" before the
    // line end.
    if (!source.read_line(end, LINE_LIMIT) || end != "\r\n") return false;
  }
  std::string last;
  return source.read_line(last, LINE_LIMIT) && last == "\r\n";
}

}  // namespace

bool declares_body(const HttpRequest& head) {
  return head.headers.contains("content-length") || head.headers.contains("transfer-encoding");
}

unsigned long long declared_length(const HttpRequest& head) {
  // A number too large for the type becomes its maximum, which read_length then refuses as too
  // long.
  return std::strtoull(head.header("content-length").c_str(), nullptr, 10);
}

BodyRead read_body(ByteSource& source, const HttpRequest& head, size_t limit) {
  BodyRead result;
  if (text::ascii_lower(head.header("transfer-encoding")) == "chunked") {
    result.complete = read_chunks(source, limit, result);
  } else if (!head.headers.contains("content-length")) {
    // A head with neither field also lands here and would wait for the connection's end;
    // declares_body tells that case apart.
    result.complete = read_to_end(source, limit, result);
  } else {
    result.complete = read_length(source, declared_length(head), limit, result);
  }
  return result;
}
