#include "tests/support/fake_account_service.h"

#include <httplib.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <condition_variable>
#include <fstream>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "tests/support/temp_dir.h"

namespace testing_support {

namespace {

using OrderedJson = nlohmann::ordered_json;

struct KeyAndCert {
  EVP_PKEY* key = nullptr;
  X509* cert = nullptr;
  ~KeyAndCert() {
    X509_free(cert);
    EVP_PKEY_free(key);
  }
};

void add_extension(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX context;
  X509V3_set_ctx(&context, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
  if (!extension) throw std::runtime_error("cannot make a certificate extension");
  X509_add_ext(cert, extension, -1);
  X509_EXTENSION_free(extension);
}

// A certificate for `common_name`, signed by `issuer` (itself when null).
void make_certificate(KeyAndCert& out, const char* common_name, const KeyAndCert* issuer, long serial) {
  out.key = EVP_EC_gen("P-256");
  out.cert = X509_new();
  if (!out.key || !out.cert) throw std::runtime_error("cannot make a test certificate");
  X509_set_version(out.cert, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(out.cert), serial);
  X509_gmtime_adj(X509_getm_notBefore(out.cert), -60);
  X509_gmtime_adj(X509_getm_notAfter(out.cert), 3600);
  X509_set_pubkey(out.cert, out.key);
  X509_NAME* name = X509_get_subject_name(out.cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(common_name), -1, -1, 0);
  X509* signer = issuer ? issuer->cert : out.cert;
  X509_set_issuer_name(out.cert, X509_get_subject_name(signer));
  if (issuer) {
    add_extension(out.cert, signer, NID_basic_constraints, "critical,CA:FALSE");
    add_extension(out.cert, signer, NID_subject_alt_name, "IP:127.0.0.1");
    add_extension(out.cert, signer, NID_ext_key_usage, "serverAuth");
  } else {
    add_extension(out.cert, signer, NID_basic_constraints, "critical,CA:TRUE");
    add_extension(out.cert, signer, NID_key_usage, "critical,keyCertSign,cRLSign");
    add_extension(out.cert, signer, NID_subject_key_identifier, "hash");
  }
  if (X509_sign(out.cert, issuer ? issuer->key : out.key, EVP_sha256()) == 0) {
    throw std::runtime_error("cannot sign a test certificate");
  }
}

void write_pem(const std::filesystem::path& file, X509* cert) {
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_X509(bio, cert);
  char* data = nullptr;
  const long length = BIO_get_mem_data(bio, &data);
  std::ofstream(file, std::ios::binary).write(data, length);
  BIO_free(bio);
}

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

std::string lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

std::string envelope(const OrderedJson& data) { return OrderedJson{{"ok", true}, {"data", data}}.dump(); }

std::string failure(const std::string& message, const std::string& code) {
  return OrderedJson{{"ok", false}, {"error", {{"message", message}, {"code", code}}}}.dump();
}

}  // namespace

struct FakeAccountService::State {
  FakeAccountService* owner = nullptr;
  TempDir folder;
  std::unique_ptr<httplib::SSLServer> server;
  std::thread thread;
  std::string base;
  mutable std::mutex mutex;
  std::condition_variable wake;
  bool closing = false;
  std::map<std::string, AccountServiceAnswer> answers;  // "METHOD path"
  std::vector<AccountServiceRequest> requests;
  std::map<std::string, std::string> challenges;  // state → code_challenge
  std::map<std::string, std::string> codes;       // code → state
  std::string last_challenge;
  int next_code = 1;

  void stay_silent(std::chrono::milliseconds span) {
    std::unique_lock lock(mutex);
    wake.wait_for(lock, span, [this] { return closing; });
  }

  // The service's own behaviour; called with the mutex held.
  void serve(const AccountServiceRequest& request, httplib::Response& response) {
    const std::string bearer = "Bearer " + owner->token;
    const auto authorized = [&] {
      const auto it = request.headers.find("authorization");
      return it != request.headers.end() && it->second == bearer;
    };
    response.status = 200;
    std::string body;
    const OrderedJson sent = request.has_body ? OrderedJson::parse(request.body, nullptr, false) : OrderedJson();
    if (request.method == "POST" && request.path == "/api/desktop-auth/request") {
      const std::string state = sent.value("state", "");
      challenges[state] = sent.value("code_challenge", "");
      last_challenge = challenges[state];
      const std::string code = "code-" + std::to_string(next_code++);
      codes[code] = state;
      body = envelope({{"authorization_url", "https://www.corvane.example/desktop-authorize.html?code=" + code +
                                                 "&state=" + state}});
    } else if (request.method == "POST" && request.path == "/api/desktop-auth/token") {
      const auto code = codes.find(sent.value("code", ""));
      if (code == codes.end() || s256(sent.value("code_verifier", "")) != challenges[code->second]) {
        response.status = 400;
        body = failure("授权码无效", "INVALID_GRANT");
      } else {
        body = envelope({{"access_token", owner->token}, {"token_type", "Bearer"}});
      }
    } else if (!authorized()) {
      response.status = 401;
      body = failure("登录已过期", "UNAUTHORIZED");
    } else if (request.method == "GET" && request.path == "/api/auth/me") {
      body = envelope({{"user", owner->user}});
    } else if (request.method == "POST" && request.path == "/api/native/auth/logout") {
      body = envelope(OrderedJson::object());
    } else if (request.method == "GET" && request.path == "/api/cloud-data") {
      OrderedJson items = OrderedJson::array();
      for (const auto& [key, value] : owner->items) items.push_back({{"key", key}, {"data_value", value}});
      body = envelope({{"items", items}});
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
      body = envelope({{"key", key}});
    } else {
      response.status = 404;
      body = failure("not found", "NOT_FOUND");
    }
    response.set_content(body, "application/json");
  }

  void handle(const httplib::Request& http_request, httplib::Response& response) {
    AccountServiceRequest request;
    request.method = http_request.method;
    request.path = http_request.path;
    const size_t question = http_request.target.find('?');
    if (question != std::string::npos) request.query = http_request.target.substr(question + 1);
    for (const auto& [name, value] : http_request.headers) request.headers[lower(name)] = value;
    request.has_body = !http_request.body.empty();
    request.body = http_request.body;
    AccountServiceAnswer answer;
    {
      std::lock_guard lock(mutex);
      requests.push_back(request);
      const auto it = answers.find(request.method + " " + request.path);
      if (it == answers.end()) {
        serve(request, response);
        return;
      }
      answer = it->second;
    }
    if (answer.silence.count() > 0) stay_silent(answer.silence);
    response.status = answer.status;
    if (!answer.cut) {
      response.set_content(answer.body, answer.content_type.c_str());
      return;
    }
    const std::string body = answer.body;
    response.set_content_provider(body.size(), answer.content_type.c_str(),
                                  [body](size_t offset, size_t, httplib::DataSink& sink) {
                                    if (offset > 0) return false;
                                    sink.write(body.data(), body.size() / 2);
                                    return true;
                                  });
  }
};

FakeAccountService::FakeAccountService() : state_(std::make_unique<State>()) {
  state_->owner = this;
  KeyAndCert authority;
  KeyAndCert server;
  KeyAndCert stranger;
  make_certificate(authority, "Tessary Test Authority", nullptr, 1);
  make_certificate(server, "127.0.0.1", &authority, 2);
  make_certificate(stranger, "Another Test Authority", nullptr, 3);
  write_pem(trusted_bundle(), authority.cert);
  write_pem(other_bundle(), stranger.cert);
  state_->server = std::make_unique<httplib::SSLServer>(server.cert, server.key);
  if (!state_->server->is_valid()) throw std::runtime_error("the fake account service has no TLS context");
  State* state = state_.get();
  const auto handler = [state](const httplib::Request& request, httplib::Response& response) {
    state->handle(request, response);
  };
  state_->server->Get(".*", handler);
  state_->server->Post(".*", handler);
  const int port = state_->server->bind_to_any_port("127.0.0.1");
  if (port <= 0) throw std::runtime_error("the fake account service cannot bind");
  state_->base = "https://127.0.0.1:" + std::to_string(port);
  state_->thread = std::thread([state] { state->server->listen_after_bind(); });
  while (!state_->server->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

FakeAccountService::~FakeAccountService() {
  {
    std::lock_guard lock(state_->mutex);
    state_->closing = true;
  }
  state_->wake.notify_all();
  state_->server->stop();
  state_->thread.join();
}

std::string FakeAccountService::base_url() const { return state_->base; }
std::filesystem::path FakeAccountService::trusted_bundle() const { return state_->folder.path() / "trusted.pem"; }
std::filesystem::path FakeAccountService::other_bundle() const { return state_->folder.path() / "other.pem"; }

void FakeAccountService::answer(const std::string& method, const std::string& path, AccountServiceAnswer answer) {
  std::lock_guard lock(state_->mutex);
  state_->answers[method + " " + path] = std::move(answer);
}

void FakeAccountService::clear_answers() {
  std::lock_guard lock(state_->mutex);
  state_->answers.clear();
}

std::vector<AccountServiceRequest> FakeAccountService::requests() const {
  std::lock_guard lock(state_->mutex);
  return state_->requests;
}

std::vector<AccountServiceRequest> FakeAccountService::requests_to(const std::string& path) const {
  std::vector<AccountServiceRequest> matching;
  for (AccountServiceRequest& request : requests()) {
    if (request.path == path) matching.push_back(std::move(request));
  }
  return matching;
}

std::string FakeAccountService::last_challenge() const {
  std::lock_guard lock(state_->mutex);
  return state_->last_challenge;
}

}  // namespace testing_support
