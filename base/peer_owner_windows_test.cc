// The owner of a loopback connection's other end, asked of the system on real sockets: a client
// in this process, one in a process of its own (peer_owner_client beside this test program) and,
// under wine, Linux programs connecting as our Linux user and as another.
#include "base/peer_owner.h"

#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>

#include "tests/support/under_wine.h"

namespace {

struct Winsock {
  Winsock() {
    WSADATA data;
    if (WSAStartup(MAKEWORD(2, 2), &data) != 0) throw std::runtime_error("WSAStartup");
  }
  ~Winsock() { WSACleanup(); }
};

class Listener {
 public:
  explicit Listener(int family) {
    fd_ = socket(family, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_storage address{};
    int size = 0;
    if (family == AF_INET6) {
      auto& a = reinterpret_cast<sockaddr_in6&>(address);
      a.sin6_family = AF_INET6;
      a.sin6_addr = in6addr_loopback;
      size = sizeof a;
    } else {
      auto& a = reinterpret_cast<sockaddr_in&>(address);
      a.sin_family = AF_INET;
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      size = sizeof a;
    }
    if (fd_ == INVALID_SOCKET || bind(fd_, reinterpret_cast<sockaddr*>(&address), size) != 0 || listen(fd_, 8) != 0 ||
        getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
      throw std::runtime_error("listen failed");
    }
    address_ = address;
    port_ = ntohs(family == AF_INET6 ? reinterpret_cast<sockaddr_in6&>(address).sin6_port
                                     : reinterpret_cast<sockaddr_in&>(address).sin_port);
  }
  ~Listener() { closesocket(fd_); }
  int port() const { return port_; }
  SOCKET accept() const { return ::accept(fd_, nullptr, nullptr); }
  // INVALID_SOCKET when no client has come within half a minute.
  SOCKET accept_within_half_a_minute() const {
    WSAPOLLFD waiting{};
    waiting.fd = fd_;
    waiting.events = POLLRDNORM;
    if (WSAPoll(&waiting, 1, 30000) != 1) return INVALID_SOCKET;
    return accept();
  }
  // A client socket of this process, connected to the listener.
  SOCKET connect() const {
    const SOCKET client = socket(address_.ss_family, SOCK_STREAM, IPPROTO_TCP);
    const int size = address_.ss_family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
    if (client == INVALID_SOCKET || ::connect(client, reinterpret_cast<const sockaddr*>(&address_), size) != 0) {
      throw std::runtime_error("connect failed");
    }
    return client;
  }

 private:
  SOCKET fd_ = INVALID_SOCKET;
  sockaddr_storage address_{};
  int port_ = 0;
};

// Waits until the other end has closed: the next read finds the end of the stream.
bool other_end_closed(SOCKET socket) {
  WSAPOLLFD waiting{};
  waiting.fd = socket;
  waiting.events = POLLRDNORM;
  char byte;
  return WSAPoll(&waiting, 1, 30000) == 1 && recv(socket, &byte, 1, 0) == 0;
}

// The client program, started beside this one.
class ClientProcess {
 public:
  ClientProcess(int port, int family) {
    wchar_t own[MAX_PATH];
    const DWORD length = GetModuleFileNameW(nullptr, own, MAX_PATH);
    std::wstring program(own, length);
    program.erase(program.find_last_of(L"\\/") + 1);
    program += L"peer_owner_client.exe";
    std::wstring command = L"\"" + program + L"\" " + std::to_wstring(port) + (family == AF_INET6 ? L" 6" : L" 4");
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    if (!CreateProcessW(program.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                        &info_)) {
      throw std::runtime_error("could not start peer_owner_client.exe: error " + std::to_string(GetLastError()));
    }
    CloseHandle(info_.hThread);
  }
  ~ClientProcess() {
    if (WaitForSingleObject(info_.hProcess, 30000) != WAIT_OBJECT_0) TerminateProcess(info_.hProcess, 1);
    CloseHandle(info_.hProcess);
  }
  DWORD wait_for_exit() {
    EXPECT_EQ(WaitForSingleObject(info_.hProcess, 30000), WAIT_OBJECT_0);
    DWORD code = 0;
    GetExitCodeProcess(info_.hProcess, &code);
    return code;
  }

 private:
  PROCESS_INFORMATION info_{};
};

class PeerOwnerAcrossProcesses : public ::testing::TestWithParam<int> {
 protected:
  Winsock winsock_;
};

TEST_P(PeerOwnerAcrossProcesses, AClientOfOurUserIsOursUntilItCloses) {
  Listener listener(GetParam());
  ClientProcess client(listener.port(), GetParam());
  const SOCKET accepted = listener.accept();
  ASSERT_NE(accepted, INVALID_SOCKET);
  std::string failure;
  EXPECT_TRUE(peer_owner::is_same_user(static_cast<int>(accepted), &failure)) << failure;
  EXPECT_EQ(failure, "");

  // The byte lets the client close its end and exit; the address pair lingers without an owner.
  ASSERT_EQ(send(accepted, "x", 1, 0), 1);
  EXPECT_EQ(client.wait_for_exit(), 0u);
  EXPECT_FALSE(peer_owner::is_same_user(static_cast<int>(accepted), &failure));
  EXPECT_EQ(failure, "");
  closesocket(accepted);
}

INSTANTIATE_TEST_SUITE_P(Families, PeerOwnerAcrossProcesses, ::testing::Values(AF_INET, AF_INET6),
                         [](const auto& info) { return std::string(info.param == AF_INET6 ? "IPv6" : "IPv4"); });

// The server asks as soon as it has accepted, often before the client's first bytes: that client is
// ours all the same (wine's table names its owner only once it has sent; until then Linux's says).
TEST(PeerOwner, AClientOfThisProcessIsOursAlsoWhenItSendsOnlyAfterTheQuestion) {
  Winsock winsock;
  Listener listener(AF_INET);
  const SOCKET client = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<u_short>(listener.port()));
  ASSERT_EQ(connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  const SOCKET accepted = listener.accept();
  ASSERT_NE(accepted, INVALID_SOCKET);
  std::thread late_sender([client] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    send(client, "x", 1, 0);
  });
  std::string failure;
  EXPECT_TRUE(peer_owner::is_same_user(static_cast<int>(accepted), &failure)) << failure;
  late_sender.join();
  closesocket(accepted);
  closesocket(client);
}

class PeerOwnerInThisProcess : public ::testing::TestWithParam<int> {
 protected:
  Winsock winsock_;
};

// Wine's table names no owner for a client in the listening process itself.
TEST_P(PeerOwnerInThisProcess, OurOwnClientIsOursUntilItCloses) {
  Listener listener(GetParam());
  const SOCKET client = listener.connect();
  const SOCKET accepted = listener.accept();
  ASSERT_NE(accepted, INVALID_SOCKET);
  std::string failure;
  EXPECT_TRUE(peer_owner::is_same_user(static_cast<int>(accepted), &failure)) << failure;
  EXPECT_EQ(failure, "");

  closesocket(client);
  ASSERT_TRUE(other_end_closed(accepted));
  EXPECT_FALSE(peer_owner::is_same_user(static_cast<int>(accepted), &failure));
  EXPECT_EQ(failure, "");
  closesocket(accepted);
}

INSTANTIATE_TEST_SUITE_P(Families, PeerOwnerInThisProcess, ::testing::Values(AF_INET, AF_INET6),
                         [](const auto& info) { return std::string(info.param == AF_INET6 ? "IPv6" : "IPv4"); });

// Under wine, Linux programs connect too: bash's /dev/tcp, started through wine's drive for the
// Linux root (wine runs a Linux program it is asked to start, though it gives no handle to it).
// It holds the connection until a byte arrives or the connection ends, half a minute at most.
void start_linux_client(int port, int family, const std::wstring& run_as_prefix = L"", std::wstring host = L"") {
  if (host.empty()) host = family == AF_INET6 ? L"::1" : L"127.0.0.1";
  std::wstring command = run_as_prefix + L"/bin/bash -c \"exec 3<>/dev/tcp/" + host + L"/" + std::to_wstring(port) +
                         L" && read -r -t 30 -n 1 <&3\"";
  const std::wstring program = run_as_prefix.empty() ? L"Z:\\bin\\bash" : L"Z:\\usr\\bin\\setpriv";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info{};
  if (!CreateProcessW(program.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info)) {
    throw std::runtime_error("could not start a Linux program: error " + std::to_string(GetLastError()));
  }
  if (info.hThread) CloseHandle(info.hThread);
  if (info.hProcess) CloseHandle(info.hProcess);
}

// This process's Linux user, from Linux's own file.
unsigned linux_user_id() {
  const HANDLE file = CreateFileW(L"Z:\\proc\\self\\status", GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) throw std::runtime_error("Z:\\proc\\self\\status can't be opened");
  std::string text(8192, '\0');
  DWORD read = 0;
  ReadFile(file, text.data(), static_cast<DWORD>(text.size()), &read, nullptr);
  CloseHandle(file);
  text.resize(read);
  const size_t line = text.find("\nUid:");
  if (line == std::string::npos) throw std::runtime_error("no Uid line");
  return static_cast<unsigned>(std::stoul(text.substr(line + 5)));
}

class PeerOwnerOfALinuxClient : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testing_support::under_wine()) GTEST_SKIP() << "Linux programs connect only where wine runs on Linux";
  }
  Winsock winsock_;
};

class PeerOwnerOfLinuxClients : public PeerOwnerOfALinuxClient, public ::testing::WithParamInterface<int> {};

TEST_P(PeerOwnerOfLinuxClients, OneOfOurLinuxUserIsOursUntilItCloses) {
  Listener listener(GetParam());
  start_linux_client(listener.port(), GetParam());
  const SOCKET accepted = listener.accept_within_half_a_minute();
  ASSERT_NE(accepted, INVALID_SOCKET) << "the Linux client never connected";
  std::string failure;
  EXPECT_TRUE(peer_owner::is_same_user(static_cast<int>(accepted), &failure)) << failure;
  EXPECT_EQ(failure, "");

  ASSERT_EQ(send(accepted, "x", 1, 0), 1);
  ASSERT_TRUE(other_end_closed(accepted));
  EXPECT_FALSE(peer_owner::is_same_user(static_cast<int>(accepted), &failure));
  EXPECT_EQ(failure, "");
  closesocket(accepted);
}

TEST_P(PeerOwnerOfLinuxClients, OneOfAnotherLinuxUserIsNotOurs) {
  if (linux_user_id() != 0) {
    GTEST_SKIP() << "not run as root: can't start a Linux program as another user, so this case is not covered";
  }
  Listener listener(GetParam());
  // nobody and nogroup, as a stranger on a shared machine.
  start_linux_client(listener.port(), GetParam(), L"/usr/bin/setpriv --reuid=65534 --regid=65534 --clear-groups ");
  const SOCKET accepted = listener.accept_within_half_a_minute();
  ASSERT_NE(accepted, INVALID_SOCKET) << "the other user's Linux client never connected";
  std::string failure;
  EXPECT_FALSE(peer_owner::is_same_user(static_cast<int>(accepted), &failure));
  EXPECT_EQ(failure, "") << "Linux's tables could not be read";
  closesocket(accepted);
}

// An IPv6 socket reaching our IPv4 address is listed among Linux's IPv6 sockets.
TEST_F(PeerOwnerOfALinuxClient, OneReachingOurIPv4AddressThroughAnIPv6SocketIsOurs) {
  Listener listener(AF_INET);
  start_linux_client(listener.port(), AF_INET6, L"", L"::ffff:127.0.0.1");
  const SOCKET accepted = listener.accept_within_half_a_minute();
  ASSERT_NE(accepted, INVALID_SOCKET) << "the Linux client never connected";
  std::string failure;
  EXPECT_TRUE(peer_owner::is_same_user(static_cast<int>(accepted), &failure)) << failure;
  EXPECT_EQ(failure, "");
  closesocket(accepted);
}

INSTANTIATE_TEST_SUITE_P(Families, PeerOwnerOfLinuxClients, ::testing::Values(AF_INET, AF_INET6),
                         [](const auto& info) { return std::string(info.param == AF_INET6 ? "IPv6" : "IPv4"); });

TEST(PeerOwner, ASocketThatIsNoConnectionIsNotOurs) {
  Winsock winsock;
  const SOCKET unconnected = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  ASSERT_NE(unconnected, INVALID_SOCKET);
  EXPECT_FALSE(peer_owner::is_same_user(static_cast<int>(unconnected)));
  closesocket(unconnected);
}

}  // namespace
