// A request body by its framing, and its bound.
#include "http/message_body.h"

#include <gtest/gtest.h>

namespace {

HttpRequest head_with(std::map<std::string, std::string> headers) {
  HttpRequest request;
  request.headers = std::move(headers);
  return request;
}

}  // namespace

// Each row is read from a fresh source, and what remains in it is checked as well as the result:
// those bytes would be taken for the next request if a reader stopped at the wrong place.
TEST(MessageBody, FramingsAndTheirFailures) {
  struct Case {
    std::string label;
    std::map<std::string, std::string> headers;
    std::string input;
    bool complete;
    bool too_long;
    std::string body;
    std::string rest;
  };
  // In "chunks over the bound" the first 6 bytes leave room for 4, so the second chunk is refused
  // once its size line is consumed, and the rest starts at its data. In the trailer row, "X: 1" is
  // consumed where the empty line was due, leaving only the final line end.
  const Case cases[] = {
      {"length", {{"content-length", "3"}}, "abcNEXT", true, false, "abc", "NEXT"},
      {"length not a number reads nothing", {{"content-length", "x"}}, "abc", true, false, "", "abc"},
      {"length cut off", {{"content-length", "5"}}, "abc", false, false, "abc", ""},
      {"length over the bound is not read", {{"content-length", "11"}}, "0123456789a", false, true, "", "0123456789a"},
      {"chunks", {{"transfer-encoding", "Chunked"}}, "3;ext=1\r\nabc\r\n2\r\nde\r\n0\r\n\r\nNEXT", true, false, "abcde",
       "NEXT"},
      {"chunk size not hex", {{"transfer-encoding", "chunked"}}, "zz\r\nab\r\n0\r\n\r\n", false, false, "", "ab\r\n0\r\n\r\n"},
      {"chunk without its CR LF", {{"transfer-encoding", "chunked"}}, "2\r\nabX\r\n0\r\n\r\n", false, false, "ab", "0\r\n\r\n"},
      {"trailer fields are not taken", {{"transfer-encoding", "chunked"}}, "0\r\nX: 1\r\n\r\n", false, false, "", "\r\n"},
      {"chunks over the bound", {{"transfer-encoding", "chunked"}}, "6\r\nabcdef\r\n6\r\nghijkl\r\n0\r\n\r\n", false, true,
       "abcdef", "ghijkl\r\n0\r\n\r\n"},
      {"another coding: up to the end", {{"transfer-encoding", "gzip"}}, "raw bytes", true, false, "raw bytes", ""},
      {"another coding over the bound", {{"transfer-encoding", "gzip"}}, std::string(20, 'a'), false, true, "", ""},
  };
  for (const Case& c : cases) {
    TextSource source(c.input);
    // A limit of 10 lets short texts cross the bound; the default would need megabytes.
    const BodyRead read = read_body(source, head_with(c.headers), 10);
    EXPECT_EQ(read.complete, c.complete) << c.label;
    EXPECT_EQ(read.too_long, c.too_long) << c.label;
    EXPECT_EQ(read.body, c.body) << c.label;
    // For the 20 bytes of "another coding over the bound" nothing is left, since that reader
    // learns the size only after taking them.
    EXPECT_EQ(source.rest(), c.rest) << c.label;
  }
}
