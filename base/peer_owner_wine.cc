#include "base/peer_owner_wine.h"

#include <windows.h>

#include <cstring>
#include <memory>

namespace peer_owner::wine {
namespace {

// Wine's own export naming the Windows path of a Linux one: its drive for the root (Z: in a
// default prefix) or, with none, its \\?\unix\ form. The result is on the process heap.
using DosFileNameFunction = WCHAR*(CDECL*)(const char*);

struct HandleCloser {
  void operator()(HANDLE handle) const { CloseHandle(handle); }
};

// The whole text of a Linux file, read through wine. The kernel's tables report no size: read
// until the end.
std::optional<std::string> read_linux_file(const char* linux_path, std::string* failure) {
  const HMODULE kernel32 = GetModuleHandleW(L"kernel32.dll");
  const auto dos_file_name =
      kernel32 ? reinterpret_cast<DosFileNameFunction>(
                     reinterpret_cast<void (*)()>(GetProcAddress(kernel32, "wine_get_dos_file_name")))
               : nullptr;
  if (!dos_file_name) {
    if (failure) *failure = "wine_get_dos_file_name: not exported";
    return std::nullopt;
  }
  WCHAR* const name = dos_file_name(linux_path);
  if (!name) {
    if (failure) *failure = std::string("wine_get_dos_file_name(") + linux_path + "): no name";
    return std::nullopt;
  }
  const HANDLE raw = CreateFileW(name, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                 OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  const DWORD open_error = GetLastError();
  HeapFree(GetProcessHeap(), 0, name);
  if (raw == INVALID_HANDLE_VALUE) {
    if (failure) *failure = std::string("open ") + linux_path + ": error " + std::to_string(open_error);
    return std::nullopt;
  }
  const std::unique_ptr<void, HandleCloser> file(raw);
  std::string text;
  char buffer[16384];
  for (;;) {
    DWORD read = 0;
    if (!ReadFile(file.get(), buffer, sizeof buffer, &read, nullptr)) {
      if (failure) *failure = std::string("read ") + linux_path + ": error " + std::to_string(GetLastError());
      return std::nullopt;
    }
    if (read == 0) return text;
    text.append(buffer, read);
  }
}

// An IPv4 end as an IPv6 socket sees it: ::ffff:a.b.c.d.
linux_socket_table::Endpoint v4_mapped(const linux_socket_table::Endpoint& v4) {
  linux_socket_table::Endpoint mapped;
  mapped.address_size = 16;
  mapped.address[10] = 0xff;
  mapped.address[11] = 0xff;
  std::memcpy(mapped.address + 12, v4.address, 4);
  mapped.port = v4.port;
  return mapped;
}

}  // namespace

bool running_under_wine() {
  const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll && GetProcAddress(ntdll, "wine_get_version");
}

std::optional<bool> linux_user_matches(const linux_socket_table::Endpoint& peer, const linux_socket_table::Endpoint& local,
                                       std::string* failure) {
  const auto status = read_linux_file("/proc/self/status", failure);
  if (!status) return std::nullopt;
  const std::optional<unsigned> ours = linux_socket_table::effective_uid(*status);
  if (!ours) {
    if (failure) *failure = "/proc/self/status: no Uid line";
    return std::nullopt;
  }

  // The row looked up is the client's end: its local address is our peer's, its remote ours.
  // A Linux client may have reached our IPv4 address through an IPv6 socket.
  std::optional<unsigned> theirs;
  if (peer.address_size == 4) {
    const auto table = read_linux_file("/proc/net/tcp", failure);
    if (!table) return std::nullopt;
    theirs = linux_socket_table::established_socket_uid(*table, peer, local);
  }
  if (!theirs) {
    // A kernel without IPv6 has no such table: for an IPv4 end that only means no such socket.
    const auto table = read_linux_file("/proc/net/tcp6", peer.address_size == 4 ? nullptr : failure);
    if (!table) return std::nullopt;
    theirs = peer.address_size == 4
                 ? linux_socket_table::established_socket_uid(*table, v4_mapped(peer), v4_mapped(local))
                 : linux_socket_table::established_socket_uid(*table, peer, local);
  }
  if (!theirs) return std::nullopt;
  return *theirs == *ours;
}

}  // namespace peer_owner::wine
