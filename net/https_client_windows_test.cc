// The WinHTTP client against a Linux HTTPS server (tests/windows/with_https_server.sh), under
// wine: trust in the delivered bundle, answers, caps and the failures the callers tell apart.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "net/https_client.h"

namespace {

std::string setting(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

bool under_wine() {
  const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll && GetProcAddress(ntdll, "wine_get_version");
}

class WinHttpClient : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(setting("TESSARY_TEST_HTTPS_BASE"), "") << "run through tests/windows/with_https_server.sh";
  }
  static net::Request to(const std::string& path, const std::string& bundle_setting = "TESSARY_TEST_CA_BUNDLE") {
    net::Request request;
    request.url = setting("TESSARY_TEST_HTTPS_BASE") + path;
    // ASCII paths: the narrow form reads them right.
    if (!bundle_setting.empty()) request.ca_bundle = std::filesystem::path(setting(bundle_setting.c_str()));
    request.connect_timeout = std::chrono::milliseconds(5000);
    request.stall_timeout = std::chrono::milliseconds(2000);
    return request;
  }
  // How many requests the server has received so far.
  static int requests_received() {
    const net::Response response = net::send(to("/requests"));
    EXPECT_EQ(response.status, 200) << response.error_name << " " << response.error_detail;
    return std::atoi(response.body.c_str());
  }
};

TEST_F(WinHttpClient, AnswersWithTheirStatusReasonAndBodyUnderTheCaps) {
  struct Case {
    const char* name;
    net::Request request;
    long status;
    const char* reason;
    std::string body;
    bool too_large;
  };
  net::Request capped = to("/hello");
  capped.body_cap = 5;
  net::Request error_capped = to("/missing");
  error_capped.body_cap = 1;
  error_capped.error_body_cap = 7;
  net::Request post = to("/echo");
  post.method = net::Method::Post;
  post.body = R"({"键":"值"})";
  post.headers = {"Content-Type: application/json"};
  const Case cases[] = {
      {"hello", to("/hello"), 200, "OK", "hello " + std::string(net::user_agent()), false},
      {"capped", capped, 200, "OK", "hello", true},
      {"missing", to("/missing"), 404, "Not Found", "nothing here", false},
      {"error capped", error_capped, 404, "Not Found", "nothing", true},
      {"post", post, 201, "Created", R"({"键":"值"})", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const net::Response response = net::send(c.request);
    EXPECT_EQ(response.failure, net::Failure::None) << response.error_name << " " << response.error_detail;
    EXPECT_TRUE(response.request_sent);
    EXPECT_EQ(response.status, c.status);
    EXPECT_EQ(response.reason, c.reason);
    EXPECT_EQ(response.body, c.body);
    EXPECT_EQ(response.body_too_large, c.too_large);
  }
}

// A server the bundle does not vouch for is refused with the request not sent, even where the
// system's store would not be asked at all.
TEST_F(WinHttpClient, OnlyTheBundleIsTrusted) {
  const int before = requests_received();
  const net::Response refused = net::send(to("/hello", "TESSARY_TEST_OTHER_CA"));
  EXPECT_EQ(refused.failure, net::Failure::CertificateRejected) << refused.error_name;
  EXPECT_FALSE(refused.request_sent);
  // Wine (8.0) writes the request out whatever the callback does; Windows stops it there.
  if (!under_wine()) {
    EXPECT_EQ(requests_received(), before);
  }

  // The system's store knows nothing of the test authority. Wine reports the refusal as a failed
  // secure channel rather than as the certificate's fault, so either is accepted here.
  const net::Response system = net::send(to("/hello", ""));
  EXPECT_TRUE(system.failure == net::Failure::CertificateRejected ||
              (under_wine() && system.failure == net::Failure::TlsHandshakeFailed))
      << system.error_name;
  EXPECT_FALSE(system.request_sent);

  net::Request no_file = to("/hello");
  no_file.ca_bundle = std::filesystem::path(L"Z:\\nonexistent\\bundle.pem");
  EXPECT_EQ(net::send(no_file).failure, net::Failure::TrustStoreUnusable);
}

TEST_F(WinHttpClient, FailuresAreToldApart) {
  struct Case {
    const char* name;
    net::Request request;
    net::Failure failure;
    bool sent;
  };
  net::Request closed_port;
  closed_port.url = "http://localhost:1/";
  net::Request other_scheme;
  other_scheme.url = "ftp://localhost/";
  const Case cases[] = {
      {"closed port", closed_port, net::Failure::CouldNotConnect, false},
      {"other scheme", other_scheme, net::Failure::UnsupportedScheme, false},
      {"cut short", to("/cut"), net::Failure::CutShort, true},
      {"silent", to("/silent"), net::Failure::Stalled, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const net::Response response = net::send(c.request);
    EXPECT_EQ(response.failure, c.failure) << response.error_name << " " << response.error_detail;
    EXPECT_EQ(response.request_sent, c.sent);
  }

  // Never followed from https to http. Wine refuses such a redirect without saying which
  // address it named, so there the refusal is told as a redirect failure.
  net::Request downgrade = to("/to-http");
  downgrade.max_redirects = 3;
  const net::Response refused = net::send(downgrade);
  EXPECT_EQ(refused.failure, under_wine() ? net::Failure::TooManyRedirects : net::Failure::UnsupportedScheme)
      << refused.error_name;
}

}  // namespace
