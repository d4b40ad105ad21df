/*
 * Runs an httplib server on its own thread and answers each request from a table of scripted
 * answers or, failing that, from a fallback. A request is recorded first, then matched, then sent
 * either in one go or through a content provider that can pause, split or cut the body. Handlers
 * share one state with the test's thread, under a mutex. Shutdown wakes the sleeping handlers
 * before it stops the server and joins the thread.
 */
#include "tests/support/fake_https_server.h"

#include <httplib.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>

#include "tests/support/test_certificates.h"

namespace testing_support {

namespace {

std::string lower(std::string text) {
  // The cast matters: tolower is undefined for a negative char, which a byte above 127 can be.
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

RecordedRequest record(const httplib::Request& request) {
  RecordedRequest recorded;
  recorded.method = request.method;
  recorded.path = request.path;
  // The query is cut from the raw target, so its escapes stay undecoded: /a?x=1&y=%20 gives
  // x=1&y=%20.
  const size_t question = request.target.find('?');
  if (question != std::string::npos) recorded.query = request.target.substr(question + 1);
  // A field sent more than once keeps only the value visited last.
  for (const auto& [name, value] : request.headers) recorded.headers[lower(name)] = value;
  recorded.has_body = !request.body.empty();
  recorded.body = request.body;
  return recorded;
}

ScriptedAnswer not_found(const RecordedRequest&) { return {.status = 404, .body = "", .content_type = ""}; }

std::unique_ptr<httplib::Server> make_server(FakeHttpsServer::Scheme scheme) {
  switch (scheme) {
    case FakeHttpsServer::Scheme::Http:
      return std::make_unique<httplib::Server>();
    case FakeHttpsServer::Scheme::Https: {
      const ServerCredentials credentials = certificate_from_authority();
      return std::make_unique<httplib::SSLServer>(credentials.certificate, credentials.key);
    }
    case FakeHttpsServer::Scheme::HttpsUntrusted: {
      const ServerCredentials credentials = self_signed_certificate();
      return std::make_unique<httplib::SSLServer>(credentials.certificate, credentials.key);
    }
  }
  // Reached only with a value outside the enum, since each case above returns.
  throw std::logic_error("unknown scheme");
}

}  // namespace

// The mutex guards closing, routes and requests. The server, the address and the fallback are set
// before the thread starts and only read afterwards, so handlers use them without the lock.
struct FakeHttpsServer::State {
  std::unique_ptr<httplib::Server> server;
  std::thread thread;
  std::string base_url;
  int port = 0;
  Fallback fallback;
  mutable std::mutex mutex;
  std::condition_variable wake;  // ends every silence when the server shuts down
  bool closing = false;
  std::map<std::string, ScriptedAnswer> routes;  // "METHOD /path"
  std::vector<RecordedRequest> requests;

  // Waits `span`, or less when the server shuts down; says whether it is still open.
  bool stay_silent(std::chrono::milliseconds span) {
    std::unique_lock lock(mutex);
    // wait_for returns the predicate's value, true when closing, hence the negation. The predicate
    // is checked before sleeping too, so a silence that starts after shutdown ends at once.
    return !wake.wait_for(lock, span, [this] { return closing; });
  }

  void handle(const httplib::Request& request, httplib::Response& response) {
    RecordedRequest recorded = record(request);
    std::optional<ScriptedAnswer> routed;
    {
      std::lock_guard lock(mutex);
      // Recorded before anything is sent, so a test can see a request whose answer is still being
      // held back.
      requests.push_back(recorded);
      const auto it = routes.find(recorded.method + " " + recorded.path);
      // The answer is copied out, so that a long silence or the fallback runs without the lock and
      // the test can still change the table.
      if (it != routes.end()) routed = it->second;
    }
    send(routed ? std::move(*routed) : fallback(recorded), response);
  }

  void send(ScriptedAnswer answer, httplib::Response& response) {
    if (answer.silence_before_headers.count() > 0) stay_silent(answer.silence_before_headers);
    response.status = answer.status;
    for (const auto& [name, value] : answer.headers) response.set_header(name, value);
    // Zero counts as a cut: the length is announced and no body byte follows.
    const bool cut = answer.cut_after >= 0;
    const bool trickle = answer.pieces > 1 && !answer.body.empty();
    if (!cut && !trickle) {
      if (answer.content_type.empty()) {
        response.body = std::move(answer.body);  // no Content-Type header at all
      } else {
        response.set_content(answer.body, answer.content_type.c_str());
      }
      return;
    }
    const size_t total = answer.body.size();
    // A cut beyond the end is capped: cut_after 100 on a 10-byte body sends all 10 bytes.
    const size_t sent = cut ? std::min(static_cast<size_t>(answer.cut_after), total) : total;
    // Rounded up, so the parts never exceed the number asked for: 10 bytes in 3 pieces go out as
    // 4, 4 and 2. Short bodies can give fewer parts: 5 bytes in 4 pieces go out as 2, 2 and 1.
    const size_t piece = trickle ? (total + answer.pieces - 1) / answer.pieces : total;
    // The provider runs after this function has returned, so it shares ownership of the answer; a
    // reference to the parameter would dangle.
    const auto scripted = std::make_shared<const ScriptedAnswer>(std::move(answer));
    response.set_content_provider(total, scripted->content_type.c_str(),
                                  [this, scripted, sent, piece](size_t offset, size_t, httplib::DataSink& sink) {
                                    if (offset >= sent) {
                                      // Only a cut gets here: the rest of the announced body never comes.
                                      stay_silent(scripted->silence_before_close);
                                      // False tells httplib to give up on the body, which closes
                                      // the connection short of the announced length.
                                      return false;
                                    }
                                    // No pause before the first part, and shutdown ends the
                                    // trickle early.
                                    if (offset > 0 && !stay_silent(scripted->pause_between_pieces)) return false;
                                    return sink.write(scripted->body.data() + offset, std::min(piece, sent - offset));
                                  });
  }
};

FakeHttpsServer::FakeHttpsServer(Scheme scheme, Fallback fallback, const std::string& address)
    : state_(std::make_unique<State>()) {
  ::signal(SIGPIPE, SIG_IGN);  // a client that hangs up must not end the test binary
  state_->fallback = fallback ? std::move(fallback) : not_found;
  state_->server = make_server(scheme);
  if (!state_->server->is_valid()) throw std::runtime_error("the fake server has no TLS context");
  // 64 MiB; httplib itself turns away a longer request body.
  state_->server->set_payload_max_length(64 * 1024 * 1024);
  State* state = state_.get();
  const auto handler = [state](const httplib::Request& request, httplib::Response& response) {
    state->handle(request, response);
  };
  // One handler takes all paths, so the matching is done by the table and not by httplib. A method
  // not registered here, such as OPTIONS, is neither recorded nor answered from the table.
  state_->server->Get(".*", handler);
  state_->server->Post(".*", handler);
  state_->server->Put(".*", handler);
  state_->server->Patch(".*", handler);
  state_->server->Delete(".*", handler);
  // The system picks a free port, so several servers can run side by side. Binding before the
  // thread starts makes the port known for base_url.
  state_->port = state_->server->bind_to_any_port(address);
  if (state_->port <= 0) throw std::runtime_error("the fake server cannot bind to " + address);
  state_->base_url =
      std::string(scheme == Scheme::Http ? "http" : "https") + "://" + address + ":" + std::to_string(state_->port);
  // The constructor then waits until the server runs, so a test can connect at once and the
  // destructor's stop() meets a running server.
  state_->thread = std::thread([state] { state->server->listen_after_bind(); });
  while (!state_->server->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

FakeHttpsServer::~FakeHttpsServer() {
  {
    // Set under the lock, so that a handler can't test the flag, miss the notification and then
    // sleep its full span.
    std::lock_guard lock(state_->mutex);
    state_->closing = true;
  }
  state_->wake.notify_all();
  state_->server->stop();
  state_->thread.join();
}

std::string FakeHttpsServer::base_url() const { return state_->base_url; }
int FakeHttpsServer::port() const { return state_->port; }

void FakeHttpsServer::route(const std::string& method, const std::string& path, ScriptedAnswer answer) {
  std::lock_guard lock(state_->mutex);
  state_->routes[method + " " + path] = std::move(answer);
}

void FakeHttpsServer::clear_routes() {
  std::lock_guard lock(state_->mutex);
  state_->routes.clear();
}

std::vector<RecordedRequest> FakeHttpsServer::requests() const {
  std::lock_guard lock(state_->mutex);
  return state_->requests;
}

int closed_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the system choose; getsockname then reads the choice back into address.
  address.sin_port = 0;
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t length = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(fd);  // bound, never listened on, now closed: a connection there is refused
  return ntohs(address.sin_port);
}

}  // namespace testing_support
