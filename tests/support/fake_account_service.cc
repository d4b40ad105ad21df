#include "tests/support/fake_account_service.h"

#include <openssl/evp.h>

#include <map>
#include <mutex>

#include "tests/support/test_certificates.h"

namespace testing_support {

namespace {

using OrderedJson = nlohmann::ordered_json;

// Written independently of the program's own encoder, so the two check each other.
std::string s256(const std::string& verifier) {
  unsigned char digest[32];
  unsigned int length = 0;
  EVP_Digest(verifier.data(), verifier.size(), digest, &length, EVP_sha256(), nullptr);
  unsigned char encoded[64] = {};
  const int size = EVP_EncodeBlock(encoded, digest, static_cast<int>(length));
  std::string out(reinterpret_cast<char*>(encoded), static_cast<size_t>(size));
  for (char& c : out) c = c == '+' ? '-' : c == '/' ? '_' : c;
  while (!out.empty() && out.back() == '=') out.pop_back();
  return out;
}

std::string envelope(const OrderedJson& data) { return OrderedJson{{"ok", true}, {"data", data}}.dump(); }

std::string failure(const std::string& message, const std::string& code) {
  return OrderedJson{{"ok", false}, {"error", {{"message", message}, {"code", code}}}}.dump();
}

}  // namespace

// The service's own behaviour: the six calls of the desktop client, and 404 for anything else.
struct FakeAccountService::Calls {
  FakeAccountService* owner = nullptr;
  std::mutex mutex;
  std::map<std::string, std::string> challenges;  // state → code_challenge
  std::map<std::string, std::string> codes;       // code → state
  std::string last_challenge;
  int next_code = 1;

  ScriptedAnswer serve(const RecordedRequest& request) {
    std::lock_guard lock(mutex);
    const std::string bearer = "Bearer " + owner->token;
    const auto authorized = [&] {
      const auto it = request.headers.find("authorization");
      return it != request.headers.end() && it->second == bearer;
    };
    ScriptedAnswer answer;
    const OrderedJson sent = request.has_body ? OrderedJson::parse(request.body, nullptr, false) : OrderedJson();
    if (request.method == "POST" && request.path == "/api/desktop-auth/request") {
      const std::string state = sent.value("state", "");
      challenges[state] = sent.value("code_challenge", "");
      last_challenge = challenges[state];
      const std::string code = "code-" + std::to_string(next_code++);
      codes[code] = state;
      answer.body = envelope({{"authorization_url",
                               "https://www.corvane.example/desktop-authorize.html?code=" + code + "&state=" + state}});
    } else if (request.method == "POST" && request.path == "/api/desktop-auth/token") {
      const auto code = codes.find(sent.value("code", ""));
      if (code == codes.end() || s256(sent.value("code_verifier", "")) != challenges[code->second]) {
        answer.status = 400;
        answer.body = failure("授权码无效", "INVALID_GRANT");
      } else {
        answer.body = envelope({{"access_token", owner->token}, {"token_type", "Bearer"}});
      }
    } else if (!authorized()) {
      answer.status = 401;
      answer.body = failure("登录已过期", "UNAUTHORIZED");
    } else if (request.method == "GET" && request.path == "/api/auth/me") {
      answer.body = envelope({{"user", owner->user}});
    } else if (request.method == "POST" && request.path == "/api/native/auth/logout") {
      answer.body = envelope(OrderedJson::object());
    } else if (request.method == "GET" && request.path == "/api/cloud-data") {
      OrderedJson items = OrderedJson::array();
      for (const auto& [key, value] : owner->items) items.push_back({{"key", key}, {"data_value", value}});
      answer.body = envelope({{"items", items}});
    } else if (request.method == "POST" && request.path == "/api/cloud-data") {
      const std::string key = sent.value("key", "");
      bool replaced = false;
      for (auto& [stored_key, value] : owner->items) {
        if (stored_key == key) {
          value = sent["value"];
          replaced = true;
        }
      }
      if (!replaced) owner->items.emplace_back(key, sent["value"]);
      answer.body = envelope({{"key", key}});
    } else {
      answer.status = 404;
      answer.body = failure("not found", "NOT_FOUND");
    }
    return answer;
  }
};

FakeAccountService::FakeAccountService()
    : calls_(std::make_unique<Calls>()),
      server_(std::make_unique<FakeHttpsServer>(
          FakeHttpsServer::Scheme::Https,
          [calls = calls_.get()](const RecordedRequest& request) { return calls->serve(request); })) {
  calls_->owner = this;
}

FakeAccountService::~FakeAccountService() = default;

std::string FakeAccountService::base_url() const { return server_->base_url(); }
std::filesystem::path FakeAccountService::trusted_bundle() const { return authority_bundle(); }
std::filesystem::path FakeAccountService::other_bundle() const { return stranger_bundle(); }

void FakeAccountService::answer(const std::string& method, const std::string& path, AccountServiceAnswer answer) {
  server_->route(method, path,
                 {.status = answer.status,
                  .body = answer.body,
                  .content_type = answer.content_type,
                  .silence_before_headers = answer.silence,
                  .cut_after = answer.cut ? static_cast<long>(answer.body.size() / 2) : -1});
}

void FakeAccountService::clear_answers() { server_->clear_routes(); }

std::vector<AccountServiceRequest> FakeAccountService::requests() const { return server_->requests(); }

std::vector<AccountServiceRequest> FakeAccountService::requests_to(const std::string& path) const {
  std::vector<AccountServiceRequest> matching;
  for (AccountServiceRequest& request : requests()) {
    if (request.path == path) matching.push_back(std::move(request));
  }
  return matching;
}

std::string FakeAccountService::last_challenge() const {
  std::lock_guard lock(calls_->mutex);
  return calls_->last_challenge;
}

}  // namespace testing_support
