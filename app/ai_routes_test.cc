/*
 * Drives the AI preview and generation routes over an ApiServer, with a git repository in a
 * temporary directory and a fake AI service that records the requests it gets. The generation
 * tests point the settings at the fake, take a fingerprint from a preview and pass it on with a
 * selection. A fingerprint holds only for the same selection and unchanged content, so files are
 * written before the preview unless a 409 is wanted. The recorded requests show what was sent, or
 * that nothing was.
 */
#include <gtest/gtest.h>

#include "app/api_test_support.h"
#include "base/log.h"
#include "tests/support/fake_ai_service.h"
#include "tests/support/git_fixture.h"
#include "tests/support/temp_dir.h"

namespace {

using testing_support::FakeAiService;
using testing_support::GitRepo;
using testing_support::TempDir;

// The repository "app" below the scan root `dir/root`: a.txt committed and changed, new.txt new.
GitRepo make_repo(const TempDir& dir) {
  GitRepo repo = GitRepo::init(dir / "root" / "app");
  repo.commit_file("a.txt", "one\n", "initial");
  repo.write("a.txt", "one\ntwo\n");
  repo.write("new.txt", "fresh\n");
  return repo;
}

// Points the service's AI connection at `base_url`, keeping everything else.
void use_connection(ApiServer& api, const std::string& provider, const std::string& base_url,
                    const std::string& protocol = "chat", const std::string& model = "test-model") {
  // No key is set in this change, so a generation gets through only at a host that needs none,
  // such as the fake service's local one.
  const std::shared_ptr<const SettingsRecord> current = api.service().settings();
  SettingsChange change;
  change.scan_root = current->scan_root;
  change.ignored_patterns = current->ignored_patterns;
  change.ai = normalize_ai_config(
      Json{{"provider_type", provider}, {"base_url", base_url}, {"protocol", protocol}, {"model", model}});
  api.service().settings_store().save(change);
}

Json selection(std::initializer_list<const char*> paths) {
  return Json{{"files", std::vector<std::string>(paths.begin(), paths.end())}};
}

ApiServer::Response preview(ApiServer& api, const Json& body, const std::string& repo = "app") {
  return api.post("/api/repo/" + repo + "/ai-preview", body.dump());
}

// EXPECT is used because ASSERT macros need a function returning void. After a failed preview the
// result is an empty string, which generate refuses with 400 for its length.
std::string previewed_fingerprint(ApiServer& api, const Json& body, const std::string& repo = "app") {
  const auto response = preview(api, body, repo);
  EXPECT_EQ(response.status, 200) << response.body;
  return response.json().value("fingerprint", "");
}

// The body is taken by value, so adding the fingerprint leaves the caller's selection unchanged
// for later calls. A null fingerprint leaves the member out altogether; any other JSON value, a
// number included, is sent as it is.
ApiServer::Response generate(ApiServer& api, Json body, const Json& fingerprint, const std::string& repo = "app") {
  if (!fingerprint.is_null()) body["fingerprint"] = fingerprint;
  return api.post("/api/repo/" + repo + "/generate-commit-message", body.dump());
}

}  // namespace

TEST(AiRoutes, PreviewAnswersWhatWouldBeSentButNotTheTextAndSendsNothing) {
  TempDir dir;
  GitRepo repo = make_repo(dir);
  // The explicit length of 10 keeps the two zero bytes after the 8-byte PNG signature: without it
  // the string would end at the first zero. The same 10 comes back as the file's size below.
  repo.write("logo.png", std::string("\x89PNG\r\n\x1a\n\0\0", 10));
  FakeAiService ai;
  ApiServer api(dir / "root", dir / "data");
  use_connection(api, "ollama", ai.base_url(), "chat", "qwen2.5-coder");

  // new.txt is selected twice, but the answer lists it once, at its first place, and counts 3
  // files.
  const auto response = preview(api, selection({"new.txt", "logo.png", "a.txt", "new.txt"}));
  ASSERT_EQ(response.status, 200) << response.body;
  Json reply = response.json();
  const std::string fingerprint = reply["fingerprint"];
  EXPECT_EQ(fingerprint.size(), 64u);
  EXPECT_EQ(fingerprint.find_first_not_of("0123456789abcdef"), std::string::npos);
  // The fingerprint has been checked for its form and is taken out, so the rest of the reply can
  // be compared as a whole and an unexpected member would fail the test.
  reply.erase("fingerprint");
  const Json expected_rest = {
      {"success", true},
      {"files", {"new.txt", "logo.png", "a.txt"}},
      {"file_count", 3},
      {"diff_bytes", reply["diff_bytes"]},
      {"metadata_only_files", {{{"path", "logo.png"}, {"size", 10}, {"mime_type", "image/png"}}}},
      {"provider_type", "ollama"},
      {"model", "qwen2.5-coder"},
      {"possible_secrets", Json::array()},
  };
  EXPECT_EQ(reply, expected_rest);
  // The comparison above takes diff_bytes from the reply itself, so this is the line that checks
  // its value.
  EXPECT_GT(reply["diff_bytes"].get<int>(), 0);
  EXPECT_EQ(response.body.find("fresh"), std::string::npos);  // the new file's content stays home
  // The selection without the repeated new.txt gives the same fingerprint, so duplicates are
  // dropped before it is computed.
  EXPECT_EQ(previewed_fingerprint(api, selection({"new.txt", "logo.png", "a.txt"})), fingerprint);
  EXPECT_TRUE(ai.requests().empty());
}

TEST(AiRoutes, PreviewRefusals) {
  TempDir dir;
  make_repo(dir);
  ApiServer api(dir / "root", dir / "data");
  struct Case {
    std::string repo;
    std::string body;
    int status;
    std::string error;
  };
  // The second case pairs an unknown repository with a malformed body and still gets 404, because
  // the repository is resolved first. A value that is not a list counts as an empty selection,
  // while a list element that is not text is named in the refusal as compact JSON. With several
  // bad elements the first one is named: A.txt, not 7.
  const Case cases[] = {
      {"nowhere", R"({"files": ["a.txt"]})", 404, "找不到 Git 仓库"},
      {"nowhere", R"([1])", 404, "找不到 Git 仓库"},
      {"app", R"([1])", 400, "请求格式不正确"},
      {"app", R"({})", 400, "请选择要处理的文件"},
      {"app", R"({"files": []})", 400, "请选择要处理的文件"},
      {"app", "", 400, "请选择要处理的文件"},
      {"app", R"({"files": ["A.txt"]})", 400, "文件不在当前改动中：A.txt"},
      {"app", R"({"files": null})", 400, "请选择要处理的文件"},
      {"app", R"({"files": "a.txt"})", 400, "请选择要处理的文件"},
      {"app", R"({"files": ["a.txt", 7]})", 400, "文件不在当前改动中：7"},
      {"app", R"({"files": ["A.txt", 7]})", 400, "文件不在当前改动中：A.txt"},
      {"app", R"({"files": [{"path": "a.txt"}]})", 400, R"(文件不在当前改动中：{"path":"a.txt"})"},
  };
  for (const Case& c : cases) {
    const auto response = api.post("/api/repo/" + c.repo + "/ai-preview", c.body);
    EXPECT_EQ(response.status, c.status) << c.body;
    EXPECT_EQ(response.json(), Json({{"error", c.error}})) << c.body;
  }
  // The content type alone makes the difference here: the same empty object gives 400 in the table
  // above.
  EXPECT_EQ(api.post("/api/repo/app/ai-preview", "{}", "text/plain").status, 415);
}

TEST(AiRoutes, GenerationGoesOnOnlyWithTheConfirmedFingerprint) {
  TempDir dir;
  GitRepo repo = make_repo(dir);
  FakeAiService ai;
  ApiServer api(dir / "root", dir / "data");
  use_connection(api, "ollama", ai.base_url());
  const Json body = selection({"a.txt", "new.txt"});
  const std::string fingerprint = previewed_fingerprint(api, body);
  // The fingerprint is lower-case hex, so its upper-case form keeps the 64 characters, passes the
  // length check and fails only at the exact comparison, with 409 instead of 400.
  std::string upper = fingerprint;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));

  struct Case {
    std::string what;
    Json body;
    Json fingerprint;
    int status;
    std::string error;
  };
  // The rows follow the order of the checks in the route: the fingerprint's presence, type and
  // length, then the selection, then the comparison with the newly built change text. An empty
  // object as body has no files, so it shows which check answers first.
  const Case cases[] = {
      // The fingerprint is looked at first: nothing is read for these, so the empty selection
      // goes unnoticed.
      {"missing", Json::object(), nullptr, 400, "请先预览并确认本次发送内容"},
      {"63 characters", Json::object(), fingerprint.substr(1), 400, "请先预览并确认本次发送内容"},
      {"not text", Json::object(), 12345, 400, "请先预览并确认本次发送内容"},
      {"then the selection", Json::object(), fingerprint, 400, "请选择要处理的文件"},
      {"upper case", body, upper, 409, "文件内容已发生变化，请重新预览并确认"},
      {"another selection", selection({"a.txt"}), fingerprint, 409, "文件内容已发生变化，请重新预览并确认"},
  };
  for (const Case& c : cases) {
    const auto response = generate(api, c.body, c.fingerprint);
    EXPECT_EQ(response.status, c.status) << c.what;
    EXPECT_EQ(response.json(), Json({{"error", c.error}})) << c.what;
  }
  // The selection stays the same and only the content changes, which is enough to make the
  // confirmed fingerprint stale.
  repo.write("new.txt", "fresh\nedited after the preview\n");
  const auto edited = generate(api, body, fingerprint);
  EXPECT_EQ(edited.status, 409);
  // This has to stand before the last generation, which does reach the service. Up to here every
  // attempt was refused before sending.
  EXPECT_TRUE(ai.requests().empty());
  EXPECT_EQ(generate(api, body, previewed_fingerprint(api, body)).status, 200);
}

TEST(AiRoutes, GenerationSendsTheConfirmedTextAndAnswersTheCleanedMessage) {
  TempDir dir;
  GitRepo repo = make_repo(dir);
  FakeAiService ai;
  // The service's answer is wrapped in a Markdown code fence, and the reply below must hold only
  // the line inside it.
  ai.answer_text("```markdown\n新增两行内容\n```");
  ApiServer api(dir / "root", dir / "data");
  // The slash added to the base URL must not lead to a doubled one in the request path checked
  // below.
  use_connection(api, "ollama", ai.base_url() + "/", "chat", "m1");
  const Json body = selection({"new.txt", "a.txt"});
  const auto response = generate(api, body, previewed_fingerprint(api, body));
  ASSERT_EQ(response.status, 200) << response.body;
  const Json reply = response.json();
  EXPECT_EQ(reply, Json({{"success", true},
                         {"message", "新增两行内容"},
                         {"file_count", 2},
                         {"diff_bytes", reply["diff_bytes"]}}));

  const auto requests = ai.requests();
  // An ASSERT, since the lines below index the first request and would read past the end of an
  // empty list.
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].path, "/v1/chat/completions");
  EXPECT_FALSE(requests[0].headers.contains("authorization"));  // a local host needs no key
  const Json sent = Json::parse(requests[0].body);
  EXPECT_EQ(sent["model"], "m1");
  const std::string user_prompt = sent["messages"][1]["content"];
  // The prompt lists the files in the order selected, new.txt first, but the change text starts
  // with the tracked file's diff and puts the untracked file after it. The new file's content
  // follows its header as plain text, without plus signs or the final newline.
  const std::string tracked = repo.run({"diff", "HEAD", "--", "a.txt"});
  const std::string text = tracked + "\n\ndiff --git a/new.txt b/new.txt\nnew file mode 100644\n+++ b/new.txt\nfresh";
  EXPECT_EQ(user_prompt, "仓库：app\n本次选择的文件：\n- new.txt\n- a.txt\n\n以下是待提交差异：\n<git_diff>\n" + text +
                             "\n</git_diff>");
  // Here diff_bytes gets its real check: it equals the byte length of the text between the
  // git_diff tags, without the rest of the prompt.
  EXPECT_EQ(reply["diff_bytes"], text.size());
  // Nothing was committed or staged.
  EXPECT_EQ(repo.run({"status", "--porcelain"}), " M a.txt\n?? new.txt");
}

TEST(AiRoutes, ScanRootItselfIsNamedAfterItsFolder) {
  TempDir dir;
  GitRepo repo = GitRepo::init(dir / "workspace-root");
  repo.commit_file("a.txt", "one\n", "initial");
  repo.write("a.txt", "two\n");
  FakeAiService ai;
  ApiServer api(dir / "workspace-root", dir / "data");
  // The provider is openai and no key is saved, yet generation succeeds: the local host decides
  // that none is needed. The responses protocol changes the path and carries the prompt as "input"
  // instead of a list of messages.
  use_connection(api, "openai", ai.base_url(), "responses");
  const Json body = selection({"a.txt"});
  // The scan root is itself the repository here and is addressed by the id __scan_root__. The
  // prompt must still name the folder, which the route takes from the last part of the
  // repository's path.
  const auto response = generate(api, body, previewed_fingerprint(api, body, "__scan_root__"), "__scan_root__");
  ASSERT_EQ(response.status, 200) << response.body;
  ASSERT_EQ(ai.requests().size(), 1u);
  EXPECT_EQ(ai.requests()[0].path, "/v1/responses");
  const std::string input = Json::parse(ai.requests()[0].body)["input"];
  EXPECT_TRUE(input.starts_with("仓库：workspace-root\n")) << input;
}

TEST(AiRoutes, GenerationFailuresAnswerTheirStatusWithoutCodeAndAreLogged) {
  TempDir dir;
  make_repo(dir);
  FakeAiService ai;
  ApiServer api(dir / "root", dir / "data");
  const Json body = selection({"a.txt"});

  // A key saved for another connection does not count for this one: nothing is sent.
  use_connection(api, "openai", "https://api.example.invalid/v1");
  // The preview needs no key and succeeds, so the 400 below comes from the generation, which finds
  // the key missing before it asks the service.
  logging::start_capture();
  auto response = generate(api, body, previewed_fingerprint(api, body));
  EXPECT_EQ(response.status, 400);
  EXPECT_EQ(response.json(), Json({{"error", "尚未配置当前 AI 连接的密钥，请先打开设置完成配置"}}));
  EXPECT_NE(logging::captured().find(" ERROR app: AI 提交说明生成失败：尚未配置当前 AI 连接的密钥，请先打开设置完成配置\n"),
            std::string::npos);

  use_connection(api, "ollama", ai.base_url());
  // The service's own status is passed on to the page, and its error message becomes part of the
  // text: 401 and "invalid api key" here.
  ai.answer({401, R"({"error": {"message": "invalid api key"}})"});
  logging::start_capture();
  response = generate(api, body, previewed_fingerprint(api, body));
  EXPECT_EQ(response.status, 401);
  EXPECT_EQ(response.json(), Json({{"error", "AI 服务请求失败（401）：invalid api key"}}));
  EXPECT_NE(logging::captured().find(" ERROR app: AI 提交说明生成失败：AI 服务请求失败（401）：invalid api key\n"),
            std::string::npos);
  // One request in all, so a refused call is not tried again.
  EXPECT_EQ(ai.requests().size(), 1u);
}

TEST(AiRoutes, PreviewNamesLikelySecretsWithoutTheirValues) {
  TempDir dir;
  GitRepo repo = make_repo(dir);
  const std::string key = "AKIA" + std::string("QX7Z2M4K9B3N6P8R");
  repo.write("deploy.env", "REGION=eu\nAWS_ACCESS_KEY_ID=" + key + "\n");
  ApiServer api(dir / "root", dir / "data");
  const auto response = preview(api, selection({"a.txt", "deploy.env"}));
  ASSERT_EQ(response.status, 200) << response.body;
  EXPECT_EQ(response.json()["possible_secrets"],
            Json::parse(R"([{"path": "deploy.env", "line": 2, "kind": "aws_access_key"}])"));
  EXPECT_EQ(response.body.find(key), std::string::npos);
}

// The page may leave the flagged files out: the reduced selection is previewed afresh, its
// fingerprint is the one confirmed, and only what remains goes to the service.
TEST(AiRoutes, FlaggedFilesLeftOutGiveTheFingerprintOfWhatRemains) {
  TempDir dir;
  GitRepo repo = make_repo(dir);
  const std::string password = "Zx1za8Ju8yM9oP1pH4jO";
  repo.write("three.env", "APP_ENV=production\r\nDB_PASSWORD=" + password + "\r\nLOG_LEVEL=info\r\n");
  FakeAiService ai;
  ai.answer_text("更新问候语");
  ApiServer api(dir / "root", dir / "data");
  use_connection(api, "ollama", ai.base_url());

  const Json everything = selection({"a.txt", "three.env", "new.txt"});
  const auto full = preview(api, everything);
  ASSERT_EQ(full.status, 200) << full.body;
  EXPECT_EQ(full.json()["possible_secrets"],
            Json::parse(R"([{"path": "three.env", "line": 2, "kind": "secret_assignment"}])"));

  const Json rest = selection({"a.txt", "new.txt"});
  const auto reduced = preview(api, rest);
  ASSERT_EQ(reduced.status, 200) << reduced.body;
  const Json reply = reduced.json();
  EXPECT_EQ(reply["files"], Json({"a.txt", "new.txt"}));
  EXPECT_EQ(reply["file_count"], 2);
  EXPECT_EQ(reply["possible_secrets"], Json::array());
  const std::string fingerprint = reply["fingerprint"];
  EXPECT_NE(fingerprint, full.json()["fingerprint"]);

  // The reduced fingerprint does not stand for the whole selection.
  EXPECT_EQ(generate(api, everything, fingerprint).status, 409);
  // The 409 stops the larger selection before anything is sent, so the single request counted
  // below belongs to the reduced one.
  EXPECT_TRUE(ai.requests().empty());
  // The fingerprint still works after the refused attempt, since the route compares it with a
  // newly built text and does not use it up.
  const auto generated = generate(api, rest, fingerprint);
  ASSERT_EQ(generated.status, 200) << generated.body;
  EXPECT_EQ(generated.json()["file_count"], 2);
  ASSERT_EQ(ai.requests().size(), 1u);
  const std::string sent = ai.requests()[0].body;
  EXPECT_EQ(sent.find("three.env"), std::string::npos);
  EXPECT_EQ(sent.find(password), std::string::npos);
  // This shows that the two searches above ran on a body that does carry the remaining files.
  EXPECT_NE(sent.find("new.txt"), std::string::npos);
}
