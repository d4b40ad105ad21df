/*
 * Runs the update check against a fake website and a temporary resource folder, first by calling
 * check_for_update directly and then through the application's routes. A test installs a local
 * record, sets the website's answer for PATH, runs the check and compares the result or the exact
 * refusal. The number of requests the website has seen shows whether anything was sent, which is
 * how the tests prove that a bad local file or certificate stops the check early.
 */
#include "app_version/update_check.h"

#include <gtest/gtest.h>

#include "app_version/app_version_routes.h"
#include "app_version/release_info.h"
#include "base/log.h"
#include "http/frame.h"
#include "net/https_client.h"
#include "tests/support/fake_website.h"
#include "tests/support/temp_dir.h"

namespace {

using namespace std::chrono_literals;
using testing_support::FakeAnswer;
using testing_support::FakeWebsite;
using testing_support::TempDir;

constexpr const char* PATH = "/apps/tessary/release.json";
// Only carried inside the records as text; the check never requests it.
constexpr const char* PAGE = "https://www.corvane.example/apps/tessary/download.html";

// `extra` is put in right after the download page's closing quote, so it must be empty or start
// with a comma: `, "x": 1` gives a third member. The version isn't checked, which lets tests build
// bad records.
std::string release(const std::string& version, const std::string& extra = "") {
  return R"({"version": ")" + version + R"(", "download_page": ")" + PAGE + "\"" + extra + "}";
}

// A resource folder whose release.json says `version` (or holds `content` as it is).
class UpdateCheck : public ::testing::Test {
 protected:
  void install(const std::string& content) { testing_support::write_file(dir_ / RELEASE_FILE, content); }

  // The message of the ReleaseInfoError that the check ends with, or "" when it succeeds.
  std::string failure(std::chrono::milliseconds timeout = UPDATE_CHECK_TIMEOUT) {
    // `result_` is set only on success and keeps its earlier value after a failure. Tests must
    // therefore see "" from here before they read it.
    try {
      result_ = check_for_update(dir_.path(), site_.url(PATH), timeout);
      return "";
    } catch (const ReleaseInfoError& e) {
      return e.what();
    }
  }

  TempDir dir_;
  FakeWebsite site_;
  Json result_;
};

TEST_F(UpdateCheck, ComparesTheWebsitesVersionWithTheInstalledOne) {
  const struct {
    const char* local;
    const char* remote;
    bool update;
  } cases[] = {{"1.2.3", "1.10.0", true}, {"1.2.3", "1.2.3", false}, {"1.2.3", "1.2.2", false}, {"0.9.9", "1.0.0", true}};
  // The rows share one folder and one website; each replaces the installed file and the answer of
  // the row before.
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.local) + " -> " + c.remote);
    install(release(c.local));
    site_.answer(PATH, {.body = release(c.remote, R"(, "summary": "修复若干问题")")});
    // Stops the test at a failure, as `result_` would still hold the previous row's result.
    ASSERT_EQ(failure(), "");
    const Json expected = {{"current_version", c.local},    {"latest_version", c.remote},
                           {"update_available", c.update},  {"title", std::string("Tessary ") + c.remote},
                           {"summary", "修复若干问题"},        {"download_page", PAGE}};
    EXPECT_EQ(result_, expected);
  }
  EXPECT_EQ(site_.last_header("user-agent"), net::user_agent());
  EXPECT_EQ(site_.last_header("accept"), "application/json");
}

TEST_F(UpdateCheck, TitleAndSummaryComeFromTheWebsiteAsTheyAre) {
  // The installed title and summary are there to show that they are never used, not even when the
  // website's record has none.
  install(release("1.0.0", R"(, "title": "本机标题", "summary": "本机说明")"));
  site_.answer(PATH, {.body = release("1.1.0", R"(, "title": null)")});
  ASSERT_EQ(failure(), "");
  // A null title counts as present and is kept, while the missing summary gets the default text.
  EXPECT_EQ(result_["title"], nullptr);
  EXPECT_EQ(result_["summary"], "发现新的开发版本");
  site_.answer(PATH, {.body = release("1.1.0", R"(, "title": {"zh": "新版"}, "summary": ["a", "b"])")});
  ASSERT_EQ(failure(), "");
  EXPECT_EQ(result_["title"], Json({{"zh", "新版"}}));
  EXPECT_EQ(result_["summary"], Json({"a", "b"}));
}

TEST_F(UpdateCheck, EveryWayTheWebsiteCanFail) {
  install(release("1.0.0"));
  // Fills the record to exactly MAX_RELEASE_BODY_BYTES: the size of the same record with an empty
  // "x" is taken off the limit, and the rest becomes spaces inside "x". One more byte after the
  // closing brace must then be refused.
  const std::string padding_to_limit(MAX_RELEASE_BODY_BYTES - release("2.0.0", R"(, "x": "")").size(), ' ');
  const std::string at_limit = release("2.0.0", R"(, "x": ")" + padding_to_limit + "\"");
  ASSERT_EQ(at_limit.size(), MAX_RELEASE_BODY_BYTES);
  const std::string unreachable = "暂时无法连接官网：";
  // The answers go from size limits through unreadable bodies and refused records to status codes
  // and broken transfers. An empty `error` means that the check must succeed.
  const struct {
    const char* name;
    FakeAnswer answer;
    std::string error;  // ends with "…" when only the start is fixed
  } cases[] = {
      {"exactly the limit", {.body = at_limit}, ""},
      {"one byte more", {.body = at_limit + " "}, "官网版本信息异常，内容过大"},
      {"far more, with an error status", {.status = 500, .body = std::string(3 << 20, 'x')}, "暂时无法连接官网：HTTP 500 Internal Server Error"},
      {"not JSON", {.body = "<html>维护中</html>"}, "官网版本信息无法识别：…"},
      {"title nested 100,000 levels",
       {.body = release("2.0.0", R"(, "title": )" + std::string(100000, '[') + std::string(100000, ']'))},
       "官网版本信息无法识别：不是有效的 JSON（第 …"},
      {"not UTF-8", {.body = release("2.0.0", ", \"title\": \"\xc3\x28\"")}, "官网版本信息无法识别：内容不是有效的 UTF-8 文本"},
      {"empty", {.body = ""}, "官网版本信息无法识别：…"},
      {"bad version", {.body = release("2.0")}, "网站上的版本信息无效：版本号格式无效"},
      {"plain download page",
       {.body = R"({"version": "2.0.0", "download_page": "http://x/"})"},
       "网站上的版本信息无效：版本清单缺少安全的下载页面地址"},
      {"not an object", {.body = "[1]"}, "网站上的版本信息无效：版本清单格式无效"},
      {"204", {.status = 204}, "官网返回状态 204"},
      {"203", {.status = 203, .body = release("2.0.0")}, "官网返回状态 203"},
      {"404", {.status = 404, .body = "no"}, "暂时无法连接官网：HTTP 404 Not Found"},
      {"503", {.status = 503}, "暂时无法连接官网：HTTP 503 Service Unavailable"},
      {"cut off", {.body = release("2.0.0"), .cut_after = 10}, unreachable + "…"},
      {"silent before answering", {.body = release("2.0.0"), .silence = 3s}, unreachable + "0.3 秒内没有收到官网的数据"},
      {"silent in the middle of the body",
       {.body = release("2.0.0"), .silence = 3s, .cut_after = 10},
       unreachable + "0.3 秒内没有收到官网的数据"},
      {"redirected to the right file", {.status = 302, .location = "/moved.json"}, ""},
  };
  // The target of the redirect row. It has its own path, so the loop's answers for PATH don't
  // replace it.
  site_.answer("/moved.json", {.body = release("3.0.0")});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    site_.answer(PATH, c.answer);
    // Only the silent cases wait for the short time-out; the others keep the real one, so that a
    // slow machine (a sanitizer build) can't turn their answers into time-outs.
    const std::string message = failure(c.answer.silence.count() > 0 ? 300ms : UPDATE_CHECK_TIMEOUT);
    if (c.error.ends_with("…")) {
      // "…" takes several bytes in UTF-8, so its size is asked for and not assumed to be one.
      const std::string start = c.error.substr(0, c.error.size() - std::string("…").size());
      EXPECT_EQ(message.rfind(start, 0), 0u) << message;
      // Strictly longer than the fixed start: a bare prefix without a reason would fail.
      EXPECT_GT(message.size(), start.size()) << "the failure is described";
    } else {
      EXPECT_EQ(message, c.error);
    }
  }
}

TEST_F(UpdateCheck, NoWebsiteNoTrustedCertificate) {
  // The last check below goes through check_for_update, which reads the installed record before it
  // contacts the website.
  install(release("1.0.0"));
  std::string closed_url;
  {
    // Lives only for this block. Its URL stays well formed afterwards, but nobody answers there
    // any more.
    FakeWebsite gone;
    closed_url = gone.url(PATH);
  }
  // The .invalid domain is reserved and never resolves. For it only the common start is checked,
  // since the reason can differ with the network, for example behind a proxy.
  const struct {
    const char* name;
    std::string url;
    std::string error_start;
  } cases[] = {
      {"nobody listens", closed_url, "暂时无法连接官网：无法建立连接"},
      {"no such host", "https://tessary-update-check.invalid/apps/tessary/release.json", "暂时无法连接官网："},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      fetch_remote_release(c.url, 2s);
      ADD_FAILURE() << "fetched";
    } catch (const ReleaseInfoError& e) {
      EXPECT_EQ(std::string(e.what()).rfind(c.error_start, 0), 0u) << e.what();
    }
  }

  // The platform's trust store decides: a certificate that nobody signed is refused before a
  // request is sent.
  FakeWebsite untrusted(FakeWebsite::Scheme::HttpsUntrusted);
  // A valid, newer record, so that accepting the certificate would make the check succeed and
  // reach ADD_FAILURE.
  untrusted.answer(PATH, {.body = release("9.0.0")});
  try {
    check_for_update(dir_.path(), untrusted.url(PATH), UPDATE_CHECK_TIMEOUT);
    ADD_FAILURE() << "an untrusted certificate was accepted";
  } catch (const ReleaseInfoError& e) {
    EXPECT_EQ(std::string(e.what()).rfind("暂时无法连接官网：官网证书验证失败", 0), 0u) << e.what();
  }
  EXPECT_EQ(untrusted.requests(), 0);
}

TEST_F(UpdateCheck, WithoutTheInstalledFileTheWebsiteIsNotAsked) {
  // The website has a good answer ready, so each failure below can come only from the local file.
  site_.answer(PATH, {.body = release("2.0.0")});
  // Nothing is installed yet: the file is missing.
  EXPECT_EQ(failure().rfind("读取本机版本信息失败：", 0), 0u);
  install("{\"version\": \"1.0\", \"download_page\": \"https://a/\"}");
  EXPECT_EQ(failure(), "版本号格式无效");
  // Nesting this deep must end as an ordinary refusal that names the file, not as a crash of the
  // parser.
  install(release("1.0.0", R"(, "title": )" + std::string(100000, '[') + std::string(100000, ']')));
  EXPECT_EQ(failure().rfind("读取本机版本信息失败：" + (dir_ / RELEASE_FILE).string() + " 不是有效的 JSON（第 ", 0), 0u);
  // Counts over all three failures above.
  EXPECT_EQ(site_.requests(), 0);
}

// The endpoints, as the frame runs them.
class AppVersionRoutes : public UpdateCheck {
 protected:
  // The base class has already built `dir_` and `site_` when this runs. The routes are given only
  // the folder and the URL; a test may still change the file and the answer between requests.
  AppVersionRoutes() { add_app_version_routes(routes_, dir_.path(), site_.url(PATH)); }

  // Hands the request straight to dispatch_request, so no server has to listen.
  HttpReply get(const std::string& path) {
    HttpRequest request;
    request.method = "GET";
    request.path = path;
    return dispatch_request(routes_, request);
  }

  RouteTable routes_;
};

TEST_F(AppVersionRoutes, AnswerTheRecordsOrSayWhyNot) {
  install(release("1.2.3", R"(, "title": "本机")"));
  site_.answer(PATH, {.body = release("1.10.0")});
  // The reply carries only the version and the download page; the installed title is left out.
  HttpReply reply = get("/api/app-version");
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(Json::parse(reply.body), Json({{"version", "1.2.3"}, {"download_page", PAGE}}));
  reply = get("/api/update-check");
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(Json::parse(reply.body)["update_available"], true);
  EXPECT_EQ(Json::parse(reply.body)["title"], "Tessary 1.10.0");

  // Capturing starts before the failing requests, as their log lines are checked along with the
  // replies.
  logging::start_capture();
  site_.answer(PATH, {.status = 204});
  reply = get("/api/update-check");
  // A failed update check is answered with 503 and logged as a warning, even when the local file
  // is to blame, as further down. The same bad file makes /api/app-version answer 500 and log an
  // error.
  EXPECT_EQ(reply.status, 503);
  EXPECT_EQ(Json::parse(reply.body), Json({{"error", "官网返回状态 204"}}));
  EXPECT_NE(logging::captured().find("WARNING app: 自动检查新版本失败：官网返回状态 204\n"), std::string::npos)
      << logging::captured();

  install(R"({"version": "1.2.3"})");
  reply = get("/api/app-version");
  EXPECT_EQ(reply.status, 500);
  EXPECT_EQ(Json::parse(reply.body), Json({{"error", "版本清单缺少安全的下载页面地址"}}));
  EXPECT_NE(logging::captured().find("ERROR app: 读取应用版本失败：版本清单缺少安全的下载页面地址\n"), std::string::npos)
      << logging::captured();
  // Earlier requests already reached the website, so the count is compared with this one and not
  // with zero.
  const int asked = site_.requests();
  reply = get("/api/update-check");
  EXPECT_EQ(reply.status, 503);
  EXPECT_EQ(Json::parse(reply.body), Json({{"error", "版本清单缺少安全的下载页面地址"}}));
  EXPECT_EQ(site_.requests(), asked);
}

}  // namespace
