// Systems without an implementation of their own yet. There the guard is what it was before: the
// server listens on loopback only and checks the Host header; every local connection is served.
// macOS can tell: sysctl net.inet.tcp.pcblist_n lists every TCP socket with its address pair and
// an xsocket_n record whose so_uid is the creating user. Windows has its own (peer_owner_windows.cc).
#include "base/peer_owner.h"

namespace peer_owner {

bool is_same_user(int, std::string*) { return true; }

}  // namespace peer_owner
