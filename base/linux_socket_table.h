// Linux's text tables of TCP sockets (/proc/net/tcp, /proc/net/tcp6) and a process's status
// file (/proc/<pid>/status), read as text. A program under wine is a Linux process: where the
// Windows calls can't name who holds a connection, these files still can.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace linux_socket_table {

// One end of a TCP connection: its address bytes in network order (4 for IPv4, 16 for IPv6) and
// its port as a number.
struct Endpoint {
  unsigned char address[16] = {};
  std::size_t address_size = 0;
  std::uint16_t port = 0;
};

// The user id that created the socket whose local end is `local` and remote end `remote`, found
// in `table` (the text of /proc/net/tcp for IPv4 ends, /proc/net/tcp6 for IPv6 ones). nullopt
// when no such row is there, when the connection is no longer established, or when no process
// holds the socket any more (a closed socket lingering with inode 0): none of these vouches for
// anyone. The addresses are printed by the kernel in its own byte order, which is the reader's.
std::optional<unsigned> established_socket_uid(std::string_view table, const Endpoint& local,
                                               const Endpoint& remote);

// The effective user id from the text of /proc/<pid>/status ("Uid:" real, effective, saved,
// file system); nullopt when the line is missing or malformed.
std::optional<unsigned> effective_uid(std::string_view status);

}  // namespace linux_socket_table
