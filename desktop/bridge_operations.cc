#include "desktop/bridge_operations.h"

#include <optional>
#include <string>
#include <utility>

#include "base/system_environment.h"
#include "desktop/desktop_log.h"

namespace {

void report_rendered(BridgeHost&, std::unique_ptr<BridgeReply> reply, std::vector<std::string> count) {
  DESKTOP_LOG.info("页面已显示仓库列表：" + count[0] + " 个");
  reply->resolve_null();
}

using Arguments = std::vector<std::string>;

constexpr BridgeOperation OPERATIONS[] = {
    {"choose_directory", BridgeArgument::text, "start", false,
     [](BridgeHost& host, std::unique_ptr<BridgeReply> reply, Arguments start) {
       host.choose_directory(std::move(reply), std::move(start[0]));
     }},
    {"open_external_url", BridgeArgument::text, "url", false,
     [](BridgeHost& host, std::unique_ptr<BridgeReply> reply, Arguments url) {
       host.open_external_url(std::move(reply), std::move(url[0]), false);
     }},
    {"open_download_page", BridgeArgument::text, "url", false,
     [](BridgeHost& host, std::unique_ptr<BridgeReply> reply, Arguments url) {
       host.open_external_url(std::move(reply), std::move(url[0]), true);
     }},
    {"open_in_file_manager", BridgeArgument::text, "repo", false,
     [](BridgeHost& host, std::unique_ptr<BridgeReply> reply, Arguments repo) {
       host.open_repo_folder(std::move(reply), std::move(repo[0]), false);
     }},
    {"open_in_terminal", BridgeArgument::text, "repo", false,
     [](BridgeHost& host, std::unique_ptr<BridgeReply> reply, Arguments repo) {
       host.open_repo_folder(std::move(reply), std::move(repo[0]), true);
     }},
    {"open_repo_file", BridgeArgument::two_texts, "repo, path", false,
     [](BridgeHost& host, std::unique_ptr<BridgeReply> reply, Arguments file) {
       host.open_repo_file(std::move(reply), std::move(file[0]), std::move(file[1]));
     }},
    {"report_rendered", BridgeArgument::number, "count", true, report_rendered},
};

bool offered(const BridgeOperation& operation, bool window_test_operations) {
  return !operation.window_test_only || window_test_operations;
}

// Rejections become plain Errors carrying our message (WebKit itself rejects with a DOMException
// named "UnknownError"). The object is frozen and fixed on `window` so no script on the page can
// swap the bridge for something else.
//
// The handler itself is visible to every frame of the page; only this script, injected into the
// main frame alone, knows the token that each call carries (the script is made at start-up and
// never served). A frame of another origin calling the handler directly is refused.
constexpr std::string_view SCRIPT_HANDLER = R"JS((() => {
  'use strict';
  const handler = window.webkit.messageHandlers.)JS";
constexpr std::string_view SCRIPT_TOKEN = R"JS(;
  const token = ')JS";
constexpr std::string_view SCRIPT_CALL = R"JS(';
  const call = (method, args) =>
    handler.postMessage({ method, args, token }).catch((reason) => {
      const message = reason && typeof reason === 'object' && 'message' in reason ? reason.message : reason;
      throw new Error(String(message));
    });
  const api = Object.freeze({)JS";
constexpr std::string_view SCRIPT_TAIL = R"JS(
  });
  Object.defineProperty(window, 'tessary', { value: api, enumerable: true });
})();)JS";

// The same object over the service's own endpoints, for a window that is a browser showing our
// page: each call is a JSON POST of its arguments from our own origin, which the service answers
// with {"value": …} or, refused, with its error reply. The session cookie and the service's
// checks stand where the token stands for the native window.
constexpr std::string_view FETCH_SCRIPT_HEAD = R"JS((() => {
  'use strict';
  const endpoint = ')JS";
constexpr std::string_view FETCH_SCRIPT_CALL = R"JS(';
  const call = async (method, args) => {
    const response = await fetch(endpoint + method, {
      method: 'POST',
      credentials: 'same-origin',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({ args }),
    });
    let answer = null;
    try {
      answer = await response.json();
    } catch (_) {
      answer = null;
    }
    if (!response.ok) {
      throw new Error(answer && typeof answer.error === 'string' ? answer.error : 'HTTP ' + response.status);
    }
    return answer && 'value' in answer ? answer.value : null;
  };
  const api = Object.freeze({)JS";

// `name: (parameter) => call('name', [argument]),` with the argument as the page's call gives it.
std::string script_method(const BridgeOperation& operation) {
  const std::string name(operation.name);
  const std::string parameter(operation.parameter);
  const auto as_text = [](const std::string& name) { return name + " == null ? '' : String(" + name + ")"; };
  std::string arguments;
  switch (operation.argument) {
    case BridgeArgument::none:
      break;
    case BridgeArgument::text:
      arguments = as_text(parameter);
      break;
    case BridgeArgument::number:
      arguments = "Number(" + parameter + ")";
      break;
    case BridgeArgument::two_texts: {
      const size_t comma = parameter.find(", ");
      arguments = as_text(parameter.substr(0, comma)) + ", " + as_text(parameter.substr(comma + 2));
      break;
    }
  }
  return "\n    " + name + ": (" + parameter + ") => call('" + name + "', [" + arguments + "]),";
}

}  // namespace

std::span<const BridgeOperation> bridge_operations() { return OPERATIONS; }

bool window_test_operations_requested() {
  const std::optional<std::string> value = system_environment::variable("TESSARY_TEST_REPORT_RENDERED");
  return value && !value->empty();
}

std::string bridge_script(const std::string& token, bool window_test_operations) {
  std::string script(SCRIPT_HANDLER);
  script += BRIDGE_HANDLER_NAME;
  script += SCRIPT_TOKEN;
  script += token;
  script += SCRIPT_CALL;
  for (const BridgeOperation& operation : OPERATIONS) {
    if (offered(operation, window_test_operations)) script += script_method(operation);
  }
  script += SCRIPT_TAIL;
  return script;
}

std::string bridge_fetch_script(bool window_test_operations) {
  std::string script(FETCH_SCRIPT_HEAD);
  script += BRIDGE_ENDPOINT_PREFIX;
  script += FETCH_SCRIPT_CALL;
  for (const BridgeOperation& operation : OPERATIONS) {
    if (offered(operation, window_test_operations)) script += script_method(operation);
  }
  script += SCRIPT_TAIL;
  return script;
}

void dispatch_bridge_call(BridgeHost& host, const std::string& method,
                          const std::function<std::string(unsigned index)>& read_argument,
                          std::unique_ptr<BridgeReply> reply, bool window_test_operations) {
  for (const BridgeOperation& operation : OPERATIONS) {
    if (operation.name != method || !offered(operation, window_test_operations)) continue;
    const unsigned count = operation.argument == BridgeArgument::none        ? 0
                           : operation.argument == BridgeArgument::two_texts ? 2
                                                                             : 1;
    std::vector<std::string> arguments;
    for (unsigned index = 0; index < count; ++index) arguments.push_back(read_argument(index));
    operation.handle(host, std::move(reply), std::move(arguments));
    return;
  }
  reply->reject("未知的桌面功能：" + method);
}
