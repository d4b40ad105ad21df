// Windows: the TCP table with owning processes (GetExtendedTcpTable) names the process holding the
// client's end of the connection; that process's token names its user, compared with ours. The
// row looked up is the client's end: its local address is our peer's, its remote address ours.
// Under wine the table names no owner for a Linux client or one in this same process: there the
// Linux socket tables answer instead (peer_owner_wine.cc).
#include "base/peer_owner.h"

#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <iphlpapi.h>

#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "base/peer_owner_wine.h"

namespace peer_owner {
namespace {

struct Endpoint {
  int family = AF_UNSPEC;
  unsigned char address[16] = {};  // 4 bytes for IPv4
  USHORT port = 0;  // network byte order
};

// An IPv4 peer of an IPv6 socket shows as ::ffff:a.b.c.d; its row is in the IPv4 table.
bool read_endpoint(const sockaddr_storage& storage, Endpoint& endpoint) {
  if (storage.ss_family == AF_INET) {
    const auto& v4 = reinterpret_cast<const sockaddr_in&>(storage);
    endpoint.family = AF_INET;
    std::memcpy(endpoint.address, &v4.sin_addr, 4);
    endpoint.port = v4.sin_port;
    return true;
  }
  if (storage.ss_family == AF_INET6) {
    const auto& v6 = reinterpret_cast<const sockaddr_in6&>(storage);
    endpoint.port = v6.sin6_port;
    if (IN6_IS_ADDR_V4MAPPED(&v6.sin6_addr)) {
      endpoint.family = AF_INET;
      std::memcpy(endpoint.address, &v6.sin6_addr.s6_addr[12], 4);
    } else {
      endpoint.family = AF_INET6;
      std::memcpy(endpoint.address, &v6.sin6_addr, 16);
    }
    return true;
  }
  return false;
}

bool fail(std::string* failure, const std::string& what, DWORD error) {
  if (failure) *failure = what + ": error " + std::to_string(error);
  return false;
}

// The whole table of one address family with the owning process of every row. It grows between
// the call that sizes it and the call that fills it when connections open meanwhile: asked again.
std::optional<std::vector<unsigned char>> tcp_table(ULONG family, DWORD* error) {
  std::vector<unsigned char> table;
  DWORD size = 0;
  for (int attempt = 0; attempt < 8; ++attempt) {
    table.resize(size);
    const DWORD result =
        GetExtendedTcpTable(size ? table.data() : nullptr, &size, FALSE, family, TCP_TABLE_OWNER_PID_ALL, 0);
    if (result == NO_ERROR) return table;
    if (result != ERROR_INSUFFICIENT_BUFFER) {
      *error = result;
      return std::nullopt;
    }
  }
  *error = ERROR_INSUFFICIENT_BUFFER;
  return std::nullopt;
}

// The owning process of the client's end; 0 when no established connection matches. A client
// that has closed its end, or shut down its sending side, is no longer vouched for; the system
// itself shows 0 for rows no process holds.
std::optional<DWORD> owning_process(const Endpoint& peer, const Endpoint& local, std::string* failure) {
  DWORD error = 0;
  const auto table = tcp_table(peer.family == AF_INET ? AF_INET : AF_INET6, &error);
  if (!table) {
    fail(failure, "GetExtendedTcpTable", error);
    return std::nullopt;
  }
  if (peer.family == AF_INET) {
    const auto* rows = reinterpret_cast<const MIB_TCPTABLE_OWNER_PID*>(table->data());
    DWORD peer_address = 0, local_address = 0;
    std::memcpy(&peer_address, peer.address, 4);
    std::memcpy(&local_address, local.address, 4);
    for (DWORD i = 0; i < rows->dwNumEntries; ++i) {
      const MIB_TCPROW_OWNER_PID& row = rows->table[i];
      if (row.dwLocalAddr == peer_address && static_cast<USHORT>(row.dwLocalPort) == peer.port &&
          row.dwRemoteAddr == local_address && static_cast<USHORT>(row.dwRemotePort) == local.port) {
        return row.dwState == MIB_TCP_STATE_ESTAB ? row.dwOwningPid : 0;
      }
    }
    return 0;
  }
  const auto* rows = reinterpret_cast<const MIB_TCP6TABLE_OWNER_PID*>(table->data());
  for (DWORD i = 0; i < rows->dwNumEntries; ++i) {
    const MIB_TCP6ROW_OWNER_PID& row = rows->table[i];
    if (std::memcmp(row.ucLocalAddr, peer.address, 16) == 0 && static_cast<USHORT>(row.dwLocalPort) == peer.port &&
        std::memcmp(row.ucRemoteAddr, local.address, 16) == 0 && static_cast<USHORT>(row.dwRemotePort) == local.port) {
      return row.dwState == MIB_TCP_STATE_ESTAB ? row.dwOwningPid : 0;
    }
  }
  return 0;
}

linux_socket_table::Endpoint linux_endpoint(const Endpoint& endpoint) {
  linux_socket_table::Endpoint converted;
  converted.address_size = endpoint.family == AF_INET ? 4 : 16;
  std::memcpy(converted.address, endpoint.address, converted.address_size);
  converted.port = ntohs(endpoint.port);
  return converted;
}

struct HandleCloser {
  void operator()(HANDLE handle) const { CloseHandle(handle); }
};
using Handle = std::unique_ptr<void, HandleCloser>;

// The user SID in a process's token, copied out; empty when the token can't be read.
std::vector<unsigned char> user_sid(HANDLE process) {
  HANDLE raw_token = nullptr;
  if (!OpenProcessToken(process, TOKEN_QUERY, &raw_token)) return {};
  const Handle token(raw_token);
  DWORD size = 0;
  GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
  if (size == 0) return {};
  std::vector<unsigned char> buffer(size);
  if (!GetTokenInformation(token.get(), TokenUser, buffer.data(), size, &size)) return {};
  const PSID sid = reinterpret_cast<const TOKEN_USER*>(buffer.data())->User.Sid;
  if (!IsValidSid(sid)) return {};
  const auto* bytes = static_cast<const unsigned char*>(sid);
  return std::vector<unsigned char>(bytes, bytes + GetLengthSid(sid));
}

// Whether the process the table names holds a connection of our user.
bool owned_by_our_user(const std::optional<DWORD>& pid, std::string* failure) {
  // No process (0), or the system's own (4), holds no user's connection.
  if (!pid || *pid == 0 || *pid == 4) return false;
  if (*pid == GetCurrentProcessId()) return true;

  // Another user's process usually can't be opened at all: that too is "not ours".
  const Handle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, *pid));
  if (!process) return false;
  const std::vector<unsigned char> theirs_sid = user_sid(process.get());
  const std::vector<unsigned char> our_sid = user_sid(GetCurrentProcess());
  if (our_sid.empty()) return fail(failure, "OpenProcessToken", GetLastError());
  return !theirs_sid.empty() && EqualSid(const_cast<unsigned char*>(theirs_sid.data()),
                                         const_cast<unsigned char*>(our_sid.data()));
}

}  // namespace

bool is_same_user(int socket_fd, std::string* failure) {
  const auto socket = static_cast<SOCKET>(socket_fd);
  sockaddr_storage ours{}, theirs{};
  int ours_size = sizeof ours, theirs_size = sizeof theirs;
  if (getsockname(socket, reinterpret_cast<sockaddr*>(&ours), &ours_size) != 0) {
    return fail(failure, "getsockname", static_cast<DWORD>(WSAGetLastError()));
  }
  // A peer that has already gone has no owner left to ask about.
  if (getpeername(socket, reinterpret_cast<sockaddr*>(&theirs), &theirs_size) != 0) return false;
  Endpoint local, peer;
  if (!read_endpoint(ours, local) || !read_endpoint(theirs, peer) || local.family != peer.family) return false;

  if (owned_by_our_user(owning_process(peer, local, failure), failure)) return true;
  // Under wine every Windows process runs as one Linux user, so the table's "not ours" only means
  // it could not name the owner: no process for a Linux client, for one in this process or for one
  // that has not sent yet, and perhaps a process that has already ended. Linux's own table says
  // which user holds the other end.
  if (wine::running_under_wine()) {
    return wine::linux_user_matches(linux_endpoint(peer), linux_endpoint(local), failure).value_or(false);
  }
  return false;
}

}  // namespace peer_owner
