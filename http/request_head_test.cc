// Reading a request head: what is taken, what is refused and how much of the input each costs.
#include "http/request_head.h"

#include <gtest/gtest.h>

namespace {

// Reads one head from `text`; `rest`, when given, receives what the reader left unconsumed.
RequestHead read(const std::string& text, std::string* rest = nullptr) {
  TextSource source(text);
  RequestHead head = read_request_head(source);
  if (rest) *rest = source.rest();
  return head;
}

}  // namespace

TEST(RequestHead, RequestLineAndFields) {
  std::string rest;
  // The path is decoded after the target is split, so %2F becomes a slash inside it. The repeated
  // x=1 is kept once although the multimap could hold both, '+' turns into a space only in the
  // query, and "flag" without '=' gets an empty value.
  const RequestHead head = read(
      "GET /api/repo/a%2Fb/history?x=1&x=1&y=%E4%B8%AD+z&flag HTTP/1.1\r\n"
      "Host: 127.0.0.1:9\r\nX-Spaced: \t value \t\r\nhost: second\r\nNo-Colon\r\nEmpty:\r\n"
      "Skipped: bare LF\nX-Escaped: a%20b\r\n\r\nNEXT",
      &rest);
  ASSERT_EQ(head.outcome, RequestHead::Outcome::complete);
  EXPECT_EQ(head.request.method, "GET");
  EXPECT_EQ(head.version, "HTTP/1.1");
  EXPECT_EQ(head.request.path, "/api/repo/a/b/history");
  const std::multimap<std::string, std::string> query{{"x", "1"}, {"y", "中 z"}, {"flag", ""}};
  EXPECT_EQ(head.request.query, query);
  // The first Host wins over the later "host". The lines without a colon, without a value or ended
  // by LF alone leave no entry, and "a%20b" arrives decoded.
  const std::map<std::string, std::string> headers{{"host", "127.0.0.1:9"}, {"x-spaced", "value"}, {"x-escaped", "a b"}};
  EXPECT_EQ(head.request.headers, headers);
  EXPECT_EQ(rest, "NEXT");  // the body or the next request stays unread
}

TEST(RequestHead, RefusalsAndWhatTheyConsume) {
  const std::string fields = "Host: h\r\n\r\n";
  struct Case {
    std::string label;
    std::string text;
    RequestHead::Outcome outcome;
    std::string rest;
  };
  // `rest` shows the cost of each refusal: where it equals `fields`, reading stopped right after
  // the offending line. The long field line is 3 + 8190 + 2 = 8195 bytes, over the 8192 allowed,
  // and what follows it stays unread. The long request line is 5 + 8200 + 11 = 8216 bytes; there
  // the remaining fields are read and thrown away up to the blank line, which leaves only "N".
  const Case cases[] = {
      {"nothing sent", "", RequestHead::Outcome::closed, ""},
      {"a bad request line costs only that line", "GARBAGE\r\n" + fields, RequestHead::Outcome::bad_request, fields},
      {"unknown method", "FETCH / HTTP/1.1\r\n" + fields, RequestHead::Outcome::bad_request, fields},
      {"method in lower case", "get / HTTP/1.1\r\n" + fields, RequestHead::Outcome::bad_request, fields},
      {"another version", "GET / HTTP/2.0\r\n" + fields, RequestHead::Outcome::bad_request, fields},
      {"request line ended by LF alone", "GET / HTTP/1.1\n" + fields, RequestHead::Outcome::bad_request, fields},
      {"two question marks", "GET /a?b?c HTTP/1.1\r\n" + fields, RequestHead::Outcome::bad_request, fields},
      {"head cut off", "GET / HTTP/1.1\r\nHost: h\r\n", RequestHead::Outcome::bad_request, ""},
      {"field line over 8 KiB", "GET / HTTP/1.1\r\nX: " + std::string(8190, 'a') + "\r\n" + fields,
       RequestHead::Outcome::bad_request, fields},
      {"request line over 8 KiB: the head is passed", "GET /" + std::string(8200, 'a') + " HTTP/1.1\r\n" + fields + "N",
       RequestHead::Outcome::uri_too_long, "N"},
      {"HTTP/1.0", "GET / HTTP/1.0\r\n\r\n", RequestHead::Outcome::complete, ""},
      {"spaces around the parts", "GET  /  HTTP/1.1\r\n\r\n", RequestHead::Outcome::complete, ""},
  };
  for (const Case& c : cases) {
    std::string rest;
    EXPECT_EQ(read(c.text, &rest).outcome, c.outcome) << c.label;
    EXPECT_EQ(rest, c.rest) << c.label;
  }
}

TEST(RequestHead, SectionBoundsStopReadingAnEndlessHead) {
  const std::string start = "GET / HTTP/1.1\r\n";
  const auto fields = [](size_t count) {
    std::string text;
    for (size_t i = 0; i < count; ++i) text += "X-F: 1\r\n";
    return text;
  };
  // The request line and 100 fields make exactly the 101 lines allowed; the closing blank line is
  // not counted.
  EXPECT_EQ(read(start + fields(100) + "\r\n").outcome, RequestHead::Outcome::complete);
  EXPECT_EQ(read(start + fields(101) + "\r\n").outcome, RequestHead::Outcome::too_large);
  // Lines ended by LF alone are skipped as fields but still counted, so 200 of them pass the line
  // bound while using only 200 bytes.
  EXPECT_EQ(read(start + std::string(200, '\n') + "\r\n").outcome, RequestHead::Outcome::too_large);
  // A line without end is read no further than the bound allows.
  std::string rest;
  EXPECT_EQ(read(start + "X-Long: " + std::string(200000, 'a'), &rest).outcome, RequestHead::Outcome::too_large);
  // The input is 16 + 8 + 200000 bytes and at most 65537 of them may be taken, one past the bound,
  // so 134487 remain against the 134464 compared with here.
  EXPECT_GT(rest.size(), 200000 - MAX_HEADER_SECTION_BYTES);
}

TEST(RequestHead, UrlDecoding) {
  struct Case {
    std::string text;
    bool plus_is_space;
    std::string decoded;
  };
  // Incomplete or invalid escapes stay as written, while the lone surrogate %uD800 is consumed and
  // yields nothing. The %00 row builds its expected string by count, because a "\0" literal would
  // convert to an empty string.
  const Case cases[] = {
      {"a%2Fb%zz%4", false, "a/b%zz%4"}, {"a+b", false, "a+b"},        {"a+b", true, "a b"},
      {"%u4E2D%uD800x", false, "中x"},   {"%E4%B8%AD", false, "中"},    {"%00", false, std::string(1, '\0')},
  };
  for (const Case& c : cases) EXPECT_EQ(decode_url(c.text, c.plus_is_space), c.decoded) << c.text;
}
