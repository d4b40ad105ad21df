// The bridge's operations served by the service itself, for a window that is the system's browser
// showing our page: the browser has no channel into the program but the page's own requests. They
// pass the frame's checks like every other request (a connection of the user's own, the session
// cookie, our own page, a JSON POST); the operations and the script that offers them come from the
// one table of bridge_operations.h.
#pragma once

#include "base/user_error.h"
#include "desktop/bridge_operations.h"
#include "http/router.h"

// The classic script that defines `window.tessary` before the page's modules run.
inline constexpr const char* BRIDGE_SCRIPT_PATH = "/api/bridge/script.js";

// A call the host refused; the page's promise rejects with its message.
class BridgeCallRefused : public UserError {
 public:
  explicit BridgeCallRefused(const std::string& message) : UserError(message, ErrorKind::invalid_input) {}
};

// The service's routes with the bridge in front: GET BRIDGE_SCRIPT_PATH, POST
// BRIDGE_ENDPOINT_PREFIX<name> answering {"value": …} (text, null or true) once `host` has
// answered, and the page ("/") as the service renders it with the bridge's script loaded in its
// head. `host` must outlive the table and the server that serves it.
RouteTable with_browser_bridge(const RouteTable& service_routes, BridgeHost& host, bool window_test_operations);

// `page` with a script element loading BRIDGE_SCRIPT_PATH just before its head ends (at its start
// when it has no head end).
std::string page_with_bridge_script(std::string page);
