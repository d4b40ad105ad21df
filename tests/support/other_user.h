// For tests run as root: a loopback client that runs as another user of this machine ("nobody"),
// as an intruder on a shared machine would.
#pragma once

#include <optional>
#include <string>

namespace testing_support {

// True when this process may act as another user (it runs as root).
bool can_act_as_other_user();

// What another user's process receives when it connects to 127.0.0.1:`port`, sends `request`
// and reads until the server closes. "" when the connection was closed or reset without a reply.
// Throws when the other user's process can't be made; call only when can_act_as_other_user().
std::string exchange_as_other_user(int port, const std::string& request);

}  // namespace testing_support
