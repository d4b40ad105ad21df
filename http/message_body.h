// A request's body as its head frames it: by Content-Length, in chunks, or (with neither but
// another transfer coding) up to the end of the connection; never more than a bound.
#pragma once

#include <cstddef>
#include <string>

#include "http/byte_source.h"
#include "http/http_types.h"

// The largest request body, declared by Content-Length or sent in chunks; a longer one is
// answered 413 and its connection closed.
inline constexpr size_t MAX_BODY_BYTES = 16 * 1024 * 1024;

// Whether the head says a body follows.
bool declares_body(const HttpRequest& head);

// The declared Content-Length as a number (digits after optional spaces, 0 without any).
unsigned long long declared_length(const HttpRequest& head);

struct BodyRead {
  std::string body;
  bool complete = false;
  bool too_long = false;  // answer 413; when not complete otherwise, 400
};

// Reads the body `head` declares from `source`, keeping at most `limit` bytes. When it is not
// read whole (too long, broken or cut off), the rest stays unread and the connection must end
// after the reply.
BodyRead read_body(ByteSource& source, const HttpRequest& head, size_t limit = MAX_BODY_BYTES);
