// A browser's request from the same Windows machine, for the installer check under wine: one GET
// to 127.0.0.1:<port><path> with the session cookie, in a Windows process of its own (the service
// serves only its own user's processes, and a client outside wine has no owner wine can name).
// Prints the status code on the first line, then the body byte for byte.
//   loopback_get <port> <path> <session secret>
#include <fcntl.h>
#include <io.h>
#include <winsock2.h>
#include <ws2tcpip.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

namespace {

std::string lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// The body of a chunked reply: each chunk's size in hexadecimal on a line, its bytes, a line end.
bool dechunk(const std::string& framed, std::string& body) {
  size_t at = 0;
  for (;;) {
    const size_t line_end = framed.find("\r\n", at);
    if (line_end == std::string::npos) return false;
    const unsigned long size = std::strtoul(framed.substr(at, line_end - at).c_str(), nullptr, 16);
    at = line_end + 2;
    if (size == 0) return true;
    if (at + size > framed.size()) return false;
    body.append(framed, at, size);
    at += size + 2;
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: loopback_get <port> <path> <session secret>\n");
    return 2;
  }
  _setmode(_fileno(stdout), _O_BINARY);
  WSADATA data;
  if (WSAStartup(MAKEWORD(2, 2), &data) != 0) return 3;
  const SOCKET client = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (client == INVALID_SOCKET) return 4;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<u_short>(std::atoi(argv[1])));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    std::fprintf(stderr, "loopback_get: cannot connect to port %s (%d)\n", argv[1], WSAGetLastError());
    return 5;
  }
  const std::string request = std::string("GET ") + argv[2] + " HTTP/1.1\r\nHost: 127.0.0.1:" + argv[1] +
                              "\r\nCookie: tessary_session=" + argv[3] + "\r\nConnection: close\r\n\r\n";
  if (send(client, request.data(), static_cast<int>(request.size()), 0) != static_cast<int>(request.size())) return 6;

  std::string reply;
  char buffer[16384];
  for (int got; (got = recv(client, buffer, sizeof buffer, 0)) > 0;) reply.append(buffer, static_cast<size_t>(got));
  closesocket(client);
  WSACleanup();

  const size_t head_end = reply.find("\r\n\r\n");
  if (reply.compare(0, 9, "HTTP/1.1 ") != 0 || head_end == std::string::npos) {
    std::fprintf(stderr, "loopback_get: not an HTTP reply: %.200s\n", reply.c_str());
    return 7;
  }
  const std::string head = lower(reply.substr(0, head_end));
  std::string body = reply.substr(head_end + 4);
  if (head.find("\r\ntransfer-encoding: chunked") != std::string::npos) {
    std::string whole;
    if (!dechunk(body, whole)) {
      std::fprintf(stderr, "loopback_get: a chunked body cut short\n");
      return 8;
    }
    body = std::move(whole);
  }
  std::printf("%s\n", reply.substr(9, 3).c_str());
  std::fwrite(body.data(), 1, body.size(), stdout);
  return 0;
}
