// The account endpoints over real HTTP against the real service, with a real credential store (a
// throw-away gnome-keyring, tests/keyring/with_keyring.sh) and the account service faked on
// 127.0.0.1 over HTTPS; the browser's side of sign-in is driven the way a browser would.
#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>

#include "app/api_test_support.h"
#include "base/log.h"
#include "secure_store/secure_store.h"
#include "tests/support/fake_account_service.h"
#include "tests/support/git_fixture.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using testing_support::AccountServiceAnswer;
using testing_support::FakeAccountService;
using testing_support::GitRepo;
using testing_support::TempDir;

std::vector<std::string> member_names(const Json& object) {
  std::vector<std::string> names;
  for (const auto& [name, value] : object.items()) names.push_back(name);
  return names;
}

std::string query_member(const std::string& url, const std::string& name) {
  std::smatch match;
  if (!std::regex_search(url, match, std::regex("[?&]" + name + "=([^&]*)"))) return {};
  return match[1];
}

std::string page(const std::string& message, bool is_error) {
  return std::string(
             "<!doctype html><html lang='zh-CN'><meta charset='utf-8'><title>Tessary 登录</title><body "
             "style='font:12px -apple-system,BlinkMacSystemFont,Segoe UI,sans-serif;padding:40px;color:") +
         (is_error ? "#b91c1c" : "#166534") + "'><h2>" + message +
         "</h2><p>可以关闭此页面并返回 Tessary。</p></body></html>";
}

const std::string EXPIRED = "登录申请已失效，请回到 Tessary 重新登录。";

class AccountApi : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* keyring = std::getenv("TESSARY_TEST_KEYRING");
    ASSERT_TRUE(keyring) << "run through tests/keyring/with_keyring.sh or without_store.sh";
    if (std::string(keyring) == "private") delete_account_token();
    fs::create_directories(root());
    logging::start_capture();
  }

  fs::path root() const { return dir_ / "root"; }
  fs::path data() const { return dir_ / "data"; }

  ApiServer& api() {
    if (!api_) {
      ServiceOptions options = test_service_options(data());
      options.account_api_base = base_.empty() ? service_.base_url() + "/" : base_;
      options.account_ca_bundle = service_.trusted_bundle().string();
      options.account_request_timeout = std::chrono::milliseconds(1500);
      api_ = std::make_unique<ApiServer>(root(), std::move(options));
    }
    return *api_;
  }

  // Starts a sign-in from the page; returns the authorization address the fake handed out.
  std::string start_login() {
    const ApiServer::Response reply = api().post("/api/account/login", "{}");
    EXPECT_EQ(reply.status, 200) << reply.body;
    return reply.json().value("authorization_url", "");
  }

  ApiServer::Response callback(const std::string& query) { return api().get("/api/auth/callback" + query); }

  void sign_in() {
    const std::string url = start_login();
    const ApiServer::Response done =
        callback("?state=" + query_member(url, "state") + "&code=" + query_member(url, "code"));
    ASSERT_EQ(done.body, page("登录成功，可以返回 Tessary。", false));
  }

  Json json_reply(const ApiServer::Response& reply) const { return reply.json(); }

  GitRepo repo_with_remote(const std::string& name, const std::string& remote) {
    GitRepo repo = GitRepo::init(root() / name);
    repo.commit_file("README.md", name, "first");
    if (!remote.empty()) repo.run({"remote", "add", "origin", remote});
    return repo;
  }

  TempDir dir_;
  FakeAccountService service_;
  std::string base_;
  std::unique_ptr<ApiServer> api_;
};

TEST_F(AccountApi, BrowserRoundTripStoresTheTokenAndUsesUpItsState) {
  const std::string url = start_login();
  ASSERT_TRUE(url.starts_with("https://www.corvane.example/desktop-authorize.html?")) << url;

  const auto asked = service_.requests_to("/api/desktop-auth/request");
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_FALSE(asked[0].headers.contains("authorization"));
  const Json request = Json::parse(asked[0].body);
  EXPECT_EQ(member_names(request), (std::vector<std::string>{"client_id", "redirect_uri", "code_challenge", "state",
                                                             "device_id", "device_name", "platform"}));
  EXPECT_EQ(request["client_id"], "tessary");
  EXPECT_EQ(request["redirect_uri"], "http://127.0.0.1:" + std::to_string(api().port()) + "/api/auth/callback");
  const Json device = Json::parse(testing_support::read_file(data() / ".tessary-device.json"));
  EXPECT_EQ(request["device_id"], device["device_id"]);
  EXPECT_EQ(request["platform"], "linux");
  const std::regex base64url43("[A-Za-z0-9_-]{43}");
  EXPECT_TRUE(std::regex_match(request["state"].get<std::string>(), base64url43));
  EXPECT_TRUE(std::regex_match(request["code_challenge"].get<std::string>(), base64url43));
  EXPECT_FALSE(request.contains("code_challenge_method"));
  EXPECT_TRUE(asked[0].body.find("\", \"redirect_uri\": \"") != std::string::npos) << asked[0].body;

  const std::string state = query_member(url, "state");
  const std::string code = query_member(url, "code");
  ApiServer::Response wrong = callback("?state=not-" + state + "&code=" + code);
  EXPECT_EQ(wrong.status, 200);
  EXPECT_EQ(wrong.body, page(EXPIRED, true));
  EXPECT_TRUE(load_account_token().empty());

  const ApiServer::Response done = callback("?state=" + state + "&code=" + code + "&state=ignored");
  EXPECT_EQ(done.status, 200);
  EXPECT_TRUE(done.content_type.starts_with("text/html")) << done.content_type;
  EXPECT_EQ(done.body, page("登录成功，可以返回 Tessary。", false));
  EXPECT_EQ(load_account_token(), service_.token);

  // The fake accepts the code only when SHA-256 of the verifier matches the challenge it was given.
  const auto exchanged = service_.requests_to("/api/desktop-auth/token");
  ASSERT_EQ(exchanged.size(), 1u);
  const Json exchange = Json::parse(exchanged[0].body);
  EXPECT_EQ(member_names(exchange), (std::vector<std::string>{"client_id", "code", "redirect_uri", "code_verifier"}));
  EXPECT_EQ(exchange["redirect_uri"], request["redirect_uri"]);
  EXPECT_TRUE(std::regex_match(exchange["code_verifier"].get<std::string>(), base64url43));

  EXPECT_EQ(callback("?state=" + state + "&code=" + code).body, page(EXPIRED, true)) << "a replayed callback";
  EXPECT_EQ(service_.requests_to("/api/desktop-auth/token").size(), 1u);

  const Json status = json_reply(api().get("/api/account/status"));
  EXPECT_EQ(status, (Json{{"logged_in", true}, {"user", service_.user}, {"device", device}}));
  const auto me = service_.requests_to("/api/auth/me");
  ASSERT_EQ(me.size(), 1u);
  EXPECT_EQ(me[0].headers.at("authorization"), "Bearer " + service_.token);
}

TEST_F(AccountApi, CallbackOutcomesEachUseUpTheirSignIn) {
  const std::string first = start_login();
  const std::string second = start_login();
  const std::string third = start_login();
  const std::string fourth = start_login();
  EXPECT_NE(query_member(first, "state"), query_member(second, "state"));

  EXPECT_EQ(callback("").body, page(EXPIRED, true));
  EXPECT_EQ(callback("?state=" + query_member(first, "state") + "&error=access_denied").body,
            page("你已取消 Tessary 登录。可以关闭此页面。", false));
  EXPECT_EQ(callback("?state=" + query_member(first, "state") + "&code=" + query_member(first, "code")).body,
            page(EXPIRED, true));
  EXPECT_EQ(callback("?state=%20" + query_member(second, "state") + "%20&code=%20%20").body,
            page("网页没有返回有效授权码，请回到 Tessary 重试。", true));

  service_.answer("POST", "/api/desktop-auth/token",
                  {400, R"({"ok": false, "error": {"message": "授权码 <已过期> & \"无效\"", "code": "EXPIRED"}})"});
  EXPECT_EQ(callback("?state=" + query_member(third, "state") + "&code=" + query_member(third, "code")).body,
            page("授权码 &lt;已过期&gt; &amp; &quot;无效&quot;", true));
  EXPECT_NE(logging::captured().find("ERROR account_sync: 桌面授权回跳处理失败：授权码 <已过期>"), std::string::npos);

  service_.answer("POST", "/api/desktop-auth/token", {200, R"({"ok": true, "data": {"access_token": ""}})"});
  EXPECT_EQ(callback("?state=" + query_member(fourth, "state") + "&code=" + query_member(fourth, "code")).body,
            page("后台没有返回客户端登录凭证", true));
  EXPECT_TRUE(load_account_token().empty());
  EXPECT_EQ(json_reply(api().get("/api/account/status"))["logged_in"], false);
  EXPECT_TRUE(service_.requests_to("/api/auth/me").empty()) << "no token, no call";
}

TEST_F(AccountApi, LoginFailuresAnswer400WithTheirCode) {
  service_.answer("POST", "/api/desktop-auth/request", {200, R"({"ok": true, "data": {"authorization_url": "x"}})",
                                                        "application/json", std::chrono::milliseconds(4000)});
  ApiServer::Response reply = api().post("/api/account/login", "{}");
  EXPECT_EQ(reply.status, 400);
  EXPECT_EQ(reply.json(), (Json{{"error", "无法连接账号服务，请检查网络后重试。"}, {"code", "NETWORK_ERROR"}}));
  EXPECT_NE(logging::captured().find("ERROR account_routes: 发起账号登录失败：无法连接账号服务"), std::string::npos);
  EXPECT_EQ(api().post("/api/account/login", "{}", "text/plain").status, 415);
}

TEST_F(AccountApi, UnusableBaseAddressRefusesSignInAndPlainHttpToAnotherHost) {
  for (const std::string base : {"account.example", "http://192.0.2.10"}) {
    SCOPED_TRACE(base);
    base_ = base;
    api_.reset();
    const ApiServer::Response reply = api().post("/api/account/login", "{}");
    EXPECT_EQ(reply.status, 400);
    EXPECT_EQ(reply.json()["code"], "ACCOUNT_SYNC_ERROR");
    EXPECT_NE(reply.json()["error"].get<std::string>().find(base), std::string::npos);
  }
}

TEST_F(AccountApi, StatusKeepsOrDropsTheTokenByTheKindOfFailure) {
  sign_in();
  service_.answer("GET", "/api/auth/me", {500, R"({"ok": false, "error": {"message": "维护中", "code": "MAINTENANCE"}})"});
  ApiServer::Response reply = api().get("/api/account/status");
  EXPECT_EQ(reply.status, 500);
  EXPECT_EQ(reply.json(), (Json{{"error", "维护中"}, {"code", "MAINTENANCE"}}));
  EXPECT_NE(logging::captured().find("ERROR account_routes: 读取账号状态失败：维护中"), std::string::npos);

  service_.answer("GET", "/api/auth/me", {200, "{\"ok\": true, \"data\": {}}", "application/json", {}, true});
  reply = api().get("/api/account/status");
  EXPECT_EQ(reply.status, 503);
  EXPECT_EQ(reply.json()["code"], "NETWORK_ERROR");
  EXPECT_EQ(load_account_token(), service_.token);

  service_.answer("GET", "/api/auth/me", {200, R"({"ok": false, "error": {"message": "x", "code": "AUTH_REQUIRED"}})"});
  EXPECT_EQ(json_reply(api().get("/api/account/status"))["logged_in"], false);
  EXPECT_TRUE(load_account_token().empty());

  sign_in();
  service_.answer("GET", "/api/auth/me", {401, "expired"});
  reply = api().get("/api/account/status");
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.json()["logged_in"], false);
  EXPECT_FALSE(reply.json().contains("user"));
  EXPECT_TRUE(load_account_token().empty());

  sign_in();
  service_.answer("GET", "/api/auth/me", {200, R"({"ok": true, "data": {"user": {}}})"});
  EXPECT_EQ(json_reply(api().get("/api/account/status"))["logged_in"], false);
  EXPECT_TRUE(load_account_token().empty());
}

TEST_F(AccountApi, LogoutDropsTheTokenEvenWhenTheServiceIsNotTold) {
  ApiServer::Response reply = api().post("/api/account/logout", "{}");
  EXPECT_EQ(reply.json()["logged_in"], false);
  EXPECT_TRUE(service_.requests_to("/api/native/auth/logout").empty());

  sign_in();
  reply = api().post("/api/account/logout", "{}");
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.json(), (Json{{"logged_in", false}, {"device", json_reply(api().get("/api/account/status"))["device"]}}));
  const auto told = service_.requests_to("/api/native/auth/logout");
  ASSERT_EQ(told.size(), 1u);
  EXPECT_EQ(told[0].headers.at("authorization"), "Bearer " + service_.token);
  EXPECT_FALSE(told[0].has_body);
  EXPECT_FALSE(told[0].headers.contains("content-type"));
  EXPECT_TRUE(load_account_token().empty());

  sign_in();
  service_.answer("POST", "/api/native/auth/logout", {200, "{}", "application/json", std::chrono::milliseconds(4000)});
  reply = api().post("/api/account/logout", "{}");
  EXPECT_EQ(reply.status, 503);
  EXPECT_EQ(reply.json(), (Json{{"error", "本机已退出，但后台未确认设备下线，请稍后在账号中心检查。"},
                                {"code", "ACCOUNT_SYNC_ERROR"}}));
  EXPECT_TRUE(load_account_token().empty());
  EXPECT_NE(logging::captured().find("ERROR account_sync: 客户端退出请求失败："), std::string::npos);
}

nlohmann::ordered_json other_manifest(const std::string& device_id, long long synced_at, const Json& records) {
  return Json{{"schema_version", 1}, {"device_id", device_id}, {"device_name", "办公室"}, {"platform", "windows"},
              {"synced_at", synced_at}, {"repositories", records}};
}

TEST_F(AccountApi, SyncPublishesThisComputerAndComparesWithTheOthers) {
  ApiServer::Response reply = api().post("/api/account/sync", "{}");
  EXPECT_EQ(reply.status, 401);
  EXPECT_EQ(reply.json(), (Json{{"error", "请先登录 Corvane 账号"}, {"code", "AUTH_REQUIRED"}}));

  const GitRepo app = repo_with_remote("app", "https://lin:hunter2@Git.Example.com/team/app.git");
  repo_with_remote("tools", "git@git.example.com:team/tools.git");
  repo_with_remote("scratch", "");
  repo_with_remote("mirror", "file:///srv/mirror.git");
  fs::create_directories(root() / "notes");
  api().service().metadata().update(fs::canonical(app.path()).string(), "demo", "演示版");
  const Json tools_there = Json{{"repository_key", "git.example.com/team/tools"}, {"name", "tools"},
                                {"remote_url", "ssh://git.example.com/team/tools"}, {"description", "云端说明"},
                                {"stage", "online"}};
  service_.items.emplace_back("device:other", other_manifest("other", 1700000000000, Json::array({tools_there})));
  sign_in();

  reply = api().post("/api/account/sync", "{}");
  ASSERT_EQ(reply.status, 200) << reply.body;
  const Json report = reply.json();
  EXPECT_EQ(member_names(report), (std::vector<std::string>{"device", "devices", "summary", "diff",
                                                            "skipped_without_remote", "uploaded_count"}));
  EXPECT_EQ(report["skipped_without_remote"], 2);
  EXPECT_EQ(report["uploaded_count"], 2);
  EXPECT_EQ(report["summary"], (Json{{"only_local", 1}, {"only_remote", 0}, {"different", 1}, {"same", 0}}));
  EXPECT_EQ(report["diff"][0]["local"],
            (Json{{"repository_key", "git.example.com/team/app"}, {"name", "app"},
                  {"remote_url", "https://git.example.com/team/app"}, {"description", "演示版"}, {"stage", "demo"}}));
  EXPECT_EQ(report["diff"][1]["preferred_remote"], tools_there);
  EXPECT_EQ(report["devices"][0]["device_id"], "other");

  // The status check, the fetch, then the upload, in that order.
  std::vector<std::string> calls;
  for (const auto& request : service_.requests()) calls.push_back(request.method + " " + request.path);
  ASSERT_GE(calls.size(), 3u);
  EXPECT_EQ(std::vector<std::string>(calls.end() - 3, calls.end()),
            (std::vector<std::string>{"GET /api/auth/me", "GET /api/cloud-data", "POST /api/cloud-data"}));
  EXPECT_EQ(service_.requests_to("/api/cloud-data")[0].query, "product=tessary");
  const Json upload = Json::parse(service_.requests_to("/api/cloud-data")[1].body);
  EXPECT_EQ(member_names(upload), (std::vector<std::string>{"product", "key", "value"}));
  EXPECT_EQ(upload["product"], "tessary");
  const Json device = Json::parse(testing_support::read_file(data() / ".tessary-device.json"));
  EXPECT_EQ(upload["key"], "device:" + device["device_id"].get<std::string>());
  EXPECT_EQ(upload["value"], report["device"]);
  EXPECT_EQ(member_names(upload["value"]), (std::vector<std::string>{"schema_version", "device_id", "device_name",
                                                                     "platform", "synced_at", "repositories"}));
  EXPECT_EQ(upload.dump().find("hunter2"), std::string::npos);

  // A second sync passes over this computer's own upload.
  reply = api().post("/api/account/sync", "{}");
  EXPECT_EQ(reply.json()["devices"].size(), 1u);
}

TEST_F(AccountApi, FailedSyncsUploadNothing) {
  repo_with_remote("a", "https://host/o/r.git");
  repo_with_remote("b", "git@host:o/r");
  sign_in();
  ApiServer::Response reply = api().post("/api/account/sync", "{}");
  EXPECT_EQ(reply.status, 400);
  EXPECT_EQ(reply.json()["code"], "DUPLICATE_REMOTE");
  // Whichever of the two the listing meets second is named, by its sanitised address; both folders are.
  EXPECT_TRUE(std::regex_match(reply.json()["error"].get<std::string>(),
                               std::regex("发现多个本机仓库使用同一个远端地址：(https://host/o/r|ssh://host/o/r)，"
                                          "请先分开处理后再同步。涉及的文件夹：(a、b|b、a)")))
      << reply.body;
  EXPECT_TRUE(service_.requests_to("/api/cloud-data").empty());
  fs::remove_all(root() / "b");

  Json v2 = other_manifest("other", 1, Json::array());
  v2["schema_version"] = 2;
  service_.items.emplace_back("device:other", v2);
  reply = api().post("/api/account/sync", "{}");
  EXPECT_EQ(reply.status, 503);
  EXPECT_EQ(reply.json(), (Json{{"error", "云端仓库资料版本不兼容，请升级 Tessary 后重试"},
                                {"code", "MANIFEST_VERSION_UNSUPPORTED"}}));
  service_.items.clear();

  service_.answer("GET", "/api/cloud-data", {200, R"({"ok": true, "data": {"items": {}}})"});
  reply = api().post("/api/account/sync", "{}");
  EXPECT_EQ(reply.json(), (Json{{"error", "账号服务返回的仓库资料无法识别"}, {"code", "INVALID_RESPONSE"}}));
  service_.clear_answers();

  service_.answer("POST", "/api/cloud-data", {500, R"({"ok": false, "error": {"message": "存储已满", "code": "FULL"}})"});
  reply = api().post("/api/account/sync", "{}");
  EXPECT_EQ(reply.status, 500);
  EXPECT_EQ(reply.json(), (Json{{"error", "存储已满"}, {"code", "FULL"}}));
  EXPECT_NE(logging::captured().find("ERROR account_routes: 同步仓库资料失败：存储已满"), std::string::npos);
  EXPECT_TRUE(service_.items.empty());
  EXPECT_EQ(service_.requests_to("/api/cloud-data").size(), 4u) << "three fetches and the one refused upload";
}

TEST_F(AccountApi, LinkedWorktreeIsItsRepositoryInSyncAndApply) {
  const GitRepo app = repo_with_remote("app", "https://host/team/app.git");
  app.run({"worktree", "add", "-b", "hotfix", (root() / "app-hotfix").string()});
  // Listed before and after the main working tree, the worktree never stands for the repository.
  app.run({"worktree", "add", "-b", "feature", (root() / "aaa-feature").string()});
  const std::string main_path = fs::canonical(app.path()).string();
  api().service().metadata().update(main_path, "demo", "主工作区");
  api().service().metadata().update(fs::canonical(root() / "app-hotfix").string(), "idea", "修复分支");
  sign_in();

  const ApiServer::Response reply = api().post("/api/account/sync", "{}");
  ASSERT_EQ(reply.status, 200) << reply.body;
  EXPECT_EQ(reply.json()["device"]["repositories"],
            Json::array({Json{{"repository_key", "host/team/app"}, {"name", "app"},
                              {"remote_url", "https://host/team/app"}, {"description", "主工作区"},
                              {"stage", "demo"}}}));
  EXPECT_EQ(reply.json()["uploaded_count"], 1);

  const ApiServer::Response applied =
      api().post("/api/account/sync/apply", R"({"changes": [{"repository_key": "host/team/app", "stage": "online"}]})");
  EXPECT_EQ(applied.status, 200) << applied.body;
  const Json saved = Json::parse(testing_support::read_file(data() / ".tessary-projects.json")).at("repositories");
  EXPECT_EQ(saved.at(main_path), (Json{{"stage", "online"}, {"description", ""}}));
  EXPECT_EQ(saved.at(fs::canonical(root() / "app-hotfix").string()), (Json{{"stage", "idea"}, {"description", "修复分支"}}));
}

TEST_F(AccountApi, ApplyWritesChosenValuesThroughTheMetadataStore) {
  const GitRepo app = repo_with_remote("app", "https://host/team/app.git");
  const GitRepo tools = repo_with_remote("tools", "git@host:team/tools.git");
  repo_with_remote("twin-1", "https://host/team/twin");
  repo_with_remote("twin-2", "ssh://git@host/team/twin.git");
  api().service().metadata().update(fs::canonical(tools.path()).string(), "idea", "旧说明");
  const fs::path projects = data() / ".tessary-projects.json";
  const std::string before = testing_support::read_file(projects);

  const std::string long_text(201, 'x');
  const struct {
    std::string body;
    int status;
    std::string error;
  } refusals[] = {
      {"[]", 400, "没有可应用的仓库资料变化"},
      {"[1]", 400, "请求格式不正确"},
      {R"({"changes": []})", 400, "没有可应用的仓库资料变化"},
      {R"({"changes": [5]})", 400, "仓库资料变化格式不正确"},
      {R"({"changes": [{"repository_key": "host/team/nowhere"}]})", 404, "本机找不到仓库：host/team/nowhere"},
      {R"({"changes": [{"repository_key": "host/team/app", "stage": "idea"}, {"repository_key": "host/team/twin"}]})",
       409, "本机有多个仓库对应这个远端地址，无法自动判断：host/team/twin"},
      {R"({"changes": [{"repository_key": "host/team/app", "stage": 3}]})", 400, "仓库资料格式不正确"},
      {R"({"changes": [{"repository_key": "host/team/app", "stage": "shipped"}]})", 400, "项目阶段或备注格式不正确"},
      {R"({"changes": [{"repository_key": "host/team/app", "description": ")" + long_text + R"("}]})", 400,
       "项目阶段或备注格式不正确"},
      {R"({"changes": [{"repository_key": "HOST/team/app"}]})", 404, "本机找不到仓库：HOST/team/app"},
  };
  for (const auto& r : refusals) {
    SCOPED_TRACE(r.body);
    const ApiServer::Response reply = api().post("/api/account/sync/apply", r.body);
    EXPECT_EQ(reply.status, r.status);
    EXPECT_EQ(reply.json(), (Json{{"error", r.error}}));
  }
  EXPECT_EQ(testing_support::read_file(projects), before) << "a refused batch applies nothing";

  const std::string spaced = "  " + std::string(200, 'y') + "  ";
  const ApiServer::Response reply = api().post(
      "/api/account/sync/apply",
      Json{{"changes", Json::array({Json{{"repository_key", "host/team/app"}, {"stage", "demo"}, {"description", "a"}},
                                    Json{{"repository_key", "host/team/app"}, {"stage", "online"},
                                         {"description", spaced}},
                                    Json{{"repository_key", "host/team/tools"}}})}}
          .dump());
  EXPECT_EQ(reply.status, 200) << reply.body;
  EXPECT_EQ(reply.json(), (Json{{"success", true}, {"updated", 3}}));
  const Json saved = Json::parse(testing_support::read_file(projects));
  const Json records = saved.at("repositories");
  EXPECT_EQ(records.size(), 1u) << saved.dump();
  EXPECT_EQ(records.at(fs::canonical(app.path()).string()),
            (Json{{"stage", "online"}, {"description", std::string(200, 'y')}}));

  api().service().metadata().update(fs::canonical(app.path()).string(), "", "");
  const ApiServer::Response refused = api().post(
      "/api/account/sync/apply",
      R"({"changes": [{"repository_key": "host/team/tools", "stage": "idea"}, {"repository_key": "host/team/app", "description": "bad\u0001"}]})");
  EXPECT_EQ(refused.status, 500);
  EXPECT_EQ(refused.json(), (Json{{"error", "应用仓库资料失败：项目概述包含无效字符"}}));
  EXPECT_EQ(json_reply(api().get("/api/project-stages"))["stages"][0]["usage_count"], 1) << "the first change stays";
  EXPECT_NE(logging::captured().find("ERROR account_routes: 应用云端仓库资料失败"), std::string::npos);
}

using NoStore = AccountApi;

TEST_F(NoStore, EveryTokenStepAnswersTheStoresFailure) {
  ApiServer::Response reply = api().get("/api/account/status");
  EXPECT_EQ(reply.status, 503);
  EXPECT_EQ(reply.json()["code"], "SECURE_STORAGE_ERROR");
  EXPECT_FALSE(reply.json()["error"].get<std::string>().empty());
  EXPECT_NE(logging::captured().find("ERROR account_sync: 读取账号凭证失败："), std::string::npos);
  EXPECT_TRUE(service_.requests().empty());

  reply = api().post("/api/account/logout", "{}");
  EXPECT_EQ(reply.status, 503);
  EXPECT_EQ(reply.json()["code"], "SECURE_STORAGE_ERROR");
  reply = api().post("/api/account/sync", "{}");
  EXPECT_EQ(reply.status, 503);
  EXPECT_EQ(reply.json()["code"], "SECURE_STORAGE_ERROR");

  // Sign-in itself needs no token; keeping the one it brings back fails onto the page.
  const std::string url = start_login();
  const ApiServer::Response page_reply =
      callback("?state=" + query_member(url, "state") + "&code=" + query_member(url, "code"));
  EXPECT_EQ(page_reply.status, 200);
  EXPECT_NE(page_reply.body.find("color:#b91c1c"), std::string::npos);
  EXPECT_NE(logging::captured().find("ERROR account_sync: 保存账号凭证失败："), std::string::npos);
  EXPECT_NE(logging::captured().find("ERROR account_sync: 桌面授权回跳处理失败："), std::string::npos);
  EXPECT_EQ(logging::captured().find(service_.token), std::string::npos);
}

// Every file under `folder`, read whole.
std::string all_file_contents(const fs::path& folder) {
  std::string contents;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    if (entry.is_regular_file()) contents += testing_support::read_file(entry.path()) + "\n";
  }
  return contents;
}

TEST_F(AccountApi, TheTokenReachesNoLogFileOrReply) {
  repo_with_remote("app", "https://host/team/app.git");
  std::string replies;
  sign_in();
  for (int round = 0; round < 2; ++round) {
    replies += api().get("/api/account/status").body;
    replies += api().post("/api/account/sync", "{}").body;
    service_.answer("GET", "/api/cloud-data", {200, "not json"});
  }
  service_.answer("POST", "/api/native/auth/logout", {500, "{\"error\": {\"message\": \"x\"}}"});
  replies += api().post("/api/account/logout", "{}").body;
  EXPECT_EQ(load_account_token(), "");
  EXPECT_EQ(replies.find(service_.token), std::string::npos);
  EXPECT_EQ(logging::captured().find(service_.token), std::string::npos);
  EXPECT_NE(logging::captured().find("ERROR"), std::string::npos) << "the failures above were logged";
  EXPECT_EQ(all_file_contents(data()).find(service_.token), std::string::npos);
  EXPECT_EQ(all_file_contents(root()).find(service_.token), std::string::npos);
}

}  // namespace
