/*
 * Exercises the routes that with_browser_bridge builds by sending raw HTTP requests over real
 * connections to a running test server. A test builds its table from a small set of service routes
 * and a scripted host, serves it, then compares status line and body, and often the host's own
 * record of calls, with literal expectations. The request passes from the server into the host,
 * which settles a BridgeReply at once, later from another thread, or not at all, and the route
 * turns that outcome into the HTTP answer. The host is declared before the table and the server,
 * so it is destroyed after both. The last test needs no server: it checks the script's insertion
 * into page text directly.
 */
#include "desktop/browser_bridge_routes.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/json_file.h"
#include "tests/support/raw_http_client.h"
#include "tests/support/test_http_server.h"

namespace {

using testing_support::RawHttpConnection;
using testing_support::TestHttpServer;

// Answers as a browser window's host would: the picker later, from a thread of its own (a dialog
// the user closes), the others at once; writes down every call.
class ScriptedHost final : public BridgeHost {
 public:
  ~ScriptedHost() override {
    // Destroying a std::thread that is still joinable terminates the process, so each delayed
    // answer is waited for here.
    for (std::thread& thread : later_) thread.join();
  }

  std::vector<std::string> calls() {
    // The copy is made under the lock because requests are handled on another thread than the
    // test's, which is blocked reading the reply meanwhile.
    std::lock_guard lock(mutex_);
    return calls_;
  }

  void choose_directory(std::unique_ptr<BridgeReply> reply, std::string start) override {
    note("choose_directory " + start);
    // The closure owns the reply and its own copy of the start folder and touches no member of the
    // host, so it needs no lock when it runs. Holding a unique_ptr makes it move-only, which
    // std::thread accepts.
    later_.emplace_back([reply = std::move(reply), start]() mutable {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      if (start == "cancel") {
        reply->resolve_null();
      } else {
        // A start of "/home/u" comes back as "/home/u/选中"; the non-ASCII ending also checks that
        // UTF-8 text survives the JSON answer.
        reply->resolve_string(start + "/选中");
      }
    });
  }
  // Two page operations arrive here, told apart by the flag: open_download_page sets it,
  // open_external_url does not. The suffix in the note lets a test see which one was routed.
  void open_external_url(std::unique_ptr<BridgeReply> reply, std::string url, bool download_page) override {
    note("open_external_url " + url + (download_page ? " download_page" : ""));
    // The refusal is a plain prefix match, enough to show a rejection turning into a 400 whose
    // error is this message.
    if (url.starts_with("https://evil")) {
      reply->reject("只能打开 Corvane 官方授权页面");
    } else {
      reply->resolve_true();
    }
  }
  void open_repo_folder(std::unique_ptr<BridgeReply> reply, std::string target, bool terminal) override {
    note("open_repo_folder " + target + (terminal ? " terminal" : ""));
    reply->resolve_true();
  }
  // Drops the reply unanswered.
  void open_repo_file(std::unique_ptr<BridgeReply>, std::string target, std::string path) override {
    // The unnamed reply is destroyed without being settled when the call ends; the test expects
    // the request to finish with a null value.
    note("open_repo_file " + target + " " + path);
  }

 private:
  void note(const std::string& call) {
    std::lock_guard lock(mutex_);
    calls_.push_back(call);
  }

  std::mutex mutex_;
  std::vector<std::string> calls_;
  // Grows with each choose_directory call and is not covered by mutex_, so the host may be
  // destroyed only once no request can reach it.
  std::vector<std::thread> later_;
};

// The service's side: its page and one endpoint of its own.
RouteTable service_routes() {
  RouteTable routes;
  routes.add("GET", "/", "index", [](const HttpRequest&) {
    return HttpReply::html("<html><head><title>t</title></head><body><script type=\"module\" src=\"/static/app.js\"></script></body></html>");
  });
  routes.add("GET", "/api/own", "own", [](const HttpRequest&) { return HttpReply::json(Json{{"own", true}}); });
  return routes;
}

struct Answer {
  std::string status;  // "HTTP/1.1 200 OK"
  std::string body;
};

// Opens a new connection for each request and reads until the server closes it, so the request
// must carry "Connection: close".
Answer answer_of(const TestHttpServer& server, const std::string& head_and_body) {
  RawHttpConnection connection(server.port());
  EXPECT_TRUE(connection.send(head_and_body));
  const std::string& reply = connection.read_to_end();
  const size_t body_start = reply.find("\r\n\r\n");
  // The 4 skips the blank-line separator itself. A reply without one gives an empty body, which
  // then fails the comparison instead of throwing from substr.
  return {testing_support::status_line(reply), body_start == std::string::npos ? "" : reply.substr(body_start + 4)};
}

// Passing `fields` replaces the default Content-Type line instead of adding to it, so a caller
// that wants JSON plus other headers repeats it. Each header line given must end in CRLF.
std::string post(const TestHttpServer& server, const std::string& path, const std::string& body,
                 const std::string& fields = "Content-Type: application/json\r\n") {
  return "POST " + path + " HTTP/1.1\r\n" + server.host_and_cookie() + fields +
         "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

std::string get(const TestHttpServer& server, const std::string& path) {
  return "GET " + path + " HTTP/1.1\r\n" + server.host_and_cookie() + "Connection: close\r\n\r\n";
}

TEST(BrowserBridgeRoutes, EachCallReachesTheHostAndComesBackAsItsAnswer) {
  struct Case {
    const char* path;
    const char* body;
    const char* call;    // what the host was asked; "" none
    const char* status;
    const char* answer;  // the reply's body
  };
  // Expected calls are exact text, spaces included: an empty target with the terminal flag gives
  // "open_repo_folder  terminal" with two spaces, and without the flag "open_repo_folder " with
  // one at the end.
  const Case cases[] = {
      {"/api/bridge/open_external_url", R"({"args":["https://www.corvane.example/desktop-authorize.html"]})",
       "open_external_url https://www.corvane.example/desktop-authorize.html", "HTTP/1.1 200 OK", R"({"value":true})"},
      {"/api/bridge/open_download_page", R"({"args":["https://evil.example/"]})",
       "open_external_url https://evil.example/ download_page", "HTTP/1.1 400 Bad Request",
       R"({"error":"只能打开 Corvane 官方授权页面"})"},
      // Answered later on another thread: the request waits for it.
      {"/api/bridge/choose_directory", R"({"args":["/home/u"]})", "choose_directory /home/u", "HTTP/1.1 200 OK",
       R"({"value":"/home/u/选中"})"},
      {"/api/bridge/choose_directory", R"({"args":["cancel"]})", "choose_directory cancel", "HTTP/1.1 200 OK",
       R"({"value":null})"},
      // Missing arguments are "", as the native window reads them; extra ones are ignored.
      {"/api/bridge/open_in_terminal", R"({"args":[]})", "open_repo_folder  terminal", "HTTP/1.1 200 OK",
       R"({"value":true})"},
      {"/api/bridge/open_in_file_manager", R"({"args":["work/app", "more"]})", "open_repo_folder work/app",
       "HTTP/1.1 200 OK", R"({"value":true})"},
      {"/api/bridge/open_in_file_manager", R"({})", "open_repo_folder ", "HTTP/1.1 200 OK", R"({"value":true})"},
      // A host that never answers leaves the page with nothing, not a hung request.
      {"/api/bridge/open_repo_file", R"({"args":["r","a b.txt"]})", "open_repo_file r a b.txt", "HTTP/1.1 200 OK",
       R"({"value":null})"},
      {"/api/bridge/open_in_Terminal", R"({"args":["r"]})", "", "HTTP/1.1 400 Bad Request",
       R"({"error":"未知的桌面功能：open_in_Terminal"})"},
      // The window test's operation only when the run offers it.
      {"/api/bridge/report_rendered", R"({"args":[3]})", "", "HTTP/1.1 400 Bad Request",
       R"({"error":"未知的桌面功能：report_rendered"})"},
      // The one body rule: a body that is not an object is refused before any operation runs.
      {"/api/bridge/open_external_url", R"(["https://www.corvane.example/desktop-authorize.html"])", "",
       "HTTP/1.1 400 Bad Request", R"({"error":"请求格式不正确"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.path) + " " + c.body);
    // A new host and server for each case keep the record down to what this one request caused.
    ScriptedHost host;
    const RouteTable routes = with_browser_bridge(service_routes(), host, false);
    TestHttpServer server(routes);
    const Answer answer = answer_of(server, post(server, c.path, c.body));
    EXPECT_EQ(answer.status, c.status);
    EXPECT_EQ(answer.body, c.answer);
    const std::vector<std::string> calls = host.calls();
    if (std::string(c.call).empty()) {
      EXPECT_TRUE(calls.empty());
    } else {
      // Comparing with a one-element list checks the count as well as the text, so an operation
      // carried out twice would fail.
      EXPECT_EQ(calls, std::vector<std::string>{c.call});
    }
  }
}

// The bridge's endpoints pass the frame's checks like every other request: without the session
// cookie, from another site, or not declared as JSON, nothing reaches the host.
TEST(BrowserBridgeRoutes, TheFrameRefusesCallsBeforeTheHostSeesThem) {
  ScriptedHost host;
  const RouteTable routes = with_browser_bridge(service_routes(), host, false);
  TestHttpServer server(routes);
  const std::string body = R"({"args":["https://www.corvane.example/desktop-authorize.html"]})";
  // Ends the header block for the request written by hand below; post() can't build that one,
  // since it puts the session cookie in every request.
  const std::string length = "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n";
  struct Case {
    const char* what;
    std::string request;
    const char* status;
  };
  // Each of the POST cases departs from an acceptable request in one respect, so its status can be
  // tied to one check: the cross-site case, for example, still has its cookie and JSON type.
  const Case cases[] = {
      {"no cookie",
       "POST /api/bridge/open_external_url HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server.port()) +
           "\r\nContent-Type: application/json\r\n" + length + body,
       "HTTP/1.1 403 Forbidden"},
      {"another site",
       post(server, "/api/bridge/open_external_url", body,
            "Content-Type: application/json\r\nOrigin: https://evil.example\r\nSec-Fetch-Site: cross-site\r\n"),
       "HTTP/1.1 403 Forbidden"},
      {"a form post", post(server, "/api/bridge/open_external_url", body, "Content-Type: text/plain\r\n"),
       "HTTP/1.1 415 Unsupported Media Type"},
      {"a GET", get(server, "/api/bridge/open_external_url"), "HTTP/1.1 405 Method Not Allowed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(answer_of(server, c.request).status, c.status);
  }
  // One host serves all the cases, so a single look at the end covers every request above.
  EXPECT_TRUE(host.calls().empty());
}

TEST(BrowserBridgeRoutes, WindowTestOperationTakesTheCountAsANumber) {
  ScriptedHost host;
  // The true here is what offers report_rendered; the same request against a table built with
  // false is expected to answer 400 in the first test.
  const RouteTable routes = with_browser_bridge(service_routes(), host, true);
  TestHttpServer server(routes);
  const Answer answer = answer_of(server, post(server, "/api/bridge/report_rendered", R"({"args":[3]})"));
  EXPECT_EQ(answer.status, "HTTP/1.1 200 OK");
  EXPECT_EQ(answer.body, R"({"value":null})");
}

// The page loads the bridge's script before its own modules; everything else of the service is
// served as it was.
TEST(BrowserBridgeRoutes, ThePageLoadsTheScriptAndTheServiceKeepsItsRoutes) {
  ScriptedHost host;
  const RouteTable routes = with_browser_bridge(service_routes(), host, false);
  TestHttpServer server(routes);

  const Answer page = answer_of(server, get(server, "/"));
  EXPECT_EQ(page.status, "HTTP/1.1 200 OK");
  // The tag and its newline land right before the closing head tag, ahead of the module script in
  // the body.
  EXPECT_EQ(page.body,
            "<html><head><title>t</title><script src=\"/api/bridge/script.js\"></script>\n</head><body><script "
            "type=\"module\" src=\"/static/app.js\"></script></body></html>");

  const Answer script = answer_of(server, get(server, BRIDGE_SCRIPT_PATH));
  EXPECT_EQ(script.status, "HTTP/1.1 200 OK");
  // The flag must match the one given to with_browser_bridge, as the script's text is generated
  // from it.
  EXPECT_EQ(script.body, bridge_fetch_script(false));

  const Answer own = answer_of(server, get(server, "/api/own"));
  EXPECT_EQ(own.body, R"({"own":true})");
}

TEST(BrowserBridgeRoutes, ScriptIsInsertedAtTheHeadsEndOrElseAtTheStart) {
  // With two head ends, only the first gets the script.
  EXPECT_EQ(page_with_bridge_script("<head></head><head></head>"),
            "<head><script src=\"/api/bridge/script.js\"></script>\n</head><head></head>");
  EXPECT_EQ(page_with_bridge_script("<p>x</p>"), "<script src=\"/api/bridge/script.js\"></script>\n<p>x</p>");
}

}  // namespace
