/*
 * Checks the scripted server through real httplib clients: which certificates a verifying client
 * accepts, what gets recorded, and how the table and the fallback share the work. Each test starts
 * its own server on a port of its own, so no table or record passes from one test to another.
 */
#include "tests/support/fake_https_server.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include "tests/support/test_certificates.h"

namespace {

using testing_support::FakeHttpsServer;
using testing_support::RecordedRequest;
using Scheme = FakeHttpsServer::Scheme;

// A client that checks the certificate chain and the name, as the program's clients do.
TEST(FakeHttpsServer, CertificatesAreTrustedOnlyThroughTheTestAuthorityForBothLoopbackNames) {
  FakeHttpsServer trusted(Scheme::Https);
  FakeHttpsServer untrusted(Scheme::HttpsUntrusted);
  // Both servers would answer 200, so a failed request can only come from the connection and not
  // from a missing route.
  trusted.route("GET", "/", {.body = "{}"});
  untrusted.route("GET", "/", {.body = "{}"});
  const std::string authority = testing_support::authority_bundle().string();
  const std::string stranger = testing_support::stranger_bundle().string();
  // Each row changes the server, the host name or the trust store, so that acceptance is tied to
  // the issuing authority and holds for both names.
  const struct {
    const char* name;
    FakeHttpsServer& server;
    std::string host;
    std::string bundle;  // empty: the system's trust store
    bool accepted;
  } cases[] = {
      {"authority, localhost", trusted, "localhost", authority, true},
      {"authority, 127.0.0.1", trusted, "127.0.0.1", authority, true},
      {"another authority", trusted, "127.0.0.1", stranger, false},
      {"system store", trusted, "localhost", "", false},
      {"self-signed, authority", untrusted, "localhost", authority, false},
      {"self-signed, system store", untrusted, "127.0.0.1", "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    httplib::SSLClient client(c.host, c.server.port());
    client.enable_server_certificate_verification(true);
    // With no path set, the client falls back on the system's store, which doesn't know the test
    // authority.
    if (!c.bundle.empty()) client.set_ca_cert_path(c.bundle.c_str());
    const httplib::Result result = client.Get("/");
    EXPECT_EQ(static_cast<bool>(result), c.accepted) << httplib::to_string(result.error());
    if (c.accepted) {
      EXPECT_EQ(result->status, 200);
    } else {
      // The exact error matters: a refused connection or a timeout would also give an empty result
      // and pass for a rejected certificate.
      EXPECT_EQ(result.error(), httplib::Error::SSLServerVerification);
    }
  }
  // Two of the six rows are accepted, and each sends one GET. The others fail in the handshake,
  // before any HTTP is sent.
  EXPECT_EQ(trusted.requests().size(), 2u) << "a refused client sends no request";
  EXPECT_TRUE(untrusted.requests().empty());
}

TEST(FakeHttpsServer, RecordsEveryRequestAndAnswersFromTheTableOrTheFallback) {
  FakeHttpsServer server(Scheme::Http, [](const RecordedRequest& request) {
    return testing_support::ScriptedAnswer{
        .status = 418, .body = "fallback for " + request.path, .content_type = "text/plain"};
  });
  server.route("POST", "/a", {.status = 201, .body = "made", .headers = {{"X-Kind", "routed"}}});
  httplib::Client client("127.0.0.1", server.port());

  // The table holds plain /a: the query takes no part in the match but must show up in the record.
  httplib::Result made = client.Post("/a?x=1&y=%20", {{"X-Mixed-Case", "v"}}, "{\"n\": 1}", "application/json");
  ASSERT_TRUE(made) << httplib::to_string(made.error());
  EXPECT_EQ(made->status, 201);
  EXPECT_EQ(made->body, "made");
  EXPECT_EQ(made->get_header_value("X-Kind"), "routed");
  // The route names no content type, so this is the default of ScriptedAnswer.
  EXPECT_EQ(made->get_header_value("Content-Type"), "application/json");

  httplib::Result other = client.Get("/a");  // same path, another method
  ASSERT_TRUE(other);
  EXPECT_EQ(other->status, 418);
  EXPECT_EQ(other->body, "fallback for /a");

  // The same method and path that gave 201 must now reach the fallback. Requests recorded so far
  // stay, as the count of three below shows.
  server.clear_routes();
  httplib::Result cleared = client.Post("/a", "", "text/plain");
  ASSERT_TRUE(cleared);
  EXPECT_EQ(cleared->status, 418);

  const std::vector<RecordedRequest> requests = server.requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].path, "/a");
  // The escape must come through undecoded.
  EXPECT_EQ(requests[0].query, "x=1&y=%20");
  EXPECT_EQ(requests[0].headers.at("x-mixed-case"), "v");
  EXPECT_EQ(requests[0].headers.at("content-type"), "application/json");
  EXPECT_TRUE(requests[0].has_body);
  EXPECT_EQ(requests[0].body, "{\"n\": 1}");
  EXPECT_EQ(requests[1].query, "");
  EXPECT_FALSE(requests[1].has_body);
  // A POST with an empty body counts as having none, just like the GET before it.
  EXPECT_FALSE(requests[2].has_body);
}

TEST(FakeHttpsServer, WithoutAFallbackAnUnknownRouteIsNotFound) {
  FakeHttpsServer server;
  httplib::Client client("127.0.0.1", server.port());
  const httplib::Result result = client.Get("/nothing");
  ASSERT_TRUE(result);
  EXPECT_EQ(result->status, 404);
  EXPECT_EQ(result->body, "");
  // An empty content type must leave the header out altogether, not send it empty.
  EXPECT_FALSE(result->has_header("Content-Type"));
}

}  // namespace
