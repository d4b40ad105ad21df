// The device file and the request routine against a real HTTPS service on 127.0.0.1 whose
// certificate authority is made by the test.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <regex>

#include "account/account_sync.h"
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

// Builds a manager on the directory and returns the message its constructor throws. A device file
// error comes from no HTTP reply, so it must carry the default code and no status; "no error"
// means that construction succeeded.
std::string device_load_error(const TempDir& dir) {
  try {
    DesktopAccountManager manager(dir.path(), AccountServiceSettings{});
  } catch (const AccountSyncError& e) {
    EXPECT_EQ(e.code(), "ACCOUNT_SYNC_ERROR");
    EXPECT_EQ(e.http_status, std::nullopt);
    return e.message();
  }
  return "no error";
}

// Follows the device identity through its life: created on the first start, read on the next, and
// different in another data directory.
TEST(DeviceFile, FirstStartCreatesTheIdentityAndLaterStartsReadIt) {
  TempDir dir;
  // Neither level exists yet, so the first start has to create both directories before it can
  // write the file.
  const fs::path data = dir / "data" / "nested";
  std::string first_id;
  {
    // The inner scope ends this manager before the next one is built, so the same identity has to
    // be found again from the data directory.
    DesktopAccountManager manager(data, AccountServiceSettings{});
    first_id = manager.device().device_id;
    // The shape of a random UUID: the third group begins with the version digit 4, and the fourth
    // with the variant digit 8, 9, a or b.
    EXPECT_TRUE(std::regex_match(first_id, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")))
        << first_id;
    EXPECT_EQ(manager.device().platform, "linux");
    EXPECT_FALSE(manager.device().device_name.empty());
    const Json stored = Json::parse(testing_support::read_file(data / ".tessary-device.json"));
    // The file must hold what the manager has in memory and nothing else; the list of names below
    // also fixes the order in which they are written.
    EXPECT_EQ(stored, manager.device().to_json());
    std::vector<std::string> members;
    for (const auto& [name, value] : stored.items()) members.push_back(name);
    EXPECT_EQ(members, (std::vector<std::string>{"device_id", "device_name", "platform"}));
    // No temporary file may remain beside the finished one.
    EXPECT_FALSE(fs::exists(data / ".tessary-device.json.tmp"));
  }
  DesktopAccountManager again(data, AccountServiceSettings{});
  EXPECT_EQ(again.device().device_id, first_id);
  DesktopAccountManager other_computer(dir / "elsewhere", AccountServiceSettings{});
  EXPECT_NE(other_computer.device().device_id, first_id);
}

// Each file is well-formed JSON with the wrong content: a list, a name of spaces only, a missing
// name, and a number as the identity. Construction must stop and not replace the file with a new
// identity.
TEST(DeviceFile, BrokenFilesStopConstructionWithTheirReason) {
  const struct {
    const char* content;
    const char* message;
  } cases[] = {
      {R"(["a", "b"])", "读取设备资料失败：设备资料格式不正确"},
      {R"({"device_id": "x", "device_name": "  ", "platform": "linux"})", "读取设备资料失败：设备资料缺少必要字段"},
      {R"({"device_id": "x", "platform": "linux"})", "读取设备资料失败：设备资料缺少必要字段"},
      {R"({"device_id": 5, "device_name": "n", "platform": "linux"})", "读取设备资料失败：设备资料缺少必要字段"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.content);
    TempDir dir;
    testing_support::write_file(dir / ".tessary-device.json", c.content);
    logging::start_capture();
    EXPECT_EQ(device_load_error(dir), c.message);
    EXPECT_NE(logging::captured().find("ERROR account_sync: 读取设备资料失败"), std::string::npos);
    EXPECT_EQ(testing_support::read_file(dir / ".tessary-device.json"), c.content) << "the file is not repaired";
  }
  // The required members are all in order; only the 100,000 nested lists of the extra one make the
  // file unreadable.
  const std::string nested_extra = R"({"device_id": "x", "device_name": "n", "platform": "linux", "extra": )" +
                                   std::string(100000, '[') + std::string(100000, ']') + "}";
  // Text that is not JSON, bytes that are not UTF-8, and nesting that is too deep. The reason may
  // come from the parser, so only the beginning of the message is compared.
  for (const std::string& content : {std::string("{not json"), std::string("\xff\xfe{}"), nested_extra}) {
    TempDir dir;
    testing_support::write_file(dir / ".tessary-device.json", content);
    // The nested content is over 200,000 characters long, so only its first 40 are printed on
    // failure.
    EXPECT_TRUE(device_load_error(dir).starts_with("读取设备资料失败：")) << content.substr(0, 40);
  }
}

// A name of spaces alone is refused above, but spaces around a real value are neither an error nor
// trimmed: " id-1 " stays as it is.
TEST(DeviceFile, ExtraMembersAreIgnoredAndValuesKeptAsStored) {
  TempDir dir;
  const std::string content =
      R"({"device_id": " id-1 ", "device_name": " 书房电脑 ", "platform": "linux ", "note": [1]})";
  testing_support::write_file(dir / ".tessary-device.json", content);
  DesktopAccountManager manager(dir.path(), AccountServiceSettings{});
  EXPECT_EQ(manager.device().device_id, " id-1 ");
  EXPECT_EQ(manager.device().device_name, " 书房电脑 ");
  EXPECT_EQ(manager.device().platform, "linux ");
  // Reading must not write the file back, which would drop the unknown "note" member.
  EXPECT_EQ(testing_support::read_file(dir / ".tessary-device.json"), content);
}

// Sends requests through the whole account manager to a local HTTPS service. A test must call
// manager() before failure_of(), which uses manager_ without checking it.
class AccountRequest : public ::testing::Test {
 protected:
  void SetUp() override { logging::start_capture(); }

  // Replaces the previous manager on the same directory, so references from earlier calls no
  // longer hold. An empty argument stands for the fake service's address or bundle and therefore
  // cannot be used to test an empty base.
  DesktopAccountManager& manager(std::string base = "", std::string bundle = "") {
    settings_.api_base = base.empty() ? service_.base_url() : base;
    settings_.ca_bundle = bundle.empty() ? service_.trusted_bundle().string() : bundle;
    // Bounds the case of the silent service, which waits 3,000 milliseconds, without slowing the
    // test down to the default of 10 seconds.
    settings_.request_timeout = std::chrono::milliseconds(700);
    manager_ = std::make_unique<DesktopAccountManager>(dir_.path(), settings_);
    return *manager_;
  }

  // The parts of an error that a test compares, all at once through the defaulted equality.
  struct Failure {
    std::string message;
    std::string code;
    std::optional<int> status;
    bool operator==(const Failure&) const = default;
  };
  // A friend defined inside the fixture is found through its Failure argument, so GoogleTest can
  // print the values when a comparison fails.
  friend std::ostream& operator<<(std::ostream& out, const Failure& f) {
    return out << f.message << " / " << f.code << " / " << (f.status ? std::to_string(*f.status) : "none");
  }

  // Returns the error of one GET as a value. An AccountAddressError is not caught, since it is no
  // AccountSyncError; the test of refused addresses calls _request directly.
  Failure failure_of(const std::string& path = "/api/auth/me", const std::string& token = "t") {
    try {
      manager_->_request(path, "GET", std::nullopt, token);
    } catch (const AccountSyncError& e) {
      return {e.message(), e.code(), e.http_status};
    }
    return {"no error", "", std::nullopt};
  }

  // Declared first and so destroyed last: the directory outlives the manager that was built on it.
  TempDir dir_;
  FakeAccountService service_;
  AccountServiceSettings settings_;
  std::unique_ptr<DesktopAccountManager> manager_;
};

// The answers travel over a real connection here, so the table can also hold transfers that stall
// or break off. What separates the cases is the step that refuses them: the status, the transfer,
// the parser, the "ok" flag or the "data" member.
TEST_F(AccountRequest, MapsEveryKindOfAnswerToItsMessageCodeAndStatus) {
  manager();
  const std::string not_json = "<html><body>Not Found</body></html>";
  // Well-formed JSON that is refused only because it is nested too deeply; it is placed once in a
  // success and once in an error reply.
  const std::string nested = std::string(100000, '[') + std::string(100000, ']');
  const struct {
    const char* name;
    AccountServiceAnswer answer;
    Failure expected;
    const char* logged;  // a line the log must hold, or empty
  } cases[] = {
      {"data is an array", {200, R"({"ok": true, "data": []})"}, {"账号服务返回内容无法识别", "INVALID_RESPONSE", {}}, ""},
      {"data missing", {200, R"({"ok": true})"}, {"账号服务返回内容无法识别", "INVALID_RESPONSE", {}}, ""},
      {"ok is text", {200, R"({"ok": "true", "data": {}})"}, {"账号服务请求失败（HTTP 未知）", "HTTP_ERROR", {}}, ""},
      {"ok false with error", {200, R"({"ok": false, "error": {"message": "额度已用完", "code": "QUOTA"}})"},
       {"额度已用完", "QUOTA", {}}, ""},
      {"body is a list", {200, R"([1, 2])"}, {"账号服务请求失败（HTTP 未知）", "HTTP_ERROR", {}}, ""},
      {"404 page", {404, not_json, "text/html"}, {"账号服务请求失败（HTTP 404）", "HTTP_ERROR", 404},
       "ERROR account_sync: 账号服务错误响应无法识别："},
      {"400 empty message with code", {400, R"({"error": {"message": "", "code": "BAD_CODE"}})"},
       {"账号服务请求失败", "BAD_CODE", 400}, ""},
      {"400 empty message without code", {400, R"({"error": {"message": ""}})"}, {"账号服务请求失败", "HTTP_ERROR", 400}, ""},
      {"500 with error object", {500, R"({"ok": false, "error": {"message": "维护中", "code": "MAINTENANCE"}})"},
       {"维护中", "MAINTENANCE", 500}, ""},
      {"401 refused token", {401, R"({"ok": false, "error": {"message": "请重新登录", "code": "UNAUTHORIZED"}})"},
       {"请重新登录", "UNAUTHORIZED", 401}, ""},
      {"200 not JSON", {200, not_json, "text/html"}, {"账号服务返回内容无法识别", "INVALID_RESPONSE", {}},
       "ERROR account_sync: 账号服务返回了无法识别的内容：/api/auth/me"},
      {"user nested 100,000 levels", {200, R"({"ok": true, "data": {"user": )" + nested + "}}"},
       {"账号服务返回内容无法识别", "INVALID_RESPONSE", {}},
       "ERROR account_sync: 账号服务返回了无法识别的内容：/api/auth/me"},
      {"error nested 100,000 levels", {500, R"({"ok": false, "error": {"message": "维护中", "more": )" + nested + "}}"},
       {"账号服务请求失败（HTTP 500）", "HTTP_ERROR", 500}, "ERROR account_sync: 账号服务错误响应无法识别："},
      {"200 not UTF-8", {200, "{\"ok\": true, \"data\": {\"u\": \"\xff\"}}"},
       {"账号服务返回内容无法识别", "INVALID_RESPONSE", {}}, ""},
      {"silence longer than the time-out", {200, R"({"ok": true, "data": {}})", "application/json",
                                             std::chrono::milliseconds(3000)},
       {"无法连接账号服务，请检查网络后重试。", "NETWORK_ERROR", {}}, "ERROR account_sync: 访问账号服务失败：/api/auth/me"},
      {"body cut short", {200, R"({"ok": true, "data": {"user": "someone"}})", "application/json", {}, true},
       {"无法连接账号服务，请检查网络后重试。", "NETWORK_ERROR", {}}, "ERROR account_sync: 访问账号服务失败：/api/auth/me"},
  };
  // One manager serves all cases, and each sets the answer for the same path before it asks, so a
  // case depends on no earlier one.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    logging::start_capture();
    service_.answer("GET", "/api/auth/me", c.answer);
    EXPECT_EQ(failure_of(), c.expected);
    // An empty expected text begins with the terminating zero, so its log is not looked at.
    if (*c.logged) EXPECT_NE(logging::captured().find(c.logged), std::string::npos) << logging::captured();
  }
  // After all the failures the same manager still returns the data of a good answer, without its
  // "ok" wrapper.
  service_.answer("GET", "/api/auth/me", {200, R"({"ok": true, "data": {"user": {"id": 1}}})"});
  EXPECT_EQ(manager_->_request("/api/auth/me", "GET"), Json::parse(R"({"user": {"id": 1}})"));
}

// Two calls to one path: a POST with body and token, and a GET with neither, to show which headers
// depend on them.
TEST_F(AccountRequest, SendsItsHeadersAndTheBodyAsWritten) {
  // The added slashes must be gone before the path is appended, or the requests would not be found
  // under "/api/echo".
  manager(service_.base_url() + "//");
  service_.answer("POST", "/api/echo", {200, R"({"ok": true, "data": {}})"});
  service_.answer("GET", "/api/echo", {200, R"({"ok": true, "data": {}})"});
  // "z" comes before "a" so that sorted keys would be noticed in the body.
  Json body = Json::object();
  body["z"] = "中文";
  body["a"] = Json::array({1, true, nullptr});
  manager_->_request("/api/echo", "POST", body, "secret-token");
  manager_->_request("/api/echo?product=tessary", "GET", std::nullopt, "");
  const auto requests = service_.requests_to("/api/echo");
  ASSERT_EQ(requests.size(), 2u);
  // Compared character by character: ", " and ": " as separators, and Chinese text without
  // escapes.
  EXPECT_EQ(requests[0].body, R"({"z": "中文", "a": [1, true, null]})");
  EXPECT_EQ(requests[0].headers.at("accept"), "application/json");
  // Supplied by the HTTPS client and not among the headers that the account client builds.
  EXPECT_EQ(requests[0].headers.at("user-agent"), net::user_agent());
  EXPECT_EQ(requests[0].headers.at("content-type"), "application/json");
  EXPECT_EQ(requests[0].headers.at("authorization"), "Bearer secret-token");
  EXPECT_EQ(requests[1].query, "product=tessary");
  EXPECT_FALSE(requests[1].headers.contains("authorization")) << "an empty token sends no header";
  EXPECT_FALSE(requests[1].headers.contains("content-type"));
  EXPECT_FALSE(requests[1].has_body);
}

// The expected code tells where each bundle was refused: TLS_ERROR means that it was loaded but
// does not vouch for this server, TLS_CONFIG_ERROR that it is missing or unusable.
TEST_F(AccountRequest, TrustsOnlyTheDeliveredBundle) {
  // This file and the empty one exist, so they get past the presence check and fail when the
  // certificates are read.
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
    manager("", c.bundle);
    EXPECT_EQ(failure_of(), c.expected);
    if (*c.logged) EXPECT_NE(logging::captured().find(c.logged), std::string::npos) << logging::captured();
  }
  // The system's own store would not trust the test authority either: the trusted bundle is what works.
  manager();
  // UNAUTHORIZED is not a code that the account client makes up; it arrives in the service's
  // reply, so the secure connection was established.
  EXPECT_EQ(failure_of().code, "UNAUTHORIZED");
}

// Lets the system pick a free port by binding to port 0, reads the number back and closes the
// socket. The socket never listens, so a connection to that port is refused.
int closed_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t length = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(fd);
  // The port is stored in network byte order and must be converted before it is put into an
  // address.
  return ntohs(address.sin_port);
}

// Refused addresses raise AccountAddressError before any connection; an allowed address where
// nobody answers is an ordinary NETWORK_ERROR.
TEST_F(AccountRequest, BaseAddressRulesAndUnreachableService) {
  manager("https://127.0.0.1:" + std::to_string(closed_port()));
  EXPECT_EQ(failure_of("/api/auth/me?x=1"), (Failure{"无法连接账号服务，请检查网络后重试。", "NETWORK_ERROR", {}}));
  EXPECT_NE(logging::captured().find("访问账号服务失败：/api/auth/me?x=1"), std::string::npos);

  // The ftp address names this computer and is still refused: being on loopback excuses plain http
  // only.
  for (const char* base : {"", "account.example", "http://account.example", "ftp://127.0.0.1/x"}) {
    SCOPED_TRACE(base);
    settings_.api_base = base;
    // Construction succeeds with a refused address, so the program can start with it; the error
    // comes with the first request.
    DesktopAccountManager refusing(dir_.path(), settings_);
    EXPECT_THROW(refusing._request("/api/auth/me", "GET"), AccountAddressError);
  }

  // Plain http is for a service on this computer only, and a redirect is never followed.
  testing_support::FakeWebsite local;
  testing_support::FakeAnswer moved;
  moved.status = 302;
  // The target lies on the fake HTTPS service, which keeps a list of its requests and would show a
  // followed redirect.
  moved.location = service_.base_url() + "/api/auth/me";
  local.answer("/api/auth/me", moved);
  local.answer("/api/ok", {200, R"({"ok": true, "data": {"n": 1}})"});
  // The missing bundle does no harm here, because it is looked for only when the address is https.
  manager(local.url(""), (dir_ / "missing.pem").string());
  EXPECT_EQ(manager_->_request("/api/ok", "GET"), Json::parse(R"({"n": 1})"));
  // The redirect is reported with its own status, like any other status outside 200 to 299.
  EXPECT_EQ(failure_of(), (Failure{"账号服务请求失败（HTTP 302）", "HTTP_ERROR", 302}));
  // No earlier step of this test reached the service, so the empty list proves that the token was
  // not carried on to the redirect's target.
  EXPECT_TRUE(service_.requests().empty());
}

}  // namespace
