// The operations the window offers the page as `window.tessary.<name>(…)`, each returning a
// promise. One table both answers the page's calls and writes the script that offers them, so the
// two can't drift apart. Nothing here needs a window system: every window shares the list and
// does the work behind `BridgeHost`.
#pragma once

#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// The name under which the page's calls reach the window (the web engine's message handler).
inline constexpr std::string_view BRIDGE_HANDLER_NAME = "tessary";

// Where the page's calls reach the service when the window is a browser: POST <prefix><name>.
inline constexpr std::string_view BRIDGE_ENDPOINT_PREFIX = "/api/bridge/";

// The answer to one call, given once: the page's promise resolves or rejects with it.
class BridgeReply {
 public:
  virtual ~BridgeReply() = default;
  virtual void resolve_string(const std::string& value) = 0;
  virtual void resolve_null() = 0;
  virtual void resolve_true() = 0;
  virtual void reject(const std::string& message) = 0;
};

// What a window does for the operations. Each answers `reply`, at once or later (after a dialog
// closes, a worker finishes), on the window's thread.
class BridgeHost {
 public:
  virtual ~BridgeHost() = default;
  // The folder picker, opened at `start` when that is a folder (the page passes the scan root).
  virtual void choose_directory(std::unique_ptr<BridgeReply> reply, std::string start) = 0;
  // The account's authorization page, or with `download_page` a release's download page.
  virtual void open_external_url(std::unique_ptr<BridgeReply> reply, std::string url, bool download_page) = 0;
  // A repository's folder (an id or a path) in the file manager, or with `terminal` in a terminal.
  virtual void open_repo_folder(std::unique_ptr<BridgeReply> reply, std::string target, bool terminal) = 0;
  // A file of a repository (its relative path) with the program the system opens it with.
  virtual void open_repo_file(std::unique_ptr<BridgeReply> reply, std::string target, std::string path) = 0;
};

// How the script passes the page's arguments: none, one as text (a missing one as ""), one as a
// number, two as texts.
enum class BridgeArgument { none, text, number, two_texts };

struct BridgeOperation {
  std::string_view name;
  BridgeArgument argument;
  std::string_view parameter;  // the argument's name in the script (two_texts: "first, second")
  // Only for the window test: the page says when its list is in the document, so the test knows
  // when the screen must show it. Ordinary runs offer the page the other operations and no more.
  bool window_test_only;
  // The arguments as read: none, or one or two texts.
  void (*handle)(BridgeHost& host, std::unique_ptr<BridgeReply> reply, std::vector<std::string> arguments);
};

std::span<const BridgeOperation> bridge_operations();

// Whether this run offers the window test's operations too (TESSARY_TEST_REPORT_RENDERED set).
bool window_test_operations_requested();

// The script injected into the page's main frame before its own scripts, for a web engine whose
// handler is `window.webkit.messageHandlers.<BRIDGE_HANDLER_NAME>`. Every call carries `token`,
// which must be URL-safe base64 (nothing in it can end the string it is placed in).
std::string bridge_script(const std::string& token, bool window_test_operations);

// The same `window.tessary` for a page in a browser: every call a fetch of
// POST BRIDGE_ENDPOINT_PREFIX + name with the body {"args": [...]}, resolving with the answer's
// "value" and rejecting with an Error carrying the answer's "error".
std::string bridge_fetch_script(bool window_test_operations);

// Runs the operation the page called `method`, reading each argument it takes with
// `read_argument` (its index); an unknown name (or a window test's operation when they are not
// offered) is refused.
void dispatch_bridge_call(BridgeHost& host, const std::string& method,
                          const std::function<std::string(unsigned index)>& read_argument,
                          std::unique_ptr<BridgeReply> reply, bool window_test_operations);
