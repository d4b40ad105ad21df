// One request from head to reply, on texts: the replies as they go on the wire, byte for byte,
// and what becomes of the connection after each.
#include "http/exchange.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <stdexcept>

#include "base/log.h"
#include "http/brotli_encoding.h"
#include "http/session_secret.h"
#include "http/request_body.h"

namespace {

// Must agree with the port written in HOST_AND_COOKIE: run() hands it over as local_port, and the
// host check compares the whole text, port included, so changing one alone turns the expected 200s
// into 403.
constexpr int PORT = 8123;
const std::string SECRET = "s3cr3t-s3cr3t-s3cr3t-s3cr3t-s3cr3t-s3cr3t-s";
// What a request needs to pass the checks made before its body: our own address with its port, and
// the secret as the session cookie.
const std::string HOST_AND_COOKIE = "Host: 127.0.0.1:8123\r\nCookie: tessary_session=" + SECRET + "\r\n";
const std::string KEEP_ALIVE = "Keep-Alive: timeout=5, max=5\r\n";

// `unread` is what the source still holds once the exchange returns, so it shows where the
// exchange stopped reading.
struct Result {
  std::string reply;
  AfterExchange after;
  std::string unread;
};

class Exchange : public ::testing::Test {
 protected:
  Exchange() {
    routes.add("GET", "/json", "json", [](const HttpRequest&) { return HttpReply::json(Json{{"a", 1}}); });
    routes.add("POST", "/echo", "echo", [](const HttpRequest& request) { return HttpReply::json(read_json_body(request)); });
    routes.add("GET", "/stream", "stream", [](const HttpRequest&) {
      return HttpReply::streamed("application/x-ndjson", [](const ReplyWriter& write) {
        write("{\"n\":1}\n");
        write("");  // nothing to send: no empty chunk, which would end the body
        write("{\"n\":2}\n");
      });
    });
    // One piece goes out before the exception, so the head is already sent and the failure can no
    // longer become a 500.
    routes.add("GET", "/broken-stream", "broken", [](const HttpRequest&) {
      return HttpReply::streamed("application/x-ndjson", [](const ReplyWriter& write) {
        write("{\"n\":1}\n");
        throw std::runtime_error("lost");
      });
    });
    routes.add("GET", "/page", "page", [](const HttpRequest&) {
      HttpReply reply = HttpReply::html(std::string(400, 'p'));
      // X-Broken holds a line break in its value: written as it is, it would start a header line
      // of its own. The expected page reply has neither the field nor the text after the break.
      reply.headers = {{"X-Frame-Options", "DENY"}, {"Content-Security-Policy", "default-src 'self'"},
                       {"X-Broken", "a\r\nInjected: 1"}};
      return reply;
    });
  }

  // Serves one request from `text` and keeps everything written. The output always answers true,
  // so a client that goes away is not played here; AfterExchange::close then comes from the
  // request's own head, from an empty input or from a stream that failed.
  Result run(const std::string& text, bool last = false) {
    TextSource in(text);
    Result result;
    ExchangeContext context{routes, SECRET};
    context.local_port = PORT;
    context.last = last;
    result.after = serve_exchange(in, [&result](std::string_view bytes) { result.reply.append(bytes); return true; },
                                  context);
    result.unread = in.rest();
    return result;
  }

  RouteTable routes;
};

// Unpacks one gzip text of at most 64 KiB. Data that doesn't end within that room, or is not gzip,
// comes back as "not gzip", which differs from the expected page, so the comparison in the test
// fails and shows it.
std::string gunzip(const std::string& data) {
  z_stream stream{};
  // 31 is zlib's largest window, 15, plus 16 for a gzip header and trailer alone; a bare zlib
  // stream is rejected.
  inflateInit2(&stream, 31);
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  stream.avail_in = static_cast<uInt>(data.size());
  std::string out(65536, '\0');
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  // Z_FINISH asks for the whole stream in one call, so Z_STREAM_END is the one result that means
  // all of it was unpacked.
  const int result = inflate(&stream, Z_FINISH);
  out.resize(stream.total_out);
  inflateEnd(&stream);
  return result == Z_STREAM_END ? out : "not gzip";
}

}  // namespace

// Each row is compared as a whole text, so the order of the fields counts: sorted by name,
// whatever order write_reply adds them in. The 431 is the exception, since closing_reply writes
// its lines by hand with Connection last.
TEST_F(Exchange, RepliesOnTheWire) {
  struct Case {
    std::string label;
    std::string request;
    std::string reply;
    AfterExchange after;
  };
  const std::string json_head = "Content-Length: 7\r\nContent-Type: application/json\r\n";
  // The lengths follow from the bodies. Range 0-3 of the 7 bytes gives offset 0 and length 4, the
  // text {"a". Each stream line is 7 characters and a line feed, so its chunk is announced as 8.
  // The 403 text counts UTF-8 bytes: 12 of ASCII and six Chinese characters of 3 each make 30.
  // With Expect that same refusal is written unframed, so it has no Content-Length and the closing
  // connection ends it.
  const Case cases[] = {
      {"kept alive", "GET /json HTTP/1.1\r\n" + HOST_AND_COOKIE + "\r\n",
       "HTTP/1.1 200 OK\r\n" + json_head + KEEP_ALIVE + "\r\n{\"a\":1}", AfterExchange::keep_open},
      {"the client closes", "GET /json HTTP/1.1\r\n" + HOST_AND_COOKIE + "Connection: close\r\n\r\n",
       "HTTP/1.1 200 OK\r\nConnection: close\r\n" + json_head + "\r\n{\"a\":1}", AfterExchange::close},
      {"only the exact word closes", "GET /json HTTP/1.1\r\n" + HOST_AND_COOKIE + "Connection: Close\r\n\r\n",
       "HTTP/1.1 200 OK\r\n" + json_head + KEEP_ALIVE + "\r\n{\"a\":1}", AfterExchange::keep_open},
      {"HTTP/1.0 closes unless asked", "GET /json HTTP/1.0\r\n" + HOST_AND_COOKIE + "\r\n",
       "HTTP/1.1 200 OK\r\n" + json_head + KEEP_ALIVE + "\r\n{\"a\":1}", AfterExchange::close},
      {"HEAD: the fields without the body", "HEAD /json HTTP/1.1\r\n" + HOST_AND_COOKIE + "\r\n",
       "HTTP/1.1 200 OK\r\nAccept-Ranges: bytes\r\n" + json_head + KEEP_ALIVE + "\r\n", AfterExchange::keep_open},
      {"fields ordered by name, a field breaking its line left out",
       "GET /page HTTP/1.1\r\n" + HOST_AND_COOKIE + "\r\n",
       "HTTP/1.1 200 OK\r\nContent-Length: 400\r\nContent-Security-Policy: default-src 'self'\r\n"
       "Content-Type: text/html; charset=utf-8\r\n" + KEEP_ALIVE + "X-Frame-Options: DENY\r\n\r\n" + std::string(400, 'p'),
       AfterExchange::keep_open},
      {"streamed in chunks", "GET /stream HTTP/1.1\r\n" + HOST_AND_COOKIE + "\r\n",
       "HTTP/1.1 200 OK\r\nContent-Type: application/x-ndjson\r\n" + KEEP_ALIVE +
           "Transfer-Encoding: chunked\r\n\r\n8\r\n{\"n\":1}\n\r\n8\r\n{\"n\":2}\n\r\n0\r\n\r\n",
       AfterExchange::keep_open},
      {"not found", "GET /none HTTP/1.1\r\n" + HOST_AND_COOKIE + "\r\n",
       "HTTP/1.1 404 Not Found\r\nContent-Length: 13\r\nContent-Type: text/plain; charset=utf-8\r\n" + KEEP_ALIVE +
           "\r\n404 Not Found",
       AfterExchange::keep_open},
      {"one range", "GET /json HTTP/1.1\r\n" + HOST_AND_COOKIE + "Range: bytes=0-3\r\n\r\n",
       "HTTP/1.1 200 OK\r\nContent-Length: 4\r\nContent-Range: bytes 0-3/7\r\nContent-Type: application/json\r\n" +
           KEEP_ALIVE + "\r\n{\"a\"",
       AfterExchange::keep_open},
      {"a malformed range", "GET /json HTTP/1.1\r\n" + HOST_AND_COOKIE + "Range: bytes=3-1\r\n\r\n",
       "HTTP/1.1 416 Range Not Satisfiable\r\nContent-Length: 0\r\n" + KEEP_ALIVE + "\r\n", AfterExchange::keep_open},
      {"a body over the bound is refused unread",
       "POST /echo HTTP/1.1\r\n" + HOST_AND_COOKIE + "Content-Type: application/json\r\nContent-Length: 16777217\r\n\r\n",
       "HTTP/1.1 413 Payload Too Large\r\nConnection: close\r\nContent-Length: 0\r\n" + KEEP_ALIVE + "\r\n",
       AfterExchange::drain_and_close},
      {"a refusal before the body, which stays unread",
       "POST /echo HTTP/1.1\r\nHost: 127.0.0.1:8123\r\nContent-Type: application/json\r\nContent-Length: 2\r\n\r\n{}",
       "HTTP/1.1 403 Forbidden\r\nConnection: close\r\nContent-Length: 30\r\nContent-Type: application/json\r\n" +
           KEEP_ALIVE + "\r\n{\"error\":\"请求来源无效\"}",
       AfterExchange::drain_and_close},
      {"a refusal instead of 100 Continue",
       "POST /echo HTTP/1.1\r\nHost: 127.0.0.1:8123\r\nContent-Type: application/json\r\nContent-Length: 2\r\n"
       "Expect: 100-continue\r\n\r\n",
       "HTTP/1.1 403 Forbidden\r\nConnection: close\r\nContent-Type: application/json\r\n" + KEEP_ALIVE +
           "\r\n{\"error\":\"请求来源无效\"}",
       AfterExchange::drain_and_close},
      {"100 Continue, then the reply",
       "POST /echo HTTP/1.1\r\n" + HOST_AND_COOKIE +
           "Content-Type: application/json\r\nContent-Length: 7\r\nExpect: 100-continue\r\n\r\n{\"b\":2}",
       "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\n" + json_head + KEEP_ALIVE + "\r\n{\"b\":2}",
       AfterExchange::keep_open},
      {"a broken chunk", "POST /echo HTTP/1.1\r\n" + HOST_AND_COOKIE +
           "Content-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n{}\r\n0\r\n\r\n",
       "HTTP/1.1 400 Bad Request\r\nConnection: close\r\nContent-Length: 0\r\n" + KEEP_ALIVE + "\r\n",
       AfterExchange::drain_and_close},
      {"a bad request line", "GARBAGE\r\n\r\n",
       "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n" + KEEP_ALIVE + "\r\n", AfterExchange::keep_open},
      {"a request line over 8 KiB", "GET /" + std::string(9000, 'a') + " HTTP/1.1\r\n\r\n",
       "HTTP/1.1 414 URI Too Long\r\nContent-Length: 0\r\n" + KEEP_ALIVE + "\r\n", AfterExchange::keep_open},
      {"a head over its bounds",
       "GET /json HTTP/1.1\r\n" + std::string(200, '\n') + "\r\n",
       "HTTP/1.1 431 Request Header Fields Too Large\r\nContent-Type: text/plain; charset=utf-8\r\n"
       "Content-Length: 35\r\nConnection: close\r\n\r\n431 Request Header Fields Too Large",
       AfterExchange::drain_and_close},
      {"nothing sent", "", "", AfterExchange::close},
  };
  for (const Case& c : cases) {
    const Result result = run(c.request);
    EXPECT_EQ(result.reply, c.reply) << c.label;
    EXPECT_EQ(result.after, c.after) << c.label;
  }
}

// The request itself doesn't ask to close: Connection: close comes from context.last and takes the
// place of Keep-Alive. Only the reply is compared, since serve_exchange works out its return value
// without looking at `last`.
TEST_F(Exchange, TheConnectionsLastReplySaysSo) {
  const Result result = run("GET /json HTTP/1.1\r\n" + HOST_AND_COOKIE + "\r\n", /*last=*/true);
  EXPECT_EQ(result.reply, "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: 7\r\nContent-Type: application/json\r\n\r\n{\"a\":1}");
}

TEST_F(Exchange, WhatFollowsARequestStaysForTheNext) {
  const std::string next = "GET /json HTTP/1.1\r\n\r\n";
  // Each text ends exactly where its request ends: after the 2 declared bytes, after the empty
  // line that closes the last chunk, after the head, or after the bad line. One byte too many or
  // too few read would show in `unread`.
  const struct {
    std::string label;
    std::string request;
  } cases[] = {
      {"a body by length", "POST /echo HTTP/1.1\r\n" + HOST_AND_COOKIE +
                               "Content-Type: application/json\r\nContent-Length: 2\r\n\r\n{}"},
      {"a chunked body", "POST /echo HTTP/1.1\r\n" + HOST_AND_COOKIE +
                             "Content-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n2\r\n{}\r\n0\r\n\r\n"},
      {"GET with no body", "GET /json HTTP/1.1\r\n" + HOST_AND_COOKIE + "\r\n"},
      {"a bad request line: only that line is taken", "BAD\r\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(run(c.request + next).unread, next) << c.label;
  // A GET's body is not read: it is taken for the next request, as it always was.
  EXPECT_EQ(run("GET /json HTTP/1.1\r\n" + HOST_AND_COOKIE + "Content-Length: 2\r\n\r\n{}").unread, "{}");
}

TEST_F(Exchange, CompressedForClientsThatAcceptIt) {
  const std::string page = "GET /page HTTP/1.1\r\n" + HOST_AND_COOKIE + "Connection: close\r\n";
  const Result gzip = run(page + "Accept-Encoding: gzip\r\n\r\n");
  // ASSERT, because the steps below unpack the body and mean nothing if it was sent as it is.
  ASSERT_NE(gzip.reply.find("\r\nContent-Encoding: gzip\r\n"), std::string::npos) << gzip.reply;
  const std::string body = gzip.reply.substr(gzip.reply.find("\r\n\r\n") + 4);
  // The length must be that of the compressed bytes, not the page's 400, or the client would wait
  // for bytes that never come.
  EXPECT_NE(gzip.reply.find("\r\nContent-Length: " + std::to_string(body.size()) + "\r\n"), std::string::npos);
  EXPECT_EQ(gunzip(body), std::string(400, 'p'));

  // Brotli is preferred where the build has it; a build without it never offers it.
  const std::string preferred = brotli_encoding::available() ? "br" : "gzip";
  // br stands last in the header and is still expected, so the client's order does not decide.
  EXPECT_NE(run(page + "Accept-Encoding: gzip, deflate, br\r\n\r\n").reply.find("\r\nContent-Encoding: " + preferred + "\r\n"),
            std::string::npos);
  if (!brotli_encoding::available()) {
    EXPECT_EQ(run(page + "Accept-Encoding: br\r\n\r\n").reply.find("Content-Encoding"), std::string::npos);
  }
  // A streamed reply goes as it is.
  EXPECT_EQ(run("GET /stream HTTP/1.1\r\n" + HOST_AND_COOKIE + "Accept-Encoding: gzip\r\n\r\n").reply.find("Content-Encoding"),
            std::string::npos);
}

TEST_F(Exchange, AStreamThatFailsIsCutOffAndLogged) {
  logging::start_capture();
  const Result result = run("GET /broken-stream HTTP/1.1\r\n" + HOST_AND_COOKIE + "\r\n");
  // The match starts at the empty line after the head, so exactly one chunk follows it, and
  // neither the last chunk 0 nor any error text.
  EXPECT_TRUE(result.reply.ends_with("\r\n\r\n8\r\n{\"n\":1}\n\r\n")) << result.reply;
  // The client did not ask for this: write_stream's false makes the exchange close, since a reply
  // without its last chunk leaves no place where a next one could begin.
  EXPECT_EQ(result.after, AfterExchange::close);
  const std::string log = logging::captured();
  EXPECT_NE(log.find(" ERROR app: 流式回复中断\n"), std::string::npos) << log;
  EXPECT_NE(log.find("lost"), std::string::npos) << log;
}
