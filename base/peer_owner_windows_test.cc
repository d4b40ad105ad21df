// The owner of a loopback connection's other end, asked of the system on real sockets, with the
// client in a process of its own (peer_owner_client beside this test program).
#include "base/peer_owner.h"

#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>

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
    port_ = ntohs(family == AF_INET6 ? reinterpret_cast<sockaddr_in6&>(address).sin6_port
                                     : reinterpret_cast<sockaddr_in&>(address).sin_port);
  }
  ~Listener() { closesocket(fd_); }
  int port() const { return port_; }
  SOCKET accept() const { return ::accept(fd_, nullptr, nullptr); }

 private:
  SOCKET fd_ = INVALID_SOCKET;
  int port_ = 0;
};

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

// Wine (8.0) lists IPv6 connections with no owning process, whoever holds them.
bool under_wine() {
  const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll && GetProcAddress(ntdll, "wine_get_version");
}

class PeerOwnerAcrossProcesses : public ::testing::TestWithParam<int> {
 protected:
  Winsock winsock_;
};

TEST_P(PeerOwnerAcrossProcesses, AClientOfOurUserIsOursUntilItCloses) {
  if (GetParam() == AF_INET6 && under_wine()) GTEST_SKIP() << "wine names no owner of an IPv6 connection";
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
// ours all the same (wine names its owner only once it has sent; the check waits for that).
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

TEST(PeerOwner, ASocketThatIsNoConnectionIsNotOurs) {
  Winsock winsock;
  const SOCKET unconnected = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  ASSERT_NE(unconnected, INVALID_SOCKET);
  EXPECT_FALSE(peer_owner::is_same_user(static_cast<int>(unconnected)));
  closesocket(unconnected);
}

}  // namespace
