// The client against a small website on 127.0.0.1 (plain HTTP) and the fake account service
// (HTTPS with a certificate authority made by the test).
#include "net/https_client.h"

#include <gtest/gtest.h>

#include <functional>

#include "tests/support/fake_account_service.h"
#include "tests/support/fake_website.h"
#include "tests/support/temp_dir.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using testing_support::FakeAnswer;
using testing_support::FakeWebsite;

// Failures without a case here share one name, so two different ones would compare equal in the
// checks below. A test that expects a new failure needs its own case first.
const char* failure_name(net::Failure failure) {
  switch (failure) {
    case net::Failure::None: return "None";
    case net::Failure::CouldNotConnect: return "CouldNotConnect";
    case net::Failure::TrustStoreUnusable: return "TrustStoreUnusable";
    case net::Failure::CertificateRejected: return "CertificateRejected";
    case net::Failure::Stalled: return "Stalled";
    case net::Failure::CutShort: return "CutShort";
    default: return "another failure";
  }
}

// The hook runs after the address is set and just before sending, so it can override any field. An
// empty one is skipped, as calling it would throw.
net::Response get(const std::string& url, const std::function<void(net::Request&)>& adjust = {}) {
  net::Request request;
  request.url = url;
  if (adjust) adjust(request);
  return net::send(request);
}

TEST(HttpsClient, StatusBodyCapsRedirectsAndStalls) {
  FakeWebsite site;
  site.answer("/moved", {.body = "moved here"});
  // Caps count bytes kept: with a cap of 10, ten bytes fit exactly, while eleven leave the first
  // ten and set too_large. That still counts as Failure::None, since the client ended the transfer
  // itself. The 500 row is cut at 5 by error_body_cap, because body_cap applies only to 2xx
  // answers.
  const struct {
    const char* name;
    FakeAnswer answer;
    std::function<void(net::Request&)> adjust;
    net::Failure failure;
    long status;
    std::string reason;
    std::string body;
    // The silence must outlast the stall time-out by more than a second, because libcurl may run
    // the progress check only once a second: a 300ms limit can take about 1.3s to be noticed,
    // still well short of 3s. Silence before the answer leaves status 0; silence inside the body
    // keeps the 200 and the ten bytes already received.
    bool too_large;
  } cases[] = {
      {"an error status with its body", {.status = 404, .body = "no"}, {}, net::Failure::None, 404, "Not Found", "no", false},
      {"a body at its cap", {.body = "0123456789"}, [](net::Request& r) { r.body_cap = 10; },
       net::Failure::None, 200, "OK", "0123456789", false},
      {"a body one byte over its cap", {.body = "0123456789a"}, [](net::Request& r) { r.body_cap = 10; },
       net::Failure::None, 200, "OK", "0123456789", true},
      {"an error body over the error cap", {.status = 500, .body = std::string(3 << 20, 'x')},
       [](net::Request& r) { r.error_body_cap = 5; }, net::Failure::None, 500, "Internal Server Error", "xxxxx", true},
      {"a redirect not followed", {.status = 302, .location = "/moved"}, {}, net::Failure::None, 302, "Found", "", false},
      {"a redirect followed", {.status = 302, .location = "/moved"}, [](net::Request& r) { r.max_redirects = 1; },
       net::Failure::None, 200, "OK", "moved here", false},
      {"silence before the answer", {.body = "late", .silence = 3s}, [](net::Request& r) { r.stall_timeout = 300ms; },
       net::Failure::Stalled, 0, "", "", false},
      {"silence inside the body", {.body = "0123456789abcdef", .silence = 3s, .cut_after = 10},
       [](net::Request& r) { r.stall_timeout = 300ms; }, net::Failure::Stalled, 200, "OK", "0123456789", false},
      {"closed before the announced end", {.body = "0123456789abcdef", .cut_after = 10}, {}, net::Failure::CutShort, 200,
       "OK", "0123456789", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    site.answer("/asked", c.answer);
    const net::Response response = get(site.url("/asked"), c.adjust);
    EXPECT_STREQ(failure_name(response.failure), failure_name(c.failure)) << response.error_name;
    // This holds for the stalled and cut-short rows too: a GET has no body to upload, so the
    // client counts it as sent once request bytes have gone out.
    EXPECT_TRUE(response.request_sent);
    EXPECT_EQ(response.status, c.status);
    EXPECT_EQ(response.reason, c.reason);
    EXPECT_EQ(response.body, c.body);
    EXPECT_EQ(response.body_too_large, c.too_large);
  }
  EXPECT_EQ(site.last_header("user-agent"), "Tessary/" TESSARY_VERSION);
  EXPECT_EQ(site.last_header("expect"), "");

  // The address is copied out while the site exists and used after the block has destroyed it, so
  // that nothing should be listening there any more.
  std::string closed;
  {
    FakeWebsite gone;
    closed = gone.url("/asked");
  }
  const net::Response refused = get(closed);
  EXPECT_STREQ(failure_name(refused.failure), "CouldNotConnect");
  EXPECT_FALSE(refused.request_sent);
  EXPECT_FALSE(refused.error_name.empty());
}

// Each test gets a fresh folder and service, and post() varies nothing but the bundle, so a
// different outcome comes from trust or from the bundle file.
class BundleTrust : public ::testing::Test {
 protected:
  net::Response post(std::optional<fs::path> bundle) {
    net::Request request;
    request.method = net::Method::Post;
    request.url = service_.base_url() + "/api/echo";
    request.headers = {"Content-Type: application/json"};
    // The non-ASCII text makes bytes and characters differ, 15 against 11 in UTF-8, so a length
    // counted in characters would cut the body.
    request.body = R"({"a": "中文"})";
    request.ca_bundle = std::move(bundle);
    return net::send(request);
  }

  testing_support::TempDir dir_;
  testing_support::FakeAccountService service_;
};

TEST_F(BundleTrust, OnlyTheGivenAuthoritiesAreTrusted) {
  service_.answer("POST", "/api/echo", {200, R"({"ok": true})"});
  const fs::path broken = dir_ / "broken.pem";
  testing_support::write_file(broken, testing_support::BROKEN_BUNDLE_TEXT);
  const fs::path empty = dir_ / "empty.pem";
  testing_support::write_file(empty, "");
  // The missing and empty files are turned down by bundle_text before a handle is made. The broken
  // one isn't empty, so it gets past that and is refused by libcurl when it loads the
  // certificates.
  const struct {
    const char* name;
    std::optional<fs::path> bundle;
    const char* failure;
  } refusals[] = {
      {"another authority", service_.other_bundle(), "CertificateRejected"},
      {"the system's store", std::nullopt, "CertificateRejected"},
      {"no such file", dir_ / "missing.pem", "TrustStoreUnusable"},
      {"no usable certificate", broken, "TrustStoreUnusable"},
      {"an empty file", empty, "TrustStoreUnusable"},
  };
  for (const auto& c : refusals) {
    SCOPED_TRACE(c.name);
    const net::Response response = post(c.bundle);
    EXPECT_STREQ(failure_name(response.failure), c.failure) << response.error_name << ": " << response.error_detail;
    EXPECT_FALSE(response.request_sent);
    EXPECT_EQ(response.status, 0);
  }
  // The server's own record backs up request_sent. It has to be checked before the trusted post
  // below adds a request.
  EXPECT_TRUE(service_.requests().empty());

  const net::Response answered = post(service_.trusted_bundle());
  EXPECT_STREQ(failure_name(answered.failure), "None") << answered.error_name << ": " << answered.error_detail;
  EXPECT_EQ(answered.status, 200);
  EXPECT_EQ(answered.body, R"({"ok": true})");
  const auto requests = service_.requests_to("/api/echo");
  // Stops the test here on a wrong count, since requests[0] on an empty list would be undefined.
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].body, R"({"a": "中文"})");
  EXPECT_EQ(requests[0].headers.at("content-type"), "application/json");
  EXPECT_EQ(requests[0].headers.at("user-agent"), "Tessary/" TESSARY_VERSION);
  EXPECT_FALSE(requests[0].headers.contains("expect"));
}

TEST_F(BundleTrust, TheBundleIsHeldUntilItsFileChanges) {
  service_.answer("POST", "/api/echo", {200, R"({"ok": true})"});
  const fs::path bundle = dir_ / "bundle.pem";
  const std::string trusted = testing_support::read_file(service_.trusted_bundle());
  testing_support::write_file(bundle, trusted);
  // This first exchange puts the bundle in memory with its time and size; the steps below mean
  // nothing unless it succeeds.
  ASSERT_EQ(post(bundle).status, 200);

  // Other bytes of the same length under the same time: the copy in memory still serves.
  const fs::file_time_type written = fs::last_write_time(bundle);
  // Writing changes the file's time, so the old one is put back next; otherwise the entry would no
  // longer match and the x's would be read.
  testing_support::write_file(bundle, std::string(trusted.size(), 'x'));
  fs::last_write_time(bundle, written);
  EXPECT_EQ(post(bundle).status, 200);

  // A newer file is read again.
  fs::last_write_time(bundle, written + 2s);
  // The size is unchanged, so the time alone causes the new read. The x's then replace the held
  // text, and libcurl finds no certificate in them.
  EXPECT_STREQ(failure_name(post(bundle).failure), "TrustStoreUnusable");
}

}  // namespace
