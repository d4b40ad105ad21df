// The frame over real HTTP: guard, body rule, routing, the server's own answers, the page.
#include <gtest/gtest.h>

#include <map>

#include "app/api_test_support.h"
#include "base/log.h"
#include "tests/support/git_fixture.h"
#include "tests/support/temp_dir.h"

using testing_support::TempDir;

class FrameOverHttp : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(dir / "root");
    std::filesystem::copy(testing_support::source_resources(), dir / "resources",
                          std::filesystem::copy_options::recursive);
    api = std::make_unique<ApiServer>(dir / "root", dir / "data", (dir / "resources").string());
  }
  TempDir dir;
  std::unique_ptr<ApiServer> api;
};

TEST_F(FrameOverHttp, GuardRunsBeforeRoutingForEveryPost) {
  struct Case {
    std::string path;
    std::string content_type;
    std::string body;
    int status;
    std::string error;
  };
  const Case cases[] = {
      {"/api/project-stages", "text/plain", "{}", 415, "请求格式无效，请刷新页面后重试"},
      {"/api/project-stages", "", "{\"stages\": []}", 415, "请求格式无效，请刷新页面后重试"},
      {"/api/no-such-route", "", "", 415, "请求格式无效，请刷新页面后重试"},
      {"/api/repos", "text/plain", "", 415, "请求格式无效，请刷新页面后重试"},
      {"/api/no-such-route", "application/json", "", 404, ""},
      {"/api/repos", "application/json", "", 405, ""},
      {"/api/project-stages", "application/json; charset=utf-8", "{}", 400, "项目阶段必须是列表"},
  };
  for (const Case& c : cases) {
    const auto response = api->post(c.path, c.body, c.content_type);
    EXPECT_EQ(response.status, c.status) << c.path << " " << c.content_type;
    if (!c.error.empty()) {
      EXPECT_EQ(response.json(), (Json{{"error", c.error}})) << c.path;
    }
  }
  // Other methods are let through the guard: the route decides.
  EXPECT_EQ(api->request("DELETE", "/api/repos", "", {}).status, 405);
}

TEST_F(FrameOverHttp, BodyRuleTreatsEmptyValuesAsAnEmptyObject) {
  struct Case {
    std::string body;
    int status;
    std::string error;
  };
  // POST /api/project-stages answers "项目阶段必须是列表" for an empty object: it shows the body was
  // taken as {} rather than refused.
  const Case cases[] = {
      {"", 400, "项目阶段必须是列表"},        {"null", 400, "项目阶段必须是列表"},
      {"[]", 400, "项目阶段必须是列表"},      {"0", 400, "项目阶段必须是列表"},
      {"false", 400, "项目阶段必须是列表"},   {"\"\"", 400, "项目阶段必须是列表"},
      {"{not json", 400, "项目阶段必须是列表"}, {"[1]", 400, "请求格式不正确"},
      {"\"x\"", 400, "请求格式不正确"},       {"true", 400, "请求格式不正确"},
      {"3", 400, "请求格式不正确"},
      // Numbers are judged as written, whatever their size: a double cannot hold the first ones.
      {"1e400", 400, "请求格式不正确"},        {"-1E+400", 400, "请求格式不正确"},
      {"1e-400", 400, "请求格式不正确"},       {" 123456789012345678901234567890\n", 400, "请求格式不正确"},
      {"0.0", 400, "项目阶段必须是列表"},      {"-0e999", 400, "项目阶段必须是列表"},
      {"01", 400, "项目阶段必须是列表"},       {"1e", 400, "项目阶段必须是列表"},
  };
  for (const Case& c : cases) {
    const auto response = api->post("/api/project-stages", c.body);
    EXPECT_EQ(response.status, c.status) << c.body;
    EXPECT_EQ(response.json(), (Json{{"error", c.error}})) << c.body;
  }
}

TEST_F(FrameOverHttp, OnlyOurOwnHostIsAnswered) {
  const std::string port = std::to_string(api->port());
  struct Case {
    std::string host;
    int status;
  };
  const Case cases[] = {
      {"127.0.0.1:" + port, 200}, {"localhost:" + port, 200},  {"LOCALHOST:" + port, 200},
      {"evil.example:" + port, 403}, {"127.0.0.1", 403},        {"127.0.0.1:1", 403},
      {"localhost.evil.example:" + port, 403},
  };
  for (const Case& c : cases) {
    const auto response = api->get("/api/project-stages", {{"Host", c.host}});
    EXPECT_EQ(response.status, c.status) << c.host;
    if (c.status == 403) {
      EXPECT_EQ(response.json(), (Json{{"error", "请求来源无效"}}));
    }
  }
  // Before the JSON guard, too.
  const auto refused = api->request("POST", "/api/x", "", {{"Host", "evil.example:" + port}});
  EXPECT_EQ(refused.status, 403);
}

TEST_F(FrameOverHttp, OnlyRequestsCarryingThisStartsSecretAreAnswered) {
  const std::string secret = api->session_secret();
  ASSERT_EQ(secret.size(), 43u);
  ASSERT_EQ(secret.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"), std::string::npos);
  std::string other = secret;
  other.back() = other.back() == 'A' ? 'B' : 'A';
  struct Case {
    std::string label;
    std::string path;
    std::string cookie;
    int status;
  };
  const Case cases[] = {
      {"no cookie", "/api/project-stages", "", 403},
      {"another secret", "/api/project-stages", "tessary_session=" + other, 403},
      {"a prefix of it", "/api/project-stages", "tessary_session=" + secret.substr(0, 42), 403},
      {"under another name", "/api/project-stages", "session=" + secret, 403},
      {"among other cookies", "/api/project-stages", "a=1; tessary_session=" + secret + "; b=2", 200},
      {"the page without it", "/", "", 403},
      {"static files without it", "/static/app.js", "", 403},
      {"the address with another secret", "/?session=" + other, "", 403},
      // The system browser comes back from the account site without our cookie; its state is what
      // protects that one route.
      {"sign-in callback without it", "/api/auth/callback", "", 200},
  };
  for (const Case& c : cases) {
    const auto response = api->get(c.path, {{"Cookie", c.cookie}});
    EXPECT_EQ(response.status, c.status) << c.label;
    if (c.status == 403) {
      EXPECT_EQ(response.json(), (Json{{"error", "请求来源无效"}})) << c.label;
    }
  }
  EXPECT_EQ(api->request("POST", "/api/project-stages", "{}", {{"Cookie", ""}, {"Content-Type", "application/json"}}).status,
            403);

  // The printed address: the browser is sent on to the page without the secret in its address bar,
  // holding it as a cookie that scripts can't read and other sites can't send.
  const auto entry = api->get("/?session=" + secret, {{"Cookie", ""}});
  EXPECT_EQ(entry.status, 303);
  EXPECT_EQ(entry.header("location"), "/");
  EXPECT_EQ(entry.header("set-cookie"), "tessary_session=" + secret + "; Path=/; HttpOnly; SameSite=Strict");
}

TEST_F(FrameOverHttp, RequestsFromOtherPagesAreRefusedBeforeAnyHandler) {
  testing_support::GitRepo::init(dir / "root" / "app").commit_file("a", "a\n", "one");
  const std::string port = std::to_string(api->port());
  struct Case {
    std::map<std::string, std::string> headers;
    int status;
  };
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
  for (const Case& c : cases) {
    const std::string label = c.headers.begin()->first + ": " + c.headers.begin()->second;
    const auto response = api->get("/api/repos", c.headers);
    EXPECT_EQ(response.status, c.status) << label;
    if (c.status == 403) {
      EXPECT_EQ(response.json(), (Json{{"error", "请求来源无效"}})) << label;
    } else {
      EXPECT_EQ(response.json()["total"], 1) << label;
    }
  }
  // The sign-in callback is opened by the system browser from the account site: it is exempt
  // from the site check, not from the refusal of upgrades.
  EXPECT_EQ(api->get("/api/auth/callback", {{"Cookie", ""}, {"Sec-Fetch-Site", "cross-site"}}).status, 200);
  EXPECT_EQ(api->get("/api/auth/callback", {{"Cookie", ""}, {"Upgrade", "websocket"}}).status, 403);
}

TEST_F(FrameOverHttp, PageAllowsNoFramesAndNoScriptFromElsewhere) {
  const auto page = api->get("/");
  ASSERT_EQ(page.status, 200);
  const std::string policy = "; " + page.header("content-security-policy") + ";";
  for (const std::string directive : {"default-src 'self'", "script-src 'self'", "connect-src 'self'",
                                      "frame-src 'none'", "child-src 'none'", "frame-ancestors 'none'"}) {
    EXPECT_NE(policy.find("; " + directive + ";"), std::string::npos) << directive << " in " << policy;
  }
  // The policy forbids inline script: the page must not need any.
  EXPECT_EQ(page.body.find("<script>"), std::string::npos);
  for (size_t at = page.body.find("<script"); at != std::string::npos; at = page.body.find("<script", at + 1)) {
    EXPECT_NE(page.body.substr(at, page.body.find('>', at) - at).find(" src=\"/static/"), std::string::npos);
  }
}

TEST_F(FrameOverHttp, RepositoryRoutesTakeIdsWithSlashesAndNeverAnEmptyId) {
  testing_support::GitRepo::init(dir / "root" / "work" / "tools").commit_file("a", "a\n", "one");
  testing_support::GitRepo::init(dir / "root" / "a" / "diff").commit_file("a", "a\n", "one");
  EXPECT_EQ(api->get("/api/repo/work/tools/history").status, 200);
  EXPECT_EQ(api->get("/api/repo/work%2Ftools/history").status, 200);
  EXPECT_EQ(api->get("/api/repo/work/x/../tools/history").status, 200);
  EXPECT_EQ(api->get("/api/repo/a/diff/history").json()["commits"].size(), 1u);
  EXPECT_EQ(api->get("/api/repo//history").status, 404);
  EXPECT_EQ(api->get("/api/repo/history").status, 404);
  EXPECT_EQ(api->get("/api/repo/nothing/history").json(), (Json{{"error", "找不到 Git 仓库"}}));
  EXPECT_EQ(api->get("/api/repo/..%2F..%2Fetc/history").status, 404);
  EXPECT_EQ(api->get("/api/repo/a%00b/history").status, 404);
}

TEST_F(FrameOverHttp, PageEscapesTheScanRootAndFollowsTemplateEdits) {
  std::filesystem::create_directories(dir / "a<b&c");
  SettingsChange change;
  change.scan_root = (dir / "a<b&c").string();
  api->service().settings_store().save(change);
  const auto first = api->get("/");
  EXPECT_EQ(first.status, 200);
  EXPECT_NE(first.content_type.find("text/html"), std::string::npos);
  EXPECT_NE(first.body.find("a&lt;b&amp;c"), std::string::npos);
  EXPECT_EQ(first.body.find("a<b&c"), std::string::npos);

  testing_support::write_file(dir / "resources" / "templates" / "index.html", "<p>edited {{scan_root}}</p>");
  EXPECT_EQ(api->get("/").body, "<p>edited " + dir.path().string() + "/a&lt;b&amp;c</p>");

  std::filesystem::remove(dir / "resources" / "templates" / "index.html");
  logging::start_capture();
  EXPECT_EQ(api->get("/").status, 500);
  EXPECT_NE(logging::captured().find(" ERROR app: "), std::string::npos);
  EXPECT_EQ(api->get("/api/project-stages").status, 200);  // the server goes on
}

TEST_F(FrameOverHttp, StaticFilesStayInsideTheirFolder) {
  testing_support::write_file(dir / "resources" / "static" / "sub" / "x.js", "export {};");
  testing_support::write_file(dir / "secret.txt", "secret");
  std::filesystem::create_symlink(dir / "secret.txt", dir / "resources" / "static" / "link.txt");
  const auto js = api->get("/static/sub/x.js");
  EXPECT_EQ(js.status, 200);
  EXPECT_EQ(js.body, "export {};");
  EXPECT_EQ(js.content_type, "text/javascript");
  for (const std::string path : {"/static/../templates/index.html", "/static/%2e%2e/templates/index.html",
                                 "/static/..%2F..%2Fsecret.txt", "/static/link.txt", "/static/", "/static/sub",
                                 "/static/missing.css", "/static//etc/passwd"}) {
    EXPECT_EQ(api->get(path).status, 404) << path;
  }
}
