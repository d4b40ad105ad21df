/*
 * Adds the bridge to the service's routes for a page shown in a browser: one route serves the
 * fetch script, a POST prefix takes the calls, and the front page is wrapped to load the script. A
 * call is dispatched to the host, and the request's thread blocks on a future until the reply is
 * answered or destroyed. The routes keep a reference to the host, which must therefore outlive
 * them.
 */
#include "desktop/browser_bridge_routes.h"

#include <future>
#include <memory>
#include <string>
#include <utility>

#include "http/request_body.h"

namespace {

// One call's answer as the host gives it, on whatever thread; the request's thread waits for it.
struct BridgeAnswer {
  bool refused = false;
  Json value{};
  std::string message{};
};

class AwaitedReply final : public BridgeReply {
 public:
  // Can be called once only; a second get_future() on the same promise throws.
  std::future<BridgeAnswer> answer() { return promise_.get_future(); }

  void resolve_string(const std::string& value) override { promise_.set_value({false, Json(value), {}}); }
  void resolve_null() override { promise_.set_value({false, Json(nullptr), {}}); }
  void resolve_true() override { promise_.set_value({false, Json(true), {}}); }
  void reject(const std::string& message) override { promise_.set_value({true, Json(), message}); }

 private:
  std::promise<BridgeAnswer> promise_;
};

// An argument as the page's script passed it: a text as it is, a number as its JSON text, anything
// else (absent, null) as "".
std::string argument_text(const Json* args, unsigned index) {
  // Also covers an array shorter than the operation needs, so a missing argument reads as ""
  // instead of failing.
  if (args == nullptr || !args->is_array() || index >= args->size()) return "";
  const Json& value = (*args)[index];
  if (value.is_string()) return value.get<std::string>();
  if (value.is_number()) return value.dump();
  return "";
}

HttpReply answer_call(BridgeHost& host, bool window_test_operations, const HttpRequest& request) {
  const std::string method = request.path.substr(BRIDGE_ENDPOINT_PREFIX.size());
  const RequestBody body(request);
  const Json* args = body.find("args");
  auto reply = std::make_unique<AwaitedReply>();
  // Taken before the dispatch, which moves the reply away and may answer it at once.
  std::future<BridgeAnswer> pending = reply->answer();
  dispatch_bridge_call(
      host, method, [args](unsigned index) { return argument_text(args, index); }, std::move(reply),
      window_test_operations);
  BridgeAnswer answer;
  try {
    // Waits without a time limit, as a host may answer only after a dialog closes.
    answer = pending.get();
  } catch (const std::future_error&) {
    // The host dropped the reply unanswered, as a web engine answers `undefined` for it.
    return HttpReply::json(Json{{"value", nullptr}});
  }
  // Thrown here, on the request's thread, since the host may have refused on another.
  if (answer.refused) throw BridgeCallRefused(answer.message);
  return HttpReply::json(Json{{"value", std::move(answer.value)}});
}

}  // namespace

std::string page_with_bridge_script(std::string page) {
  const std::string element = std::string("<script src=\"") + BRIDGE_SCRIPT_PATH + "\"></script>\n";
  // A page without `</head>` gets the element at its very start.
  const size_t head_end = page.find("</head>");
  page.insert(head_end == std::string::npos ? 0 : head_end, element);
  return page;
}

RouteTable with_browser_bridge(const RouteTable& service_routes, BridgeHost& host, bool window_test_operations) {
  RouteTable routes;
  const std::string script = bridge_fetch_script(window_test_operations);
  routes.add("GET", BRIDGE_SCRIPT_PATH, "bridge_script", [script](const HttpRequest&) {
    return HttpReply{200, "text/javascript; charset=utf-8", script, {}};
  });
  routes.add_prefix("POST", std::string(BRIDGE_ENDPOINT_PREFIX), "bridge_call",
                    [&host, window_test_operations](const HttpRequest& request) {
                      return answer_call(host, window_test_operations, request);
                    });
  const RouteTable::Match page = service_routes.find("GET", "/");
  if (page.handler != nullptr) {
    // Copies the service's handler into the wrapper, so the wrapper holds no pointer into
    // `service_routes`.
    routes.add("GET", "/", page.name, [render = *page.handler](const HttpRequest& request) {
      HttpReply reply = render(request);
      // Other statuses and streamed replies pass through unchanged.
      if (reply.status == 200 && !reply.stream) reply.body = page_with_bridge_script(std::move(reply.body));
      return reply;
    });
  }
  routes.add_all(service_routes);
  return routes;
}
