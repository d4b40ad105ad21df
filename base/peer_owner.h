// Who is at the other end of a loopback TCP connection. The service binds only 127.0.0.1, yet
// every account on the machine can reach that address; the kernel knows which user owns the
// connecting socket, and only the user running the service may be served.
#pragma once

#include <string>

namespace peer_owner {

// True when the socket at the other end of the accepted loopback connection `socket_fd` is held
// open by a process of the user this process runs as. False when it belongs to anyone else, and
// also when the system can't tell: a connection is served only on a positive answer. When the
// system could not be asked at all, `failure` (if given) receives why.
bool is_same_user(int socket_fd, std::string* failure = nullptr);

}  // namespace peer_owner
