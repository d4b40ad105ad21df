// Under wine a Windows program is a Linux process, and the Windows TCP table names no owning
// process for a connection whose other end is a Linux program, or this same process. Linux's
// own socket tables still name the user that created the other end; that user is compared with
// the Linux user this process runs as. Used by peer_owner_windows.cc only.
#pragma once

#include <optional>
#include <string>

#include "base/linux_socket_table.h"

namespace peer_owner::wine {

// True when this program runs under wine (ntdll exports wine_get_version).
bool running_under_wine();

// Whether the Linux user that holds the socket at `peer`, connected to our `local` end, is the
// Linux user this process runs as. nullopt when that can't be told: no such established socket,
// or Linux's files could not be read (then `failure`, if given, says why).
std::optional<bool> linux_user_matches(const linux_socket_table::Endpoint& peer, const linux_socket_table::Endpoint& local,
                                       std::string* failure);

}  // namespace peer_owner::wine
