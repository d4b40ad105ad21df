#include "tests/support/fake_ai_service.h"

#include <httplib.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <nlohmann/json.hpp>
#include <stdexcept>

#include "base/process.h"
#include "tests/support/temp_dir.h"

namespace testing_support {

struct FakeAiService::Server {
  std::unique_ptr<httplib::Server> http;
};

namespace {

std::filesystem::path make_self_signed_certificate() {
  const std::filesystem::path folder =
      std::filesystem::temp_directory_path() / ("tessary-fake-ai-" + std::to_string(::getpid()) + "-" +
                                                std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
  std::filesystem::create_directories(folder);
  const process::Result made = process::run(
      "/usr/bin/openssl",
      {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1", "-subj", "/CN=127.0.0.1", "-addext",
       "subjectAltName=IP:127.0.0.1", "-keyout", (folder / "key.pem").string(), "-out", (folder / "cert.pem").string()},
      folder.string(), std::chrono::seconds(60));
  if (!made.started || made.exit_code != 0) throw std::runtime_error("openssl failed: " + made.err + made.failure);
  return folder;
}

}  // namespace

std::string chat_reply(const std::string& text) {
  nlohmann::ordered_json reply = {{"id", "chatcmpl-test"},
                                  {"object", "chat.completion"},
                                  {"choices", {{{"index", 0}, {"message", {{"role", "assistant"}, {"content", text}}}}}}};
  return reply.dump();
}

std::string responses_reply(const std::string& text) {
  nlohmann::ordered_json reply = {{"id", "resp-test"}, {"object", "response"}, {"output_text", text}};
  return reply.dump();
}

int closed_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t length = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(fd);  // bound, never listened on, now closed: a connection there is refused
  return ntohs(address.sin_port);
}

FakeAiService::FakeAiService(bool tls, std::string address)
    : server_(std::make_unique<Server>()), address_(std::move(address)) {
  ::signal(SIGPIPE, SIG_IGN);
  if (tls) {
    cert_folder_ = make_self_signed_certificate();
    server_->http = std::make_unique<httplib::SSLServer>((cert_folder_ / "cert.pem").c_str(),
                                                         (cert_folder_ / "key.pem").c_str());
  } else {
    server_->http = std::make_unique<httplib::Server>();
  }
  server_->http->set_payload_max_length(64 * 1024 * 1024);
  server_->http->Post(".*", [this](const httplib::Request& request, httplib::Response& response) {
    RecordedRequest recorded{request.method, request.path, {}, request.body};
    for (const auto& [name, value] : request.headers) {
      std::string lower = name;
      for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      recorded.headers[lower] = value;
    }
    FakeAiAnswer answer;
    {
      std::lock_guard lock(mutex_);
      requests_.push_back(recorded);
      if (answer_) {
        answer = *answer_;
      } else {
        answer.body = request.path.ends_with("/responses") ? responses_reply(text_) : chat_reply(text_);
      }
    }
    std::this_thread::sleep_for(answer.delay_before_headers);
    response.status = answer.status;
    if (answer.pieces <= 1) {
      response.set_content(answer.body, "application/json");
      return;
    }
    const size_t piece = (answer.body.size() + answer.pieces - 1) / answer.pieces;
    response.set_content_provider(
        answer.body.size(), "application/json",
        [answer, piece](size_t offset, size_t, httplib::DataSink& sink) {
          std::this_thread::sleep_for(answer.pause_between_pieces);
          const size_t length = std::min(piece, answer.body.size() - offset);
          return sink.write(answer.body.data() + offset, length);
        });
  });
  port_ = server_->http->bind_to_any_port(address_);
  thread_ = std::thread([this] { server_->http->listen_after_bind(); });
  while (!server_->http->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

FakeAiService::~FakeAiService() {
  server_->http->stop();
  thread_.join();
  if (!cert_folder_.empty()) std::filesystem::remove_all(cert_folder_);
}

std::string FakeAiService::base_url(const std::string& path) const {
  return std::string(cert_folder_.empty() ? "http" : "https") + "://" + address_ + ":" + std::to_string(port_) + path;
}

void FakeAiService::answer_text(const std::string& text) {
  std::lock_guard lock(mutex_);
  answer_.reset();
  text_ = text;
}

void FakeAiService::answer(FakeAiAnswer answer) {
  std::lock_guard lock(mutex_);
  answer_ = std::make_unique<FakeAiAnswer>(std::move(answer));
}

std::vector<RecordedRequest> FakeAiService::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

}  // namespace testing_support
