/*
 * Runs tables of addresses through check_authorize_url and check_download_url. Accepted rows
 * compare the whole returned text, which shows what is normalized and what is kept; refused rows
 * compare the exception's message, which shows which rule stopped the address. SCOPED_TRACE names
 * the input, since the rows of a table share the same assertion.
 */
#include "desktop/external_url.h"

#include <gtest/gtest.h>

#include <string>

namespace {

constexpr const char* kHost = "www.corvane.example";
// These texts repeat the ones in external_url.cc, which are local to that file, so a change of
// wording has to be made in both places.
constexpr const char* kOnlyOfficialPage = "只能打开 Corvane 官方授权页面";
constexpr const char* kInvalidPage = "授权页面地址无效";

struct Accepted {
  const char* input;
  const char* opened;
};

TEST(CheckAuthorizeUrl, AcceptsTheAuthorizationPageAndKeepsQueryAndFragment) {
  // The rows cover, in order, a plain address, an upper-case scheme that is lowered, leading
  // spaces and control characters, tabs and line breaks inside scheme, host, path and fragment, an
  // empty query and fragment whose marks stay, and a "?" that belongs to the fragment.
  const Accepted cases[] = {
      {"https://www.corvane.example/desktop-authorize.html",
       "https://www.corvane.example/desktop-authorize.html"},
      {"HTTPS://www.corvane.example/desktop-authorize.html?state=a%20b&x=1#frag",
       "https://www.corvane.example/desktop-authorize.html?state=a%20b&x=1#frag"},
      {"  \x01\x1fhttps://www.corvane.example/desktop-authorize.html?s=1",
       "https://www.corvane.example/desktop-authorize.html?s=1"},
      {"ht\ttps://www.corv\r\nane.example/desktop-\nauthorize.html#a\tb",
       "https://www.corvane.example/desktop-authorize.html#ab"},
      {"https://www.corvane.example/desktop-authorize.html?#", "https://www.corvane.example/desktop-authorize.html?#"},
      {"https://www.corvane.example/desktop-authorize.html#x?y", "https://www.corvane.example/desktop-authorize.html#x?y"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(check_authorize_url(c.input, kHost), c.opened);
  }
}

struct Refused {
  const char* input;
  const char* message;
};

// Scheme and host are tested before the path, so a row with the right path but "http" expects the
// official-page message. The rows expecting kInvalidPage have the right scheme and host and fail
// on the path alone; in the last of them "%3F" is not decoded, so it stays part of the path.
TEST(CheckAuthorizeUrl, RefusesEverythingElseWithTheMessageOfTheFirstFailingRule) {
  const Refused cases[] = {
      {"", kOnlyOfficialPage},
      {"   ", kOnlyOfficialPage},
      {"http://www.corvane.example/desktop-authorize.html", kOnlyOfficialPage},
      {"javascript:alert(1)", kOnlyOfficialPage},
      {"file:///desktop-authorize.html", kOnlyOfficialPage},
      {"//www.corvane.example/desktop-authorize.html", kOnlyOfficialPage},
      {"https:www.corvane.example/desktop-authorize.html", kOnlyOfficialPage},
      {"https://www.corvane.example:443/desktop-authorize.html", kOnlyOfficialPage},
      {"https://user@www.corvane.example/desktop-authorize.html", kOnlyOfficialPage},
      {"https://WWW.Corvane.example/desktop-authorize.html", kOnlyOfficialPage},
      {"https://www.corvane.example.evil.test/desktop-authorize.html", kOnlyOfficialPage},
      {"https://evil.test/desktop-authorize.html?https://www.corvane.example/", kOnlyOfficialPage},
      {"https://www.corvane.example", kInvalidPage},
      {"https://www.corvane.example/", kInvalidPage},
      {"https://www.corvane.example/desktop-authorize.html/", kInvalidPage},
      {"https://www.corvane.example/Desktop-Authorize.html", kInvalidPage},
      {"https://www.corvane.example/a/../desktop-authorize.html", kInvalidPage},
      {"https://www.corvane.example/desktop-authorize.html%3F?x", kInvalidPage},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    try {
      const std::string opened = check_authorize_url(c.input, kHost);
      // Reached only when nothing was thrown; without it an accepted address would pass unnoticed.
      ADD_FAILURE() << "accepted as " << opened;
    } catch (const BridgeError& e) {
      // Compares the characters; EXPECT_EQ on two C strings would compare the pointers.
      EXPECT_STREQ(e.what(), c.message);
    }
  }
}

TEST(CheckAuthorizeUrl, TheHostIsAValueOfTheBuild) {
  // The port is accepted here because it is part of the given host; with kHost, which has none,
  // even ":443" is refused.
  EXPECT_EQ(check_authorize_url("https://corvane.test:8443/desktop-authorize.html", "corvane.test:8443"),
            "https://corvane.test:8443/desktop-authorize.html");
  EXPECT_THROW(check_authorize_url("https://www.corvane.example/desktop-authorize.html", "corvane.test:8443"),
               BridgeError);
}

TEST(CheckDownloadUrl, AnyPageOfTheWebsiteOverHttpsAndNothingElse) {
  // The path isn't examined for downloads, so the authorization page passes as well.
  const Accepted accepted[] = {
      {"https://www.corvane.example/apps/tessary/download.html", "https://www.corvane.example/apps/tessary/download.html"},
      {"HTTPS://www.corvane.example/dl?v=1.2.0#linux", "https://www.corvane.example/dl?v=1.2.0#linux"},
      {" https://www.corvane.example/desktop-authorize.html", "https://www.corvane.example/desktop-authorize.html"},
  };
  for (const auto& c : accepted) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(check_download_url(c.input, kHost), c.opened);
  }
  // These fail on scheme or authority. In the row with a second address inside the path, the
  // authority ends at the first slash after "//", so the website's name further on doesn't count.
  const char* refused[] = {
      "http://www.corvane.example/apps/tessary/download.html",
      "https://www.corvane.example:8443/apps/tessary/download.html",
      "https://user@www.corvane.example/apps/tessary/download.html",
      "https://WWW.corvane.example/apps/tessary/download.html",
      "https://www.corvane.example.evil.example/download.html",
      "https://evil.example/https://www.corvane.example/",
      "file:///etc/passwd",
      "javascript:alert(1)",
      "",
  };
  for (const char* url : refused) {
    SCOPED_TRACE(url);
    try {
      check_download_url(url, kHost);
      ADD_FAILURE() << "accepted";
    } catch (const BridgeError& e) {
      // Unlike the authorization check there is one rule and one message, so the table holds only
      // inputs.
      EXPECT_STREQ(e.what(), "只能打开 Corvane 官网的下载页面");
    }
  }
}

}  // namespace
