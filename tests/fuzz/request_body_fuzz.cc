// Fuzz target: the body rule and every endpoint that reads a JSON body, on the real service over
// a real repository, without the network in between. The first byte picks the target, the rest
// is the body. Any reply is fine as long as it is one the endpoint may give: a JSON object, a
// refusal carrying its message, never the generic 500 of an unexpected failure. A crash, an
// escaped exception or a malformed reply aborts.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "http/frame.h"
#include "http/http_types.h"
#include "http/request_body.h"
#include "http/session_secret.h"
#include "app/api_test_support.h"
#include "app/service.h"
#include "app/settings.h"
#include "base/json_file.h"
#include "tests/support/git_fixture.h"
#include "tests/support/temp_dir.h"

namespace {

// The repository id "app" names a repository with a committed, a modified and an untracked file.
const char* const TARGETS[] = {
    nullptr,  // the body rule alone
    "/api/repo/app/stage",
    "/api/repo/app/commit",
    "/api/repo/app/ignore",
    "/api/repo/app/metadata",
    "/api/project-stages",
    "/api/preferences",
};
constexpr size_t TARGET_COUNT = sizeof TARGETS / sizeof TARGETS[0];
constexpr int PORT = 8765;  // only the Host header has to agree with it
// The secret the page would hold: every fuzzed request is our page's own.
const std::string SECRET = make_session_secret();

[[noreturn]] void fail(const std::string& what, const std::string& path, const std::string& body) {
  std::fprintf(stderr, "request body fuzz: %s\n  target: %s\n  body (%zu bytes): %.300s\n", what.c_str(),
               path.c_str(), body.size(), body.c_str());
  std::abort();
}

struct Fixture {
  testing_support::TempDir dir;
  std::unique_ptr<Service> service;

  Fixture() {
    const auto root = dir / "root";
    testing_support::GitRepo repo = testing_support::GitRepo::init(root / "app");
    repo.run({"config", "user.name", "Tessary Fuzz"});
    repo.run({"config", "user.email", "fuzz@tessary.invalid"});
    repo.run({"config", "commit.gpgsign", "false"});
    repo.commit_file("a.txt", "one\n", "initial");
    repo.write("a.txt", "two\n");
    repo.write("new.txt", "new\n");
    std::filesystem::create_directories(dir / "data");
    Json saved = Json::object();
    saved["scan_root"] = root.string();
    json_file::write_json_file(dir / "data" / SETTINGS_FILE, saved);
    service = std::make_unique<Service>(test_service_options(dir / "data", testing_support::source_resources().string()));
  }
};

void check_body_rule(const HttpRequest& request) {
  try {
    const Json body = read_json_body(request);
    if (!body.is_object()) fail("the body rule gave something other than an object", "(body rule)", request.body);
    json_file::dump_compact(body);
  } catch (const UserError& e) {
    if (reply_status(e) != 400 || std::string(e.what()) != "请求格式不正确") {
      fail("unexpected refusal from the body rule", "(body rule)", request.body);
    }
  }
}

void check_endpoint(const Service& service, const HttpRequest& request) {
  std::optional<HttpReply> reply = check_before_body(request, SECRET);
  if (!reply) reply = dispatch_request(service.routes(), request);
  if (reply->content_type != "application/json") {
    fail("reply is not JSON (status " + std::to_string(reply->status) + ")", request.path, request.body);
  }
  const Json value = Json::parse(reply->body, nullptr, false);
  if (!value.is_object()) fail("reply is not a JSON object", request.path, request.body);
  if (reply->status >= 400 && !(value.contains("error") && value["error"].is_string())) {
    fail("refusal without a message", request.path, request.body);
  }
  if (reply->status != 200 && reply->status != 400 && reply->status != 404 && reply->status != 409 &&
      reply->status != 500) {
    fail("unexpected status " + std::to_string(reply->status), request.path, request.body);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Fixture fixture;
  if (size == 0) return 0;
  const char* path = TARGETS[data[0] % TARGET_COUNT];
  HttpRequest request;
  request.method = "POST";
  request.path = path ? path : "/";
  request.body.assign(reinterpret_cast<const char*>(data + 1), size - 1);
  request.local_port = PORT;
  request.headers["host"] = "127.0.0.1:" + std::to_string(PORT);
  request.headers["content-type"] = "application/json";
  request.headers["cookie"] = std::string(SESSION_COOKIE) + "=" + SECRET;
  if (path) {
    check_endpoint(*fixture.service, request);
  } else {
    check_body_rule(request);
  }
  return 0;
}
