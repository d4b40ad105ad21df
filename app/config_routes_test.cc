// The configuration endpoints over real HTTP, with a real credential store: a throw-away
// gnome-keyring (tests/keyring/with_keyring.sh), or none at all (without_store.sh).
#include <gtest/gtest.h>

#include <cstdlib>

#include "ai/ai_service.h"
#include "app/api_test_support.h"
#include "base/log.h"
#include "secure_store/secure_store.h"
#include "tests/support/fake_ai_service.h"
#include "tests/support/git_fixture.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using testing_support::FakeAiService;
using testing_support::TempDir;

// An unset variable and an empty one both give "", which SetUp turns into a failure. The value
// "private" is the one that allows the stored key to be deleted between tests.
std::string keyring_setting() {
  const char* value = std::getenv("TESSARY_TEST_KEYRING");
  return value ? value : "";
}

Json connection(const std::string& base_url, const std::string& model = "m-1",
                const std::string& provider = "custom", const std::string& protocol = "chat") {
  Json ai = Json::object();
  ai["provider_type"] = provider;
  ai["base_url"] = base_url;
  ai["protocol"] = protocol;
  ai["model"] = model;
  return ai;
}

// Every file under `folder`, read whole.
std::string all_file_contents(const fs::path& folder) {
  std::string contents;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    // The newline keeps the end of one file from running into the start of the next, so a search
    // cannot match text that no single file holds.
    if (entry.is_regular_file()) contents += testing_support::read_file(entry.path()) + "\n";
  }
  return contents;
}

// Fixture for both kinds of run. A test calls start() before any of the request helpers, since
// api_ is null until then. api_ is declared last and so destroyed first, while the folder and the
// fake services it works with still exist.
class ConfigRoutes : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure here returns from SetUp before the key deletion below and makes gtest skip
    // the test body, so running the binary directly leaves the user's own keyring alone.
    ASSERT_FALSE(keyring_setting().empty()) << "run through tests/keyring/with_keyring.sh or without_store.sh";
    fs::create_directories(dir_ / "root");
    fs::create_directories(dir_ / "other");
    // The store outlives a single test, so a key left by the previous one is removed here; several
    // tests expect load_api_key() to begin as "".
    if (keyring_setting() == "private") delete_api_key();
    logging::start_capture();
  }
  // Writes the settings file before the server is constructed, so a test can begin with a
  // connection and binding already saved. scan_root is overwritten whatever `saved` holds, because
  // the temporary folder differs on each run.
  void start(Json saved = Json::object()) {
    saved["scan_root"] = (dir_ / "root").string();
    json_file::write_json_file(settings_file(), saved);
    api_ = std::make_unique<ApiServer>(dir_ / "root", dir_ / "data");
  }
  fs::path settings_file() const { return dir_ / "data" / SETTINGS_FILE; }
  Json saved_settings() const { return Json::parse(testing_support::read_file(settings_file())); }
  // Adds the scan root when the body has none, as a save without it is refused. A member that is
  // present stays as it is, even when null. Tests of the missing scan root post directly instead.
  ApiServer::Response save(Json body) {
    if (!body.contains("scan_root")) body["scan_root"] = (dir_ / "root").string();
    return api_->post("/api/config", body.dump());
  }
  // The body goes out unchanged: without "ai" the saved connection is tested, without "ai_api_key"
  // the stored key is the candidate.
  ApiServer::Response test_ai(const Json& body) { return api_->post("/api/config/ai-test", body.dump()); }
  ApiServer::Response clear() { return api_->request("DELETE", "/api/config/ai-key", "", {}); }
  // Drops the HTTP status; a test that cares about it calls api_->get itself.
  Json config() { return api_->get("/api/config").json(); }

  TempDir dir_;
  FakeAiService ai_service_;                      // 127.0.0.1: needs no key
  FakeAiService remote_service_{false, "127.0.0.2"};  // needs a key
  std::unique_ptr<ApiServer> api_;
};

using WithKeyring = ConfigRoutes;
using NoStore = ConfigRoutes;

// The first save fills the settings with padded values, the second sends nothing but a scan root.
// The second reply must therefore show the earlier values, already trimmed, and not defaults.
TEST_F(WithKeyring, ReadingAnswersEveryMemberAndSavingOnlyTheScanRootKeepsTheRest) {
  start();
  Json got = config();
  EXPECT_EQ(got["ai"], ai_config_to_json(default_ai_config()));
  EXPECT_EQ(got["ai_needs_key"], true);
  EXPECT_EQ(got["ai_has_key"], false);
  // Having no key stored is a normal state and gives an empty error; the text is for a store that
  // could not be read.
  EXPECT_EQ(got["ai_key_error"], "");
  EXPECT_EQ(got["git_system_proxy"], api_->service().system_git_proxy());

  // The trailing slash is dropped on saving: ".../v1/" comes back as ".../v1" and enters the key
  // binding in that form.
  const Json ai = connection("https://api.example.com/v1/");
  ASSERT_EQ(save({{"ignored_patterns", {"*.log"}}, {"ai", ai}, {"ai_prompt", " 要求 "},
                  {"git_proxy", " http://127.0.0.1:7897/ "}, {"ai_api_key", " sk-1 "}}).status, 200);
  const ApiServer::Response only_root = save({{"scan_root", (dir_ / "other").string()}});
  ASSERT_EQ(only_root.status, 200) << only_root.body;
  const Json reply = only_root.json();
  EXPECT_EQ(reply["success"], true);
  // Compared in canonical form, since the temporary folder may be reached through a symbolic link.
  EXPECT_EQ(reply["scan_root"], fs::canonical(dir_ / "other").string());
  EXPECT_EQ(reply["ignored_patterns"], Json::array({"*.log"}));
  EXPECT_EQ(reply["ai"]["base_url"], "https://api.example.com/v1");
  EXPECT_EQ(reply["ai_prompt"], "要求");
  EXPECT_EQ(reply["git_proxy"], "http://127.0.0.1:7897");
  EXPECT_EQ(reply["ai_has_key"], true);
  // Unlike the answer to a GET, the reply to a save has no such member.
  EXPECT_FALSE(reply.contains("ai_key_error"));

  const Json file = saved_settings();
  EXPECT_EQ(file["scan_root"], reply["scan_root"]);
  EXPECT_EQ(file["ai_prompt"], "要求");
  EXPECT_EQ(file["git_proxy"], "http://127.0.0.1:7897");
  EXPECT_EQ(file["ai_key_binding"], "custom|https://api.example.com/v1|chat");
  // The binding is checked in the file and in the running service, which have to agree for the key
  // to count both now and after a restart.
  EXPECT_EQ(api_->service().settings()->ai_key_binding, "custom|https://api.example.com/v1|chat");
}

// The first body has a bad address and a key as well as no scan root, yet the scan root is what
// gets reported, so that check comes first. The proxy case shows that a valid scan root does not
// let a key through while another field is wrong.
TEST_F(WithKeyring, RefusalsComeInOrderAndChangeNothing) {
  start();
  const std::string before = testing_support::read_file(settings_file());
  const std::string root = (dir_ / "root").string();
  struct Case {
    Json body;
    std::string error;
  };
  const std::vector<Case> cases = {
      {{{"ai", connection("ftp://x")}, {"ai_api_key", "sk-never"}}, "扫描目录不能为空"},
      {{{"scan_root", nullptr}}, "扫描目录不能为空"},
      {{{"scan_root", (dir_ / "missing").string()}}, "扫描目录不存在或不是文件夹"},
      {{{"scan_root", root}, {"ignored_patterns", nullptr}}, "排除规则必须是列表"},
      {{{"scan_root", root}, {"ai", {{"provider_type", "custom"}, {"api_key", "x"}}}}, "AI 配置包含不支持的字段"},
      {{{"scan_root", root}, {"ai_prompt", nullptr}}, "AI 生成要求不能为空"},
      {{{"scan_root", root}, {"git_proxy", "127.0.0.1:7897"}, {"ai_api_key", "sk-never"}},
       "Git 网络代理格式应类似 http://127.0.0.1:7897"},
      {{{"scan_root", root}, {"ai_api_key", 5}}, "API 密钥格式不正确"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body.dump());
    // Capturing starts anew for each case so that the line found below is its own. The first two
    // cases share one message, and the first would otherwise vouch for the second.
    logging::start_capture();
    // Posted directly, because save() would supply the scan root that the first case leaves out.
    const ApiServer::Response response = api_->post("/api/config", c.body.dump());
    EXPECT_EQ(response.status, 400);
    EXPECT_EQ(response.json(), Json({{"error", c.error}}));
    EXPECT_NE(logging::captured().find(" ERROR app: 保存设置失败：" + c.error + "\n"), std::string::npos);
  }
  EXPECT_EQ(testing_support::read_file(settings_file()), before);
  EXPECT_EQ(load_api_key(), "");  // a key is saved only once every field passed
}

// There is one stored key and one binding. Saving another connection without a key leaves both
// untouched, so the key stops counting and counts again once the first connection returns.
TEST_F(WithKeyring, StoredKeyCountsOnlyForTheConnectionItWasSavedWith) {
  start();
  const Json a = connection("https://a.example.com/v1", "m-1");
  const Json a_other_model = connection("https://a.example.com/v1/", "m-2");
  const Json b = connection("https://b.example.com/v1");
  const Json local = connection("http://localhost:11434/v1", "llama", "ollama");

  struct Step {
    Json body;
    bool reply_has_key;
    bool get_has_key;
  };
  const std::vector<Step> steps = {
      {{{"ai", a}, {"ai_api_key", "sk-a"}}, true, true},
      {{{"ai", b}}, false, false},                          // the key stays bound to a
      {{{"ai", a_other_model}}, true, true},                // the model is not part of the binding
      {{{"ai", b}, {"ai_api_key", "   "}}, false, false},   // blanks are no new key
      {{{"ai", local}}, true, true},                        // a local host needs none
      {{{"ai", a}}, true, true},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.body.dump());
    const ApiServer::Response response = save(step.body);
    ASSERT_EQ(response.status, 200) << response.body;
    EXPECT_EQ(response.json()["ai_has_key"], step.reply_has_key);
    EXPECT_EQ(config()["ai_has_key"], step.get_has_key);
  }
  // Neither the blank key sent with b nor the local connection has replaced the key from the first
  // step.
  EXPECT_EQ(load_api_key(), "sk-a");

  // A new key with a local host is still stored and bound to that connection.
  ASSERT_EQ(save({{"ai", local}, {"ai_api_key", "sk-local"}}).status, 200);
  EXPECT_EQ(load_api_key(), "sk-local");
  EXPECT_EQ(saved_settings()["ai_key_binding"], "ollama|http://localhost:11434/v1|chat");
  ASSERT_EQ(save({{"ai", a}}).status, 200);
  // The local key took the single place in the store along with the binding, so connection a has
  // none now.
  EXPECT_EQ(config()["ai_has_key"], false);

  // Removed from the store by other means: the binding still matches, the key is gone.
  ASSERT_EQ(save({{"ai", a}, {"ai_api_key", "sk-a"}}).status, 200);
  // Bypasses the server, which keeps its matching binding. The answer can be false only if the
  // store itself is asked.
  delete_api_key();
  EXPECT_EQ(config()["ai_has_key"], false);
  EXPECT_EQ(config()["ai_key_error"], "");
}

TEST_F(WithKeyring, ClearingDeletesTheKeyAndEmptiesTheBindingEvenWhenNoneIsStored) {
  start();
  ASSERT_EQ(save({{"ai", connection("https://a.example.com")}, {"ai_api_key", "sk-a"}}).status, 200);
  // The second round finds nothing to delete: still a success, with "deleted" false and the
  // binding still empty.
  for (const bool deleted : {true, false}) {
    const ApiServer::Response response = clear();
    ASSERT_EQ(response.status, 200);
    EXPECT_EQ(response.json(), Json({{"success", true}, {"deleted", deleted}}));
    EXPECT_EQ(saved_settings()["ai_key_binding"], "");
    EXPECT_EQ(api_->service().settings()->ai_key_binding, "");
    EXPECT_EQ(load_api_key(), "");
  }
  // Clearing removes the key and its binding but leaves the connection configured.
  EXPECT_EQ(saved_settings()["ai"]["base_url"], "https://a.example.com");
}

TEST_F(WithKeyring, ConnectionTestUsesTypedOrBoundKeyAndSavesNothing) {
  start();
  const Json local = connection(ai_service_.base_url());
  const Json named = connection(remote_service_.base_url());

  // A local host and no key: the test runs without one.
  ApiServer::Response response = test_ai({{"ai", local}});
  ASSERT_EQ(response.status, 200) << response.body;
  EXPECT_EQ(response.json(), Json({{"success", true}, {"message", "AI 连接正常"}}));
  // The header is absent altogether, not sent with an empty value.
  EXPECT_EQ(ai_service_.requests().back().headers.count("authorization"), 0u);

  const std::string before = testing_support::read_file(settings_file());
  response = test_ai({{"ai", named}, {"ai_api_key", " sk-typed "}});
  ASSERT_EQ(response.status, 200) << response.body;
  // The typed key is trimmed before use: " sk-typed " is sent as "Bearer sk-typed".
  EXPECT_EQ(remote_service_.requests().back().headers.at("authorization"), "Bearer sk-typed");
  EXPECT_EQ(load_api_key(), "");
  EXPECT_EQ(testing_support::read_file(settings_file()), before);

  logging::start_capture();
  response = test_ai({{"ai", named}});
  EXPECT_EQ(response.status, 400);
  EXPECT_EQ(response.json(), Json({{"error", "当前连接还没有保存密钥，请先填写 API 密钥"}}));
  EXPECT_NE(logging::captured().find(" ERROR app: AI 连接测试失败：当前连接还没有保存密钥，请先填写 API 密钥\n"),
            std::string::npos);
  // Still the one request made with the typed key: the missing key was noticed before anything was
  // sent.
  EXPECT_EQ(remote_service_.requests().size(), 1u);

  // Bound to this connection: an edited model is tested with the stored key.
  ASSERT_EQ(save({{"ai", named}, {"ai_api_key", "sk-stored"}}).status, 200);
  Json other_model = named;
  other_model["model"] = "m-2";
  ASSERT_EQ(test_ai({{"ai", other_model}}).status, 200);
  EXPECT_EQ(remote_service_.requests().back().headers.at("authorization"), "Bearer sk-stored");
  EXPECT_NE(remote_service_.requests().back().body.find("\"model\":\"m-2\""), std::string::npos);
  // Another protocol is another connection: the stored key is not sent to it.
  Json other_protocol = named;
  other_protocol["protocol"] = "responses";
  EXPECT_EQ(test_ai({{"ai", other_protocol}}).status, 400);
  // One request with the typed key and one with the stored key; the refused protocol added none.
  EXPECT_EQ(remote_service_.requests().size(), 2u);

  // The current connection when none is given; the service's status passes through.
  ASSERT_EQ(save({{"ai", local}}).status, 200);
  ai_service_.answer({401, R"({"error": {"message": "bad key"}})"});
  // An empty body falls back to the local connection just saved, and the 401 from the service
  // becomes the status of the reply.
  response = test_ai(Json::object());
  EXPECT_EQ(response.status, 401);
  EXPECT_EQ(response.json(), Json({{"error", "AI 服务请求失败（401）：bad key"}}));
  ai_service_.answer_text("   ");
  response = test_ai({{"ai_api_key", "k"}});
  // An answer of nothing but blanks counts as a failure of the service, hence 502 and not 400.
  EXPECT_EQ(response.status, 502);
  EXPECT_EQ(response.json(), Json({{"error", "AI 服务没有返回可用文字"}}));

  for (const auto& [body, error] : std::vector<std::pair<Json, std::string>>{
           {{{"ai_api_key", nullptr}}, "API 密钥格式不正确"},
           {{{"ai", connection("http://x/?a=1")}}, "AI 服务地址只能填写基础地址"}}) {
    response = test_ai(body);
    EXPECT_EQ(response.status, 400);
    EXPECT_EQ(response.json(), Json({{"error", error}}));
  }
}

// Save a key, test the connection with it, read the configuration, clear it: the key shows up in
// no file of ours, no log line and no reply.
TEST_F(WithKeyring, KeyReachesNoFileLogOrReply) {
  const std::string key = "sk-full-flow-7f3a9c1e";
  testing_support::GitRepo repo = testing_support::GitRepo::init(dir_ / "root" / "app");
  repo.commit_file("a.txt", "one\n", "initial");
  // The uncommitted second line gives the preview and the generated message a change to work on.
  repo.write("a.txt", "one\ntwo\n");
  start();
  std::string error;
  // Opened after start(), which has put the settings file in the data folder, so the log lies in
  // the folder searched at the end.
  ASSERT_TRUE(logging::open_log_file((dir_ / "data" / "tessary.log").string(), &error)) << error;
  std::string replies;
  // Collects each reply body and hands the response back, so a call can be recorded and checked in
  // one expression.
  const auto record = [&replies](const ApiServer::Response& response) {
    replies += response.body;
    return response;
  };
  const Json ai = connection(remote_service_.base_url());

  EXPECT_EQ(record(save({{"ai", ai}, {"ai_api_key", key}})).status, 200);
  EXPECT_EQ(record(test_ai(Json::object())).status, 200);
  EXPECT_EQ(record(api_->get("/api/config")).status, 200);
  // Error paths are covered too: this failure also writes the log line that is looked for in the
  // files below.
  remote_service_.answer({500, R"({"error": {"message": "upstream failed"}})"});
  EXPECT_EQ(record(test_ai(Json::object())).status, 500);
  // The AI commit message, from the preview to the generated text, with the stored key.
  remote_service_.answer_text("Add a second line");
  const auto previewed = record(api_->post("/api/repo/app/ai-preview", R"({"files": ["a.txt"]})"));
  ASSERT_EQ(previewed.status, 200) << previewed.body;
  // The fingerprint from the preview goes back with the same file list, tying the generation to
  // what was previewed.
  const Json generation = {{"files", {"a.txt"}}, {"fingerprint", previewed.json()["fingerprint"]}};
  const auto generated = record(api_->post("/api/repo/app/generate-commit-message", generation.dump()));
  EXPECT_EQ(generated.status, 200) << generated.body;
  // Shows that the key really was in use here; without that, its absence from the output would
  // prove nothing.
  EXPECT_EQ(remote_service_.requests().back().headers.at("authorization"), "Bearer " + key);
  // A refused save that carries the key: neither the error reply nor its log line may repeat the
  // request.
  EXPECT_EQ(record(save({{"ai", ai}, {"ai_api_key", key}, {"git_proxy", "bad"}})).status, 400);
  EXPECT_EQ(record(clear()).status, 200);
  // Closed before the folder is read, so that the log is complete on disk.
  logging::close_log_file();

  EXPECT_EQ(remote_service_.requests().front().headers.at("authorization"), "Bearer " + key);
  EXPECT_EQ(replies.find(key), std::string::npos) << replies;
  EXPECT_EQ(logging::captured().find(key), std::string::npos);
  const std::string files = all_file_contents(dir_ / "data");
  EXPECT_NE(files.find("AI 连接测试失败"), std::string::npos) << "the log file was written";
  EXPECT_EQ(files.find(key), std::string::npos);
}

// --- no credential store on the system ---------------------------------------------------------------

TEST_F(NoStore, ReadingTheKeyStateFailsIntoTheReplyNotTheStatus) {
  const Json ai = connection("https://a.example.com/v1");
  // The saved binding matches the saved connection, so the server has to ask the store, and that
  // is what fails.
  start({{"ai", ai}, {"ai_key_binding", "custom|https://a.example.com/v1|chat"}});
  const ApiServer::Response response = api_->get("/api/config");
  ASSERT_EQ(response.status, 200);
  EXPECT_EQ(response.json()["ai_has_key"], false);
  EXPECT_EQ(response.json()["ai_key_error"], "无法读取系统安全存储中的 AI 密钥");
  // The failure is logged twice, by the store and by the endpoint that wanted the key.
  const std::string log = logging::captured();
  EXPECT_NE(log.find(" ERROR secure_store: 读取系统安全存储中的 AI 密钥失败\n"), std::string::npos) << log;
  EXPECT_NE(log.find(" ERROR app: 读取 AI 密钥状态失败：无法读取系统安全存储中的 AI 密钥\n"), std::string::npos) << log;

  // A connection bound elsewhere, or a local one, does not reach the store at all.
  ASSERT_EQ(save({{"ai", connection("https://b.example.com/v1")}}).status, 200);
  EXPECT_EQ(config()["ai_key_error"], "");
  ASSERT_EQ(save({{"ai", connection("http://127.0.0.1:1/v1")}}).status, 200);
  // Nothing has to listen on port 1: a local host needs no key, so the state is true without any
  // connection being made.
  EXPECT_EQ(config()["ai_has_key"], true);
}

TEST_F(NoStore, SavingClearingAndTestingAnswerTheStoresMessage) {
  const Json ai = connection("https://a.example.com/v1");
  start({{"ai", ai}, {"ai_key_binding", "custom|https://a.example.com/v1|chat"}});
  const std::string before = testing_support::read_file(settings_file());

  // The key cannot be stored, so the whole save is refused: the new address must not reach the
  // settings file either, as the comparison at the end shows.
  ApiServer::Response response = save({{"ai", connection("https://b.example.com")}, {"ai_api_key", "sk-b"}});
  EXPECT_EQ(response.status, 400);
  EXPECT_EQ(response.json(), Json({{"error", "无法把 AI 密钥保存到系统安全存储"}}));

  response = clear();
  EXPECT_EQ(response.status, 500);
  EXPECT_EQ(response.json(), Json({{"error", "无法删除系统安全存储中的 AI 密钥"}}));
  EXPECT_NE(logging::captured().find(" ERROR app: 清除 AI 密钥失败：无法删除系统安全存储中的 AI 密钥\n"),
            std::string::npos);

  // The saved connection is used and its binding matches, so the test gets as far as reading the
  // store. The reply is 500, whereas a connection with no bound key gets 400.
  response = test_ai(Json::object());
  EXPECT_EQ(response.status, 500);
  EXPECT_EQ(response.json(), Json({{"error", "无法读取系统安全存储中的 AI 密钥"}}));

  EXPECT_EQ(testing_support::read_file(settings_file()), before);
  // The failed clear left the binding in place in memory as well as in the file, so the settings
  // do not claim a deletion that did not happen.
  EXPECT_EQ(api_->service().settings()->ai_key_binding, "custom|https://a.example.com/v1|chat");
}

}  // namespace
