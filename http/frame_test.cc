/*
 * Checks the frame at two levels. The JSON rule, the error replies and the dispatch are called
 * directly, with route tables and requests built in place. The fixture further down writes each
 * request as text, sends it through serve_exchange and splits what comes back into status, headers
 * and body, so the order of the checks is tried as on a connection. Its `handled` counter is
 * raised by two of its handlers and read by the tests, which tells a refusal made in front of a
 * handler from one made inside it; each test gets a new fixture and starts at zero.
 */
#include "http/frame.h"

#include <gtest/gtest.h>

#include <map>

#include "base/detailed_error.h"
#include "base/log.h"
#include "http/byte_source.h"
#include "http/exchange.h"
#include "http/request_body.h"
#include "http/session_secret.h"

TEST(FrameGuard, JsonDeclarationRule) {
  struct Case {
    std::string content_type;
    bool passes;
  };
  // Parameters after ";" and the case of the letters don't count. The refused rows each miss one
  // part: "application/jsonx" has no "+json" ending, "text/x+json" has the ending but not the
  // type, and "application/json+" has the plus on the wrong side.
  const Case cases[] = {
      {"application/json", true},
      {"Application/JSON; charset=utf-8", true},
      {"application/merge-patch+json", true},
      {"application/vnd.api+json;v=1", true},
      {"text/plain", false},
      {"", false},
      {"application/jsonx", false},
      {"text/x+json", false},
      {"application/+json", true},
      {"application/json+", false},
  };
  for (const Case& c : cases) EXPECT_EQ(declares_json(c.content_type), c.passes) << c.content_type;
}

TEST(FrameErrors, AUserErrorThrownByAHandlerBecomesItsErrorReply) {
  struct Case {
    UserError error;
    int status;
    std::string body;
  };
  // The first row names no kind and expects 400, the status of invalid_input. The second shows
  // that a member that is present without a code is written as null, not left out.
  const Case cases[] = {
      {UserError("请先选择文件"), 400, R"({"error":"请先选择文件"})"},
      {UserError("冲突", ErrorKind::conflict, std::nullopt, UserError::CodeMember::Present), 409,
       R"({"error":"冲突","code":null})"},
      {UserError("已变化", ErrorKind::conflict, "file_list_changed", UserError::CodeMember::Present), 409,
       R"({"error":"已变化","code":"file_list_changed"})"},
      // A code kept inside the program stays out of the reply.
      {UserError("超时", ErrorKind::upstream_timeout, "AI_TIMEOUT"), 504, R"({"error":"超时"})"},
  };
  for (const Case& c : cases) {
    RouteTable routes;
    // A lambda that only throws would be deduced as returning void, hence the written return type.
    // The capture by reference holds because the route is used only within this round of the loop.
    routes.add("POST", "/x", "x", [&c](const HttpRequest&) -> HttpReply { throw c.error; });
    HttpRequest request;
    request.method = "POST";
    request.path = "/x";
    const HttpReply reply = dispatch_request(routes, request);
    EXPECT_EQ(reply.status, c.status);
    EXPECT_EQ(reply.content_type, "application/json");
    EXPECT_EQ(reply.body, c.body);
  }
}

// Git's own text travels under "details" beside the sentence; without any, the reply is the plain one.
TEST(FrameErrors, AnotherProgramsWordsGoUnderDetails) {
  struct Case {
    // Declared as DetailedUserError because `throw c.error` copies the declared type; as a
    // UserError the details would be cut off and error_reply's cast would find nothing.
    DetailedUserError error;
    int status;
    std::string body;
  };
  const Case cases[] = {
      {DetailedUserError("继续变基失败", ErrorKind::internal, "error: could not apply 1a2b3c"), 500,
       R"({"error":"继续变基失败","details":"error: could not apply 1a2b3c"})"},
      {DetailedUserError("标记失败", ErrorKind::conflict, "fatal: x"), 409,
       R"({"error":"标记失败","details":"fatal: x"})"},
      {DetailedUserError("拣选失败", ErrorKind::internal, ""), 500, R"({"error":"拣选失败"})"},
  };
  for (const Case& c : cases) {
    RouteTable routes;
    routes.add("POST", "/x", "x", [&c](const HttpRequest&) -> HttpReply { throw c.error; });
    HttpRequest request;
    request.method = "POST";
    request.path = "/x";
    const HttpReply reply = dispatch_request(routes, request);
    EXPECT_EQ(reply.status, c.status);
    EXPECT_EQ(reply.body, c.body);
  }
}

TEST(FrameErrors, EachKindIsAnsweredWithItsStatus) {
  // upstream_refused is not in the table: it has no status of its own and is tried below.
  const std::pair<ErrorKind, int> table[] = {
      {ErrorKind::invalid_input, 400},   {ErrorKind::not_found, 404},       {ErrorKind::conflict, 409},
      {ErrorKind::internal, 500},        {ErrorKind::upstream_failed, 502}, {ErrorKind::unavailable, 503},
      {ErrorKind::upstream_timeout, 504},
  };
  for (const auto& [kind, status] : table) {
    UserError error("x", kind);
    error.upstream_status = 299;  // read only for a refusal passed on
    EXPECT_EQ(reply_status(error), status) << status;
  }
  // Another service's refusal keeps that service's status, whatever it is.
  for (const int passed_on : {401, 429, 503}) {
    UserError refused("x", ErrorKind::upstream_refused);
    refused.upstream_status = passed_on;
    EXPECT_EQ(reply_status(refused), passed_on);
  }
}

TEST(FrameErrors, AnythingElseIsLoggedAndAnsweredWithTheGeneric500) {
  RouteTable routes;
  routes.add("GET", "/x", "x", [](const HttpRequest&) -> HttpReply { throw std::logic_error("broken"); });
  HttpRequest request;
  request.method = "GET";
  request.path = "/x";
  logging::start_capture();
  const HttpReply reply = dispatch_request(routes, request);
  EXPECT_EQ(reply.status, 500);
  // The exact text shows that "broken" stays out of the reply; the log below is where it has to
  // appear, with the exception's type.
  EXPECT_EQ(reply.body, "500 Internal Server Error");
  const std::string log = logging::captured();
  EXPECT_NE(log.find(" ERROR app: 请求处理失败：GET /x\n"), std::string::npos) << log;
  EXPECT_NE(log.find("std::logic_error: broken"), std::string::npos) << log;
}

// The checks over the wire, in front of a route table of the test's own: each request goes
// through the same exchange as on a connection.
namespace {

constexpr int PORT = 8123;
// 43 characters. The secret test builds its near misses from it: one with the last character
// changed, one cut to 42.
const std::string SECRET = "s3cr3t-s3cr3t-s3cr3t-s3cr3t-s3cr3t-s3cr3t-s";

struct Answer {
  int status = 0;
  std::string body;
  std::map<std::string, std::string> headers;  // names as sent
  // Throws if the body is not JSON, as with the plain 404 and 405, so tests call it only where an
  // error object is expected.
  Json json() const { return Json::parse(body); }
};

class FrameOverTheWire : public ::testing::Test {
 protected:
  FrameOverTheWire() {
    routes.add("GET", "/", "page", [](const HttpRequest&) { return HttpReply::html("<p>page</p>"); });
    routes.add("GET", "/api/items", "items", [this](const HttpRequest&) {
      ++handled;
      return HttpReply::json(Json{{"total", 1}});
    });
    routes.add("GET", SIGN_IN_CALLBACK_PATH, "callback", [](const HttpRequest&) { return HttpReply::html("ok"); });
    routes.add("POST", "/api/stages", "stages", [this](const HttpRequest& request) {
      // Counted before the body is looked at, so a request answered 400 from here still shows as
      // handled.
      ++handled;
      const Json body = read_json_body(request);
      if (!body.contains("stages") || !body["stages"].is_array()) throw UserError("项目阶段必须是列表");
      return HttpReply::json(body);
    });
  }

  // `headers` replace the Host and Cookie a request carries by default; "" leaves one out.
  Answer ask(const std::string& method, const std::string& target, std::map<std::string, std::string> headers = {},
             const std::string& body = "") {
    // try_emplace leaves a name the caller gave alone, even with "", which is then skipped when
    // the lines are written: that is how a test sends no cookie.
    headers.try_emplace("Host", "127.0.0.1:" + std::to_string(PORT));
    headers.try_emplace("Cookie", std::string(SESSION_COOKIE) + "=" + SECRET);
    std::string text = method + " " + target + " HTTP/1.1\r\n";
    for (const auto& [name, value] : headers) {
      if (!value.empty()) text += name + ": " + value + "\r\n";
    }
    // Without a body no length is declared, so a request that passes the checks goes straight to
    // the route and nothing more is read.
    if (!body.empty()) text += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    if (!headers.contains("Connection")) text += "Connection: close\r\n";
    text += "\r\n" + body;

    TextSource in(text);
    std::string out;
    ExchangeContext context{routes, SECRET};
    context.local_port = PORT;
    serve_exchange(in, [&out](std::string_view bytes) { out.append(bytes); return true; }, context);

    Answer answer;
    // "HTTP/1.1 " is 9 characters, so the three digits start at 9. An exchange that wrote nothing
    // would make substr throw, which fails the test.
    answer.status = std::stoi(out.substr(9, 3));
    const size_t end = out.find("\r\n\r\n");
    // Taken as sent, with no chunks joined or coding undone; the routes here answer whole and no
    // request asks for compression.
    answer.body = out.substr(end + 4);
    // Starts behind the status line and steps from line to line. After the last field `at` is end
    // + 2, on the empty line, which ends the loop.
    for (size_t at = out.find("\r\n") + 2; at < end; at = out.find("\r\n", at) + 2) {
      const std::string line = out.substr(at, out.find("\r\n", at) - at);
      answer.headers.emplace(line.substr(0, line.find(": ")), line.substr(line.find(": ") + 2));
    }
    return answer;
  }

  RouteTable routes;
  int handled = 0;
};

}  // namespace

TEST_F(FrameOverTheWire, GuardRunsBeforeRoutingForEveryPost) {
  struct Case {
    std::string path;
    std::string content_type;
    std::string body;
    int status;
    std::string error;
  };
  // The guard's place shows in the third and fourth rows: an unknown path and a wrong method still
  // get 415. Declared as JSON, the same paths get 404 and 405, so the route was looked up only
  // then.
  const Case cases[] = {
      {"/api/stages", "text/plain", "{}", 415, "请求格式无效，请刷新页面后重试"},
      {"/api/stages", "", "{\"stages\": []}", 415, "请求格式无效，请刷新页面后重试"},
      {"/api/no-such-route", "", "", 415, "请求格式无效，请刷新页面后重试"},
      {"/api/items", "text/plain", "", 415, "请求格式无效，请刷新页面后重试"},
      {"/api/no-such-route", "application/json", "", 404, ""},
      {"/api/items", "application/json", "", 405, ""},
      {"/api/stages", "application/json; charset=utf-8", "{}", 400, "项目阶段必须是列表"},
  };
  for (const Case& c : cases) {
    const Answer answer = ask("POST", c.path, {{"Content-Type", c.content_type}}, c.body);
    EXPECT_EQ(answer.status, c.status) << c.path << " " << c.content_type;
    if (!c.error.empty()) {
      EXPECT_EQ(answer.json(), (Json{{"error", c.error}})) << c.path;
    }
  }
  // Only the last row got to a handler, which counted it and then refused its missing list with
  // 400.
  EXPECT_EQ(handled, 1);
  EXPECT_EQ(ask("POST", "/api/no-such-route", {{"Content-Type", "application/json"}}).body, "404 Not Found");
  // Other methods are let through the guard: the route decides.
  EXPECT_EQ(ask("DELETE", "/api/items").status, 405);
}

TEST_F(FrameOverTheWire, OnlyOurOwnHostIsAnswered) {
  const std::string port = std::to_string(PORT);
  struct Case {
    std::string host;
    int status;
  };
  // The refused rows include our address without its port, with another port, and a name that only
  // begins with localhost, since the host is compared whole.
  const Case cases[] = {
      {"127.0.0.1:" + port, 200},    {"localhost:" + port, 200}, {"LOCALHOST:" + port, 200},
      {"evil.example:" + port, 403}, {"127.0.0.1", 403},         {"127.0.0.1:1", 403},
      {"localhost.evil.example:" + port, 403},
  };
  for (const Case& c : cases) {
    const Answer answer = ask("GET", "/api/items", {{"Host", c.host}});
    EXPECT_EQ(answer.status, c.status) << c.host;
    if (c.status == 403) {
      EXPECT_EQ(answer.json(), (Json{{"error", "请求来源无效"}}));
    }
  }
  // Before the JSON guard, too.
  EXPECT_EQ(ask("POST", "/api/x", {{"Host", "evil.example:" + port}}).status, 403);
}

TEST_F(FrameOverTheWire, OnlyRequestsCarryingThisStartsSecretAreAnswered) {
  // Same length as the secret and different only in its last character, so a comparison that stops
  // early would let it pass.
  std::string other = SECRET;
  other.back() = 'A';
  struct Case {
    std::string label;
    std::string path;
    std::string cookie;
    int status;
  };
  const Case cases[] = {
      {"no cookie", "/api/items", "", 403},
      {"another secret", "/api/items", "tessary_session=" + other, 403},
      {"a prefix of it", "/api/items", "tessary_session=" + SECRET.substr(0, 42), 403},
      {"under another name", "/api/items", "session=" + SECRET, 403},
      {"among other cookies", "/api/items", "a=1; tessary_session=" + SECRET + "; b=2", 200},
      {"the page without it", "/", "", 403},
      {"the address with another secret", "/?session=" + other, "", 403},
      // The system browser comes back from the account site without our cookie; its state is what
      // protects that one route.
      {"sign-in callback without it", SIGN_IN_CALLBACK_PATH, "", 200},
  };
  for (const Case& c : cases) {
    const Answer answer = ask("GET", c.path, {{"Cookie", c.cookie}});
    EXPECT_EQ(answer.status, c.status) << c.label;
    if (c.status == 403) {
      EXPECT_EQ(answer.json(), (Json{{"error", "请求来源无效"}})) << c.label;
    }
  }
  EXPECT_EQ(ask("POST", "/api/stages", {{"Cookie", ""}, {"Content-Type", "application/json"}}, "{}").status, 403);
  // One count for all of the above: the row with other cookies. The sign-in callback was answered
  // 200 too, but its handler doesn't count.
  EXPECT_EQ(handled, 1);

  // The printed address: the browser is sent on to the page without the secret in its address bar,
  // holding it as a cookie that scripts can't read and other sites can't send.
  const Answer entry = ask("GET", "/?session=" + SECRET, {{"Cookie", ""}});
  EXPECT_EQ(entry.status, 303);
  EXPECT_EQ(entry.headers.at("Location"), "/");
  EXPECT_EQ(entry.headers.at("Set-Cookie"), "tessary_session=" + SECRET + "; Path=/; HttpOnly; SameSite=Strict");
}

TEST_F(FrameOverTheWire, RequestsFromOtherPagesAreRefusedBeforeAnyHandler) {
  const std::string port = std::to_string(PORT);
  struct Case {
    std::map<std::string, std::string> headers;
    int status;
  };
  // Host and cookie are the valid defaults in each row, so a 403 can come only from the headers
  // shown.
  const Case cases[] = {
      {{{"Origin", "http://127.0.0.1:" + port}}, 200},
      {{{"Origin", "http://localhost:" + port}}, 200},
      {{{"Sec-Fetch-Site", "same-origin"}}, 200},
      {{{"Sec-Fetch-Site", "none"}}, 200},  // typed into the address bar, or opened from outside a browser
      {{{"Origin", "http://evil.example"}}, 403},
      {{{"Origin", "http://127.0.0.1:1"}}, 403},  // another server of this machine
      {{{"Origin", "https://127.0.0.1:" + port}}, 403},
      {{{"Origin", "null"}}, 403},
      {{{"Sec-Fetch-Site", "cross-site"}}, 403},
      {{{"Sec-Fetch-Site", "same-site"}}, 403},  // a page on another port of this machine
      {{{"Upgrade", "websocket"}, {"Connection", "Upgrade"}}, 403},
      {{{"Connection", "keep-alive, Upgrade"}}, 403},
  };
  int allowed = 0;
  for (const Case& c : cases) {
    const std::string label = c.headers.begin()->first + ": " + c.headers.begin()->second;
    const Answer answer = ask("GET", "/api/items", c.headers);
    EXPECT_EQ(answer.status, c.status) << label;
    if (c.status == 403) {
      EXPECT_EQ(answer.json(), (Json{{"error", "请求来源无效"}})) << label;
    }
    allowed += c.status == 200 ? 1 : 0;
  }
  // Four rows are allowed, and the counter must say the same: a handler that ran for a refused
  // request would make it larger.
  EXPECT_EQ(handled, allowed);
  // The sign-in callback is exempt from the site check, not from the refusal of upgrades.
  EXPECT_EQ(ask("GET", SIGN_IN_CALLBACK_PATH, {{"Cookie", ""}, {"Sec-Fetch-Site", "cross-site"}}).status, 200);
  // Without the cookie, as above, so what turns the 200 into 403 is the upgrade.
  EXPECT_EQ(ask("GET", SIGN_IN_CALLBACK_PATH, {{"Cookie", ""}, {"Upgrade", "websocket"}}).status, 403);
}
