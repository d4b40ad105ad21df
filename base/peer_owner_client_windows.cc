// A client in a process of its own for the owner check's tests: connects to the loopback port it
// is given (IPv4 or IPv6), then holds the connection open until the other side sends a byte or
// closes, and exits.
//   peer_owner_client <port> <4|6>
#include <winsock2.h>
#include <ws2tcpip.h>

#include <cstdlib>
#include <cstring>

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  WSADATA data;
  if (WSAStartup(MAKEWORD(2, 2), &data) != 0) return 3;
  const auto port = static_cast<u_short>(std::atoi(argv[1]));
  const bool v6 = std::strcmp(argv[2], "6") == 0;
  const SOCKET client = socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (client == INVALID_SOCKET) return 4;
  sockaddr_storage address{};
  int size = 0;
  if (v6) {
    auto& a = reinterpret_cast<sockaddr_in6&>(address);
    a.sin6_family = AF_INET6;
    a.sin6_port = htons(port);
    a.sin6_addr = in6addr_loopback;
    size = sizeof a;
  } else {
    auto& a = reinterpret_cast<sockaddr_in&>(address);
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    size = sizeof a;
  }
  if (connect(client, reinterpret_cast<sockaddr*>(&address), size) != 0) return 5;
  char byte;
  recv(client, &byte, 1, 0);
  closesocket(client);
  WSACleanup();
  return 0;
}
