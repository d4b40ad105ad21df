#include "tests/support/fake_website.h"

#include <httplib.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <condition_variable>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace testing_support {

namespace {

// A fresh key and a certificate for 127.0.0.1 signed by itself: nothing in a trust store knows it.
std::pair<X509*, EVP_PKEY*> self_signed_certificate() {
  EVP_PKEY* key = EVP_EC_gen("P-256");
  X509* cert = X509_new();
  if (!key || !cert) throw std::runtime_error("cannot make a test certificate");
  ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
  X509_gmtime_adj(X509_getm_notBefore(cert), -60);
  X509_gmtime_adj(X509_getm_notAfter(cert), 3600);
  X509_set_pubkey(cert, key);
  X509_NAME* name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
  X509_set_issuer_name(cert, name);
  X509_sign(cert, key, EVP_sha256());
  return {cert, key};
}

}  // namespace

struct FakeWebsite::State {
  std::unique_ptr<httplib::Server> server;
  std::thread thread;
  std::string base;
  mutable std::mutex mutex;
  std::condition_variable wake;  // ends every silence when the website shuts down
  bool closing = false;
  std::map<std::string, FakeAnswer> answers;
  int requests = 0;
  httplib::Headers last_headers;

  // Waits `span`, or less when the website shuts down.
  void stay_silent(std::chrono::milliseconds span) {
    std::unique_lock lock(mutex);
    wake.wait_for(lock, span, [this] { return closing; });
  }

  void handle(const httplib::Request& request, httplib::Response& response) {
    FakeAnswer answer;
    {
      std::lock_guard lock(mutex);
      ++requests;
      last_headers = request.headers;
      const auto it = answers.find(request.path);
      if (it == answers.end()) {
        response.status = 404;
        return;
      }
      answer = it->second;
    }
    if (answer.silence.count() > 0 && answer.cut_after < 0) stay_silent(answer.silence);
    response.status = answer.status;
    if (!answer.location.empty()) response.set_header("Location", answer.location);
    if (answer.cut_after < 0) {
      response.set_content(answer.body, answer.content_type.c_str());
      return;
    }
    // The body's full length is announced, then the first bytes, then silence, then the close.
    const std::string body = answer.body;
    const size_t cut = static_cast<size_t>(answer.cut_after);
    const std::chrono::milliseconds silence = answer.silence;
    response.set_content_provider(body.size(), answer.content_type.c_str(),
                                  [this, body, cut, silence](size_t offset, size_t, httplib::DataSink& sink) {
                                    if (offset < cut) {
                                      sink.write(body.data() + offset, cut - offset);
                                      return true;
                                    }
                                    stay_silent(silence);
                                    return false;
                                  });
  }
};

FakeWebsite::FakeWebsite(Scheme scheme) : state_(std::make_unique<State>()) {
  if (scheme == Scheme::Http) {
    state_->server = std::make_unique<httplib::Server>();
  } else {
    auto [cert, key] = self_signed_certificate();
    state_->server = std::make_unique<httplib::SSLServer>(cert, key);
    X509_free(cert);
    EVP_PKEY_free(key);
  }
  State* state = state_.get();
  state_->server->Get(".*", [state](const httplib::Request& request, httplib::Response& response) {
    state->handle(request, response);
  });
  const int port = state_->server->bind_to_any_port("127.0.0.1");
  if (port <= 0) throw std::runtime_error("the fake website cannot bind");
  state_->base = std::string(scheme == Scheme::Http ? "http" : "https") + "://127.0.0.1:" + std::to_string(port);
  state_->thread = std::thread([state] { state->server->listen_after_bind(); });
  while (!state_->server->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

FakeWebsite::~FakeWebsite() {
  {
    std::lock_guard lock(state_->mutex);
    state_->closing = true;
  }
  state_->wake.notify_all();
  state_->server->stop();
  state_->thread.join();
}

void FakeWebsite::answer(const std::string& path, FakeAnswer answer) {
  std::lock_guard lock(state_->mutex);
  state_->answers[path] = std::move(answer);
}

std::string FakeWebsite::url(const std::string& path) const { return state_->base + path; }

int FakeWebsite::requests() const {
  std::lock_guard lock(state_->mutex);
  return state_->requests;
}

std::string FakeWebsite::last_header(const std::string& lower_case_name) const {
  std::lock_guard lock(state_->mutex);
  for (const auto& [name, value] : state_->last_headers) {
    std::string lower = name;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (lower == lower_case_name) return value;
  }
  return {};
}

}  // namespace testing_support
