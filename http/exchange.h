// One request on a connection, from its head to the end of its reply: the frame's checks before
// any of the body is read, the body by its bound, the route's answer, and the reply as it goes on
// the wire (kept alive or closed, compressed when the client accepts it, streamed in chunks).
// Works on a ByteSource and an output function alone, so a test can run it on texts.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "http/byte_source.h"
#include "http/router.h"

// Sends all of `bytes`; false once the client is gone.
using ReplyOutput = std::function<bool(std::string_view bytes)>;

struct ExchangeContext {
  const RouteTable& routes;
  const std::string& session_secret;
  int local_port = 0;
  bool last = false;  // the connection's last request: the reply says so
  int keep_alive_timeout_seconds = 5;
  size_t keep_alive_max_count = 5;
};

enum class AfterExchange {
  keep_open,      // ready for the next request
  close,          // the client asked, or is gone
  drain_and_close  // part of the request was left unread: close without destroying the reply
};

AfterExchange serve_exchange(ByteSource& in, const ReplyOutput& out, const ExchangeContext& context);

// A whole reply that also ends its connection, for the answers given outside any request's
// exchange (a connection refused before it is read, a server too busy) and the 431.
std::string closing_reply(int status, const std::string& content_type, const std::string& body);
