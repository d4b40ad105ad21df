#include "http/exchange.h"

#include <optional>
#include <utility>

#include "base/log.h"
#include "base/memory.h"
#include "http/byte_range.h"
#include "http/content_coding.h"
#include "http/frame.h"
#include "http/message_body.h"
#include "http/reply_head.h"
#include "http/request_head.h"

namespace {

constexpr logging::Logger LOG{"app"};

// A reply as it will be written: status, fields in their order, and the body or its stream.
struct WireReply {
  int status = 200;
  ReplyFields fields;
  std::string body;
  ReplyStream stream;
};

// Only a status: the answer to a request that could not be read.
WireReply bare(int status) {
  WireReply wire;
  wire.status = status;
  return wire;
}

WireReply from_reply(HttpReply reply) {
  WireReply wire;
  wire.status = reply.status;
  for (const auto& [name, value] : reply.headers) wire.fields.add(name, value);
  if (reply.stream) {
    wire.fields.add("Content-Type", reply.content_type);
    wire.stream = std::move(reply.stream);
  } else {
    wire.fields.remove("Content-Type");
    wire.fields.add("Content-Type", reply.content_type);
    wire.body = std::move(reply.body);
  }
  return wire;
}

// Writes the stream's pieces as chunks. False when the client went away or the stream failed; the
// reply then ends without its last chunk, so the client sees it cut off.
bool write_stream(const ReplyStream& stream, const ReplyOutput& out) {
  bool open = true;
  try {
    stream([&out, &open](std::string_view piece) {
      if (open && !piece.empty()) open = out(chunk(piece));
      return open;
    });
  } catch (...) {
    LOG.error("流式回复中断", logging::current_exception_trace());
    return false;
  }
  return open && out(LAST_CHUNK);
}

// `framed`: the reply of a request that was read and answered (not of one that could not be
// read): it carries its length, or is chunked, and is compressed where the client accepts it.
bool write_reply(WireReply wire, const HttpRequest& request, const ExchangeContext& context, bool framed,
                 const ReplyOutput& out, const std::vector<ByteRange>& ranges = {}) {
  ReplyFields& fields = wire.fields;
  if (context.last || request.header("connection") == "close") {
    fields.add("Connection", "close");
  } else {
    fields.add("Keep-Alive", "timeout=" + std::to_string(context.keep_alive_timeout_seconds) +
                                 ", max=" + std::to_string(context.keep_alive_max_count));
  }
  if (!fields.has("Content-Type") && (!wire.body.empty() || wire.stream)) fields.add("Content-Type", "text/plain");
  if (!fields.has("Content-Length") && wire.body.empty() && !wire.stream) fields.add("Content-Length", "0");
  const bool head_only = request.method == "HEAD";
  if (!fields.has("Accept-Ranges") && head_only) fields.add("Accept-Ranges", "bytes");
  if (framed && wire.stream) {
    fields.add("Transfer-Encoding", "chunked");
  } else if (framed && !wire.body.empty()) {
    // One range names a part of the body; several are not served as parts (the whole body goes).
    if (ranges.size() == 1) {
      const auto [offset, length] = range_span(ranges.front(), wire.body.size());
      fields.add("Content-Range", content_range(offset, length, wire.body.size()));
      if (offset < wire.body.size()) {
        wire.body = wire.body.substr(offset, length);
      } else {
        wire.body.clear();
        wire.status = 416;
      }
    }
    const ContentCoding coding = choose_coding(request.header("accept-encoding"), fields.value("Content-Type"));
    if (coding != ContentCoding::identity) {
      if (std::optional<std::string> compressed = compress(wire.body, coding)) {
        wire.body = std::move(*compressed);
        fields.add("Content-Encoding", coding_name(coding));
      }
    }
    fields.add("Content-Length", std::to_string(wire.body.size()));
  }

  const std::string head = reply_head(wire.status, fields);
  if (head_only) return out(head);
  if (wire.stream) return out(head) && write_stream(wire.stream, out);
  return out(head + wire.body);
}

// The answers that need no body: the frame's checks, then a declared length over the bound.
std::optional<WireReply> refuse_before_body(const HttpRequest& request, const ExchangeContext& context) {
  if (std::optional<HttpReply> reply = check_before_body(request, context.session_secret)) {
    return from_reply(std::move(*reply));
  }
  if (declared_length(request) > MAX_BODY_BYTES) return bare(413);
  return std::nullopt;
}

// An unread body would be taken for the next request on this connection.
AfterExchange close_over_unread_body(WireReply& wire) {
  wire.fields.add("Connection", "close");
  return AfterExchange::drain_and_close;
}

bool reads_body(const std::string& method) {
  return method == "POST" || method == "PUT" || method == "PATCH" || method == "DELETE";
}

// Once a large body, its copies and what was parsed from it are gone, their memory goes back to
// the system: before the reply leaves, and in any case when the exchange ends (declared before
// the request, which holds the body, so that it runs after it is destroyed).
struct ReleaseAfterLargeBody {
  size_t body_bytes = 0;
  void now() {
    if (body_bytes >= memory::LARGE_BODY_BYTES) memory::release_free_memory();
    body_bytes = 0;
  }
  ~ReleaseAfterLargeBody() { now(); }
};

}  // namespace

std::string closing_reply(int status, const std::string& content_type, const std::string& body) {
  return "HTTP/1.1 " + std::to_string(status) + " " + status_text(status) + "\r\nContent-Type: " + content_type +
         "\r\nContent-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

AfterExchange serve_exchange(ByteSource& in, const ReplyOutput& out, const ExchangeContext& context) {
  ReleaseAfterLargeBody release;
  RequestHead head = read_request_head(in);
  HttpRequest& request = head.request;
  switch (head.outcome) {
    case RequestHead::Outcome::closed: return AfterExchange::close;
    case RequestHead::Outcome::too_large: {
      out(closing_reply(431, "text/plain; charset=utf-8", "431 Request Header Fields Too Large"));
      return AfterExchange::drain_and_close;
    }
    // What follows a request that could not be read is read as the next request.
    case RequestHead::Outcome::bad_request:
      return write_reply(bare(400), request, context, false, out) ? AfterExchange::keep_open : AfterExchange::close;
    case RequestHead::Outcome::uri_too_long:
      return write_reply(bare(414), request, context, false, out) ? AfterExchange::keep_open : AfterExchange::close;
    case RequestHead::Outcome::complete: break;
  }
  request.local_port = context.local_port;
  const std::string connection = request.header("connection");
  const bool client_closes = connection == "close" || (head.version == "HTTP/1.0" && connection != "Keep-Alive");
  const auto after = [client_closes](bool written) {
    return written && !client_closes ? AfterExchange::keep_open : AfterExchange::close;
  };

  std::vector<ByteRange> ranges;
  if (request.headers.contains("range") && !parse_ranges(request.header("range"), ranges)) {
    return after(write_reply(bare(416), request, context, false, out));
  }

  // Refusals are answered before the body is read: before the client is invited to send it with
  // "100 Continue", and again for clients that send it unasked.
  std::optional<WireReply> refusal = refuse_before_body(request, context);
  if (request.header("expect") == "100-continue") {
    if (refusal) {
      const AfterExchange next = declares_body(request) ? close_over_unread_body(*refusal) : AfterExchange::keep_open;
      if (!write_reply(std::move(*refusal), request, context, false, out)) return AfterExchange::close;
      return next == AfterExchange::keep_open ? after(true) : next;
    }
    if (!out("HTTP/1.1 100 Continue\r\n\r\n")) return AfterExchange::close;
  }
  if (refusal) {
    const AfterExchange next = declares_body(request) ? close_over_unread_body(*refusal) : AfterExchange::keep_open;
    const bool written = write_reply(std::move(*refusal), request, context, true, out, ranges);
    return next == AfterExchange::keep_open ? after(written) : next;
  }

  // GET, HEAD and OPTIONS are answered without their body (it is read as the next request), and
  // CONNECT, TRACE and PRI are not served.
  if (!declares_body(request) || request.method == "GET" || request.method == "HEAD" || request.method == "OPTIONS") {
    return after(write_reply(from_reply(dispatch_request(context.routes, request)), request, context, true, out, ranges));
  }
  if (!reads_body(request.method)) return after(write_reply(bare(400), request, context, false, out));

  BodyRead body = read_body(in, request);
  release.body_bytes = body.body.size();
  if (!body.complete) {
    WireReply refused = bare(body.too_long ? 413 : 400);
    close_over_unread_body(refused);
    write_reply(std::move(refused), request, context, true, out, ranges);
    return AfterExchange::drain_and_close;
  }
  request.body = std::move(body.body);
  WireReply reply = from_reply(dispatch_request(context.routes, request));
  std::string().swap(request.body);
  release.now();
  return after(write_reply(std::move(reply), request, context, true, out, ranges));
}
