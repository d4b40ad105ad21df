/*
 * Serves canned AI replies through a scripted HTTP server that is given no routes, so each request
 * it handles lands in one fallback. That fallback reads a reply state shared with the test: the
 * setters change it under a mutex while the server's threads answer from it. A change therefore
 * applies to requests answered after it, without a restart.
 */
#include "tests/support/fake_ai_service.h"

#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>

namespace testing_support {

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

// What the service says to every POST: its normal reply carrying `text`, or the answer it was given.
struct FakeAiService::Replies {
  mutable std::mutex mutex;
  std::string text = "OK";
  std::optional<FakeAiAnswer> answer;

  ScriptedAnswer reply_to(const RecordedRequest& request) const {
    // Other methods get an empty 404 whatever answer is set; the server has recorded them by then
    // all the same.
    if (request.method != "POST") return {.status = 404, .body = "", .content_type = ""};
    std::lock_guard lock(mutex);
    if (!answer) {
      // Only the end of the path picks the form: /v1/responses gets the responses form, and any
      // other path the chat form.
      return {.body = request.path.ends_with("/responses") ? responses_reply(text) : chat_reply(text)};
    }
    return {.status = answer->status,
            .body = answer->body,
            .silence_before_headers = answer->delay_before_headers,
            .pieces = answer->pieces,
            .pause_between_pieces = answer->pause_between_pieces};
  }
};

// The fallback holds a plain pointer into replies_, so replies_ has to be built before the server
// that may call it.
FakeAiService::FakeAiService(bool tls, std::string address)
    : replies_(std::make_unique<Replies>()),
      server_(std::make_unique<FakeHttpsServer>(
          tls ? FakeHttpsServer::Scheme::HttpsUntrusted : FakeHttpsServer::Scheme::Http,
          [replies = replies_.get()](const RecordedRequest& request) { return replies->reply_to(request); }, address)) {
}

FakeAiService::~FakeAiService() = default;

std::string FakeAiService::base_url(const std::string& path) const { return server_->base_url() + path; }
int FakeAiService::port() const { return server_->port(); }

void FakeAiService::answer_text(const std::string& text) {
  std::lock_guard lock(replies_->mutex);
  // A given answer wins over the text, so it has to go before the new text can show.
  replies_->answer.reset();
  replies_->text = text;
}

void FakeAiService::answer(FakeAiAnswer answer) {
  std::lock_guard lock(replies_->mutex);
  replies_->answer = std::move(answer);
}

std::vector<RecordedRequest> FakeAiService::requests() const { return server_->requests(); }

}  // namespace testing_support
