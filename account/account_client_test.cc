// The request routine: what every kind of answer means, through a transport that answers as told,
// and the real transport against an HTTPS service on 127.0.0.1 whose certificate authority is made
// by the test (headers and body on the wire, the delivered bundle, time-outs, redirects).
#include "account/account_client.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "account/account_error.h"
#include "base/log.h"
#include "net/https_client.h"
#include "tests/support/fake_account_service.h"
#include "tests/support/fake_website.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using testing_support::AccountServiceAnswer;
using testing_support::FakeAccountService;
using testing_support::TempDir;

// The three parts of an AccountSyncError that the tests compare. The defaulted equality checks
// them together, so a right message with a wrong code still fails.
struct Failure {
  std::string message;
  std::string code;
  std::optional<int> status;
  bool operator==(const Failure&) const = default;
};

// GoogleTest prints both sides of a failed comparison through this operator; an error without a
// status shows "none".
std::ostream& operator<<(std::ostream& out, const Failure& f) {
  return out << f.message << " / " << f.code << " / " << (f.status ? std::to_string(*f.status) : "none");
}

// Runs one GET and returns the error it ends in. Only AccountSyncError is caught: an
// AccountAddressError is not derived from it and leaves this function.
Failure failure_of(const AccountClient& client, const std::string& path = "/api/auth/me", const std::string& token = "t") {
  try {
    client.request(path, "GET", std::nullopt, token);
  } catch (const AccountSyncError& e) {
    return {e.message(), e.code(), e.http_status};
  }
  // An unexpected success becomes a value of its own, so it shows up as a mismatch with the
  // expected error.
  return {"no error", "", std::nullopt};
}

// A completed transfer: failure keeps its default None, so request goes on to judge the status and
// the body.
AccountHttpOutcome answered(long status, std::string body) {
  AccountHttpOutcome outcome;
  outcome.status = status;
  outcome.body = std::move(body);
  return outcome;
}

// The status stays 0, which is also outside 200 to 299. Only the test for None in request keeps
// such an outcome from being reported as HTTP 0.
AccountHttpOutcome failed(AccountHttpOutcome::Failure failure) {
  AccountHttpOutcome outcome;
  outcome.failure = failure;
  outcome.detail = "transport detail";
  return outcome;
}

// The empty default bundle is enough for a loopback http base; with https, request would stop at
// the bundle check. The time-out keeps its default, which a test below compares.
AccountServiceSettings settings_for(std::string base, std::string bundle = "") {
  AccountServiceSettings settings;
  settings.api_base = std::move(base);
  settings.ca_bundle = std::move(bundle);
  return settings;
}

// The answers come from `outcome_`; the calls made are kept. Plain http on loopback, so no bundle
// is needed before the transport is asked.
class AccountAnswers : public ::testing::Test {
 protected:
  void SetUp() override { logging::start_capture(); }

  // The lambda holds this and reads outcome_ when a call is made, so a test can change the answer
  // between requests without building a new client.
  AccountTransport transport() {
    return [this](const AccountHttpCall& call) {
      calls_.push_back(call);
      return outcome_;
    };
  }

  AccountHttpOutcome outcome_;
  std::vector<AccountHttpCall> calls_;
  // The port is never contacted, because the transport answers by itself. The trailing slash is
  // there to be removed by the constructor.
  AccountClient client_{settings_for("http://127.0.0.1:9/"), transport()};
};

// Feeds each outcome through the same client and compares the whole error, then the log where a
// line is expected. The cases cover each step of request after the transport returns.
TEST_F(AccountAnswers, MapsEveryKindOfAnswerToItsMessageCodeAndStatus) {
  using Kind = AccountHttpOutcome::Failure;
  const std::string not_json = "<html><body>Not Found</body></html>";
  // 100,000 opening and as many closing brackets: well-formed JSON that is refused for its depth
  // alone.
  const std::string nested = std::string(100000, '[') + std::string(100000, ']');
  // The body is a complete, valid answer, so the body_too_large flag is the only thing that can
  // cause the refusal.
  AccountHttpOutcome too_large = answered(200, R"({"ok": true, "data": {}})");
  too_large.body_too_large = true;
  const struct {
    const char* name;
    AccountHttpOutcome outcome;
    Failure expected;
    const char* logged;  // a line the log must hold, or empty
  } cases[] = {
      {"data is an array", answered(200, R"({"ok": true, "data": []})"),
       {"账号服务返回内容无法识别", "INVALID_RESPONSE", {}}, ""},
      {"data missing", answered(200, R"({"ok": true})"), {"账号服务返回内容无法识别", "INVALID_RESPONSE", {}}, ""},
      {"ok is text", answered(200, R"({"ok": "true", "data": {}})"), {"账号服务请求失败（HTTP 未知）", "HTTP_ERROR", {}}, ""},
      {"ok false with error", answered(200, R"({"ok": false, "error": {"message": "额度已用完", "code": "QUOTA"}})"),
       {"额度已用完", "QUOTA", {}}, ""},
      {"body is a list", answered(200, R"([1, 2])"), {"账号服务请求失败（HTTP 未知）", "HTTP_ERROR", {}}, ""},
      {"404 page", answered(404, not_json), {"账号服务请求失败（HTTP 404）", "HTTP_ERROR", 404},
       "ERROR account_sync: 账号服务错误响应无法识别："},
      {"400 empty message with code", answered(400, R"({"error": {"message": "", "code": "BAD_CODE"}})"),
       {"账号服务请求失败", "BAD_CODE", 400}, ""},
      {"400 empty message without code", answered(400, R"({"error": {"message": ""}})"),
       {"账号服务请求失败", "HTTP_ERROR", 400}, ""},
      {"400 code as a number", answered(400, R"({"error": {"message": "坏了", "code": 12}})"), {"坏了", "12", 400}, ""},
      {"500 with error object", answered(500, R"({"ok": false, "error": {"message": "维护中", "code": "MAINTENANCE"}})"),
       {"维护中", "MAINTENANCE", 500}, ""},
      {"401 refused token", answered(401, R"({"ok": false, "error": {"message": "请重新登录", "code": "UNAUTHORIZED"}})"),
       {"请重新登录", "UNAUTHORIZED", 401}, ""},
      {"302 without body", answered(302, ""), {"账号服务请求失败（HTTP 302）", "HTTP_ERROR", 302}, ""},
      {"200 not JSON", answered(200, not_json), {"账号服务返回内容无法识别", "INVALID_RESPONSE", {}},
       "ERROR account_sync: 账号服务返回了无法识别的内容：/api/auth/me"},
      {"user nested 100,000 levels", answered(200, R"({"ok": true, "data": {"user": )" + nested + "}}"),
       {"账号服务返回内容无法识别", "INVALID_RESPONSE", {}},
       "ERROR account_sync: 账号服务返回了无法识别的内容：/api/auth/me"},
      {"error nested 100,000 levels", answered(500, R"({"ok": false, "error": {"message": "维护中", "more": )" + nested + "}}"),
       {"账号服务请求失败（HTTP 500）", "HTTP_ERROR", 500}, "ERROR account_sync: 账号服务错误响应无法识别："},
      {"200 not UTF-8", answered(200, "{\"ok\": true, \"data\": {\"u\": \"\xff\"}}"),
       {"账号服务返回内容无法识别", "INVALID_RESPONSE", {}}, ""},
      {"body cut at the cap", too_large, {"账号服务返回内容无法识别", "INVALID_RESPONSE", {}},
       "ERROR account_sync: 账号服务返回了无法识别的内容：/api/auth/me"},
      {"bundle unusable", failed(Kind::TrustStoreUnusable),
       {"客户端账号服务证书配置无效，请重新安装 Tessary。", "TLS_CONFIG_ERROR", {}},
       "ERROR account_sync: 创建账号服务证书环境失败"},
      {"certificate rejected", failed(Kind::CertificateRejected),
       {"账号服务安全连接验证失败，请更新 Tessary 后重试。", "TLS_ERROR", {}},
       "ERROR account_sync: 访问账号服务失败：/api/auth/me"},
      {"not sent", failed(Kind::NotSent), {"无法连接账号服务，请检查网络后重试。", "NETWORK_ERROR", {}},
       "ERROR account_sync: 访问账号服务失败：/api/auth/me"},
      {"broken after sending", failed(Kind::Broken), {"无法连接账号服务，请检查网络后重试。", "NETWORK_ERROR", {}},
       "ERROR account_sync: 访问账号服务失败：/api/auth/me"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    logging::start_capture();
    outcome_ = c.outcome;
    EXPECT_EQ(failure_of(client_), c.expected);
    // Tests the first character: an empty string begins with the terminating zero, so cases
    // without an expected line skip the log check.
    if (*c.logged) {
      EXPECT_NE(logging::captured().find(c.logged), std::string::npos) << logging::captured();
    }
  }
  // The counterpart to the failures: the caller receives the "data" object alone, without the
  // wrapper that held "ok".
  outcome_ = answered(200, R"({"ok": true, "data": {"user": {"id": 1}}})");
  EXPECT_EQ(client_.request("/api/auth/me", "GET"), Json::parse(R"({"user": {"id": 1}})"));
}

// outcome_ is a success, so an error from the https client can only come from a check made before
// the transport.
TEST_F(AccountAnswers, BuildsTheCallFromTheSettings) {
  outcome_ = answered(200, R"({"ok": true, "data": {}})");
  const AccountClient https(settings_for("https://account.example///", "/missing.pem"), transport());
  // An https address needs the delivered bundle before anything is sent.
  EXPECT_EQ(failure_of(https).code, "TLS_CONFIG_ERROR");
  // The transport records each call, so an empty list proves that neither the request nor its
  // token was handed over.
  EXPECT_TRUE(calls_.empty());

  // The nested braces are read as a key and its value, so the body is the object {"k": 1} and not
  // a list.
  client_.request("/api/cloud-data?product=tessary", "POST", Json{{"k", 1}}, "tok");
  ASSERT_EQ(calls_.size(), 1u);
  // The base lost its slash at construction, so joining it with the path leaves a single one; the
  // query goes through unchanged.
  EXPECT_EQ(calls_[0].url, "http://127.0.0.1:9/api/cloud-data?product=tessary");
  EXPECT_EQ(calls_[0].method, "POST");
  EXPECT_EQ(calls_[0].body, R"({"k": 1})");
  // No time-out was set in the settings, so the default of 10 seconds must arrive, as 10,000
  // milliseconds.
  EXPECT_EQ(calls_[0].timeout, std::chrono::milliseconds(std::chrono::seconds(REQUEST_TIMEOUT_SECONDS)));
}

// The same client with its default transport, perform_account_call, against a local HTTPS service.
// A test must call client() before failure(), which uses client_ without checking it.
class AccountRequest : public ::testing::Test {
 protected:
  void SetUp() override { logging::start_capture(); }

  // Replaces the previous client, so a reference from an earlier call no longer holds. An empty
  // argument selects the fake service's own address or bundle; a test of an empty base has to
  // build its client itself.
  AccountClient& client(std::string base = "", std::string bundle = "") {
    settings_.api_base = base.empty() ? service_.base_url() : base;
    settings_.ca_bundle = bundle.empty() ? service_.trusted_bundle().string() : bundle;
    // Kept short so that the silent case ends in under a second; the delay of that case, 3,000
    // milliseconds, must stay above it.
    settings_.request_timeout = std::chrono::milliseconds(700);
    client_ = std::make_unique<AccountClient>(settings_);
    return *client_;
  }

  Failure failure(const std::string& path = "/api/auth/me") { return failure_of(*client_, path); }

  TempDir dir_;
  FakeAccountService service_;
  AccountServiceSettings settings_;
  std::unique_ptr<AccountClient> client_;
};

// A transfer that ends early is a connection failure whatever had arrived. The cut answer has
// status 200, yet it must give NETWORK_ERROR and not INVALID_RESPONSE, because request looks at
// the failure before it parses.
TEST_F(AccountRequest, TransferFailuresOnTheWireAreNoConnection) {
  client();
  const struct {
    const char* name;
    AccountServiceAnswer answer;
  } cases[] = {
      {"silence longer than the time-out",
       {200, R"({"ok": true, "data": {}})", "application/json", std::chrono::milliseconds(3000)}},
      {"body cut short", {200, R"({"ok": true, "data": {"user": "someone"}})", "application/json", {}, true}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    logging::start_capture();
    service_.answer("GET", "/api/auth/me", c.answer);
    EXPECT_EQ(failure(), (Failure{"无法连接账号服务，请检查网络后重试。", "NETWORK_ERROR", {}}));
    EXPECT_NE(logging::captured().find("ERROR account_sync: 访问账号服务失败：/api/auth/me"), std::string::npos)
        << logging::captured();
  }
  // A complete transfer again, on the same client: the HTML page cannot be parsed, but its status
  // still reaches the error.
  service_.answer("GET", "/api/auth/me", {404, "<html><body>Not Found</body></html>", "text/html"});
  EXPECT_EQ(failure(), (Failure{"账号服务请求失败（HTTP 404）", "HTTP_ERROR", 404}));
  // Success after several failures shows that the client carries nothing over from them.
  service_.answer("GET", "/api/auth/me", {200, R"({"ok": true, "data": {"user": {"id": 1}}})"});
  EXPECT_EQ(client_->request("/api/auth/me", "GET"), Json::parse(R"({"user": {"id": 1}})"));
}

TEST_F(AccountRequest, SendsItsHeadersAndTheBodyAsWritten) {
  // Without the normalisation in the constructor these slashes would end up in front of
  // "/api/echo" and change the requested path.
  client(service_.base_url() + "//");
  service_.answer("POST", "/api/echo", {200, R"({"ok": true, "data": {}})"});
  service_.answer("GET", "/api/echo", {200, R"({"ok": true, "data": {}})"});
  // "z" is set before "a" so that the expected text shows insertion order and not sorted keys.
  Json body = Json::object();
  body["z"] = "中文";
  body["a"] = Json::array({1, true, nullptr});
  client_->request("/api/echo", "POST", body, "secret-token");
  client_->request("/api/echo?product=tessary", "GET", std::nullopt, "");
  const auto requests = service_.requests_to("/api/echo");
  ASSERT_EQ(requests.size(), 2u);
  // Compared as text and not as parsed JSON, because the separators and the unescaped Chinese
  // characters are part of what is promised.
  EXPECT_EQ(requests[0].body, R"({"z": "中文", "a": [1, true, null]})");
  EXPECT_EQ(requests[0].headers.at("accept"), "application/json");
  // AccountClient sets no User-Agent of its own; the value belongs to the shared HTTPS client.
  EXPECT_EQ(requests[0].headers.at("user-agent"), net::user_agent());
  EXPECT_EQ(requests[0].headers.at("content-type"), "application/json");
  EXPECT_EQ(requests[0].headers.at("authorization"), "Bearer secret-token");
  EXPECT_EQ(requests[1].query, "product=tessary");
  EXPECT_FALSE(requests[1].headers.contains("authorization")) << "an empty token sends no header";
  EXPECT_FALSE(requests[1].headers.contains("content-type"));
  EXPECT_FALSE(requests[1].has_body);
}

// Separates the points at which a bundle can fail: a missing file before the transport is asked, a
// broken or empty one while it is loaded, and a usable one with the wrong authority when the
// server's certificate is checked.
TEST_F(AccountRequest, TrustsOnlyTheDeliveredBundle) {
  // Both files exist, so they pass check_bundle_present and are refused only by the transport.
  const fs::path broken = dir_ / "broken.pem";
  testing_support::write_file(broken, testing_support::BROKEN_BUNDLE_TEXT);
  const fs::path empty = dir_ / "empty.pem";
  testing_support::write_file(empty, "");
  const struct {
    std::string bundle;
    Failure expected;
    const char* logged;
  } cases[] = {
      {service_.other_bundle().string(), {"账号服务安全连接验证失败，请更新 Tessary 后重试。", "TLS_ERROR", {}},
       "ERROR account_sync: 访问账号服务失败：/api/auth/me"},
      {(dir_ / "missing.pem").string(), {"客户端缺少账号服务证书组件，请重新安装 Tessary。", "TLS_CONFIG_ERROR", {}}, ""},
      {broken.string(), {"客户端账号服务证书配置无效，请重新安装 Tessary。", "TLS_CONFIG_ERROR", {}},
       "ERROR account_sync: 创建账号服务证书环境失败"},
      {empty.string(), {"客户端账号服务证书配置无效，请重新安装 Tessary。", "TLS_CONFIG_ERROR", {}}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bundle);
    logging::start_capture();
    client("", c.bundle);
    EXPECT_EQ(failure(), c.expected);
    if (*c.logged) {
      EXPECT_NE(logging::captured().find(c.logged), std::string::npos) << logging::captured();
    }
  }
  // The system's own store would not trust the test authority either: the trusted bundle is what works.
  client();
  // The client has no such code of its own, so it must have come in a reply from the service,
  // which means that the certificate was accepted.
  EXPECT_EQ(failure().code, "UNAUTHORIZED");
}

// Finds a loopback port on which nobody listens. The port in the zeroed address is 0, so bind lets
// the system choose a free one; the socket is closed without ever listening, and connecting to the
// port is then refused.
int closed_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  // getsockname reads this as the size of the buffer and overwrites it with the size of the
  // address; the call is what reveals the chosen port.
  socklen_t length = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(fd);
  return ntohs(address.sin_port);
}

// Covers addresses refused before any call, an address where nobody answers, and plain http on
// loopback.
TEST_F(AccountRequest, BaseAddressRulesAndUnreachableService) {
  client("https://127.0.0.1:" + std::to_string(closed_port()));
  // The path is logged with its query, which the next check relies on.
  EXPECT_EQ(failure("/api/auth/me?x=1"), (Failure{"无法连接账号服务，请检查网络后重试。", "NETWORK_ERROR", {}}));
  EXPECT_NE(logging::captured().find("访问账号服务失败：/api/auth/me?x=1"), std::string::npos);

  // One base for each rule: empty, no scheme, plain http to another host, and a scheme that is
  // refused even though the host is loopback.
  for (const char* base : {"", "account.example", "http://account.example", "ftp://127.0.0.1/x"}) {
    SCOPED_TRACE(base);
    settings_.api_base = base;
    // Built directly, since client() would replace the empty base with the fake service's address.
    // The constructor accepts each of these; only request throws.
    const AccountClient refusing(settings_);
    EXPECT_THROW(refusing.request("/api/auth/me", "GET"), AccountAddressError);
  }

  // Plain http is for a service on this computer only, and a redirect is never followed.
  testing_support::FakeWebsite local;
  testing_support::FakeAnswer moved;
  moved.status = 302;
  // Points at the real fake service, so a followed redirect would leave a request there.
  moved.location = service_.base_url() + "/api/auth/me";
  local.answer("/api/auth/me", moved);
  local.answer("/api/ok", {.status = 200, .body = R"({"ok": true, "data": {"n": 1}})"});
  // The bundle does not exist, yet the http requests below succeed in reaching the server, because
  // only https looks for it.
  client(local.url(""), (dir_ / "missing.pem").string());
  EXPECT_EQ(client_->request("/api/ok", "GET"), Json::parse(R"({"n": 1})"));
  EXPECT_EQ(failure(), (Failure{"账号服务请求失败（HTTP 302）", "HTTP_ERROR", 302}));
  // The other clients of this test never reached this service, so a request recorded here could
  // only come from the redirect.
  EXPECT_TRUE(service_.requests().empty());
}

}  // namespace
