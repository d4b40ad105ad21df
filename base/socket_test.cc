// The socket seam over real loopback connections, on every system: what the server relies on.
#include "base/socket.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "base/stop_request.h"
#include "base/wakeup.h"

namespace {

using namespace std::chrono_literals;

// A listening socket, a client connected to it and the server's end of that connection.
struct Connected {
  Connected() {
    std::string failure;
    listening = sockets::listen_on("127.0.0.1", 0, port, failure);
    client = sockets::connect_loopback(port);
    // The bound keeps a failure from hanging the run.
    if (sockets::wait_ready(listening, sockets::READABLE, 60s) != 0) server = sockets::accept_waiting(listening).socket;
  }
  int port = 0;
  sockets::Socket listening;
  sockets::Socket client;
  sockets::Socket server;
};

std::string receive_some(const sockets::Socket& socket) {
  char buffer[64];
  if (sockets::wait_ready(socket, sockets::READABLE, 60s) == 0) return "(nothing)";
  const long n = sockets::receive(socket, buffer, sizeof buffer);
  return n < 0 ? "(failed)" : std::string(buffer, static_cast<size_t>(n));
}

}  // namespace

TEST(Sockets, AConnectionCarriesBytesBothWaysAndKnowsItsPorts) {
  Connected c;
  ASSERT_TRUE(c.listening);
  ASSERT_TRUE(c.client);
  ASSERT_TRUE(c.server);
  EXPECT_NE(c.port, 0);
  EXPECT_EQ(sockets::local_port(c.listening), c.port);
  EXPECT_EQ(sockets::local_port(c.server), c.port);
  EXPECT_EQ(sockets::peer_port(c.client), c.port);
  EXPECT_EQ(sockets::peer_port(c.server), sockets::local_port(c.client));

  ASSERT_EQ(sockets::send(c.client, "ping", 4), 4);
  EXPECT_EQ(receive_some(c.server), "ping");
  ASSERT_EQ(sockets::send(c.server, "pong!", 5), 5);
  EXPECT_EQ(receive_some(c.client), "pong!");

  // Nothing more waiting: the listening socket answers at once, asking to come again.
  const sockets::Accepted none = sockets::accept_waiting(c.listening);
  EXPECT_FALSE(none.socket);
  EXPECT_TRUE(none.again);
}

TEST(Sockets, AReceiveThatMustNotWaitTellsNothingYetFromTheEnd) {
  Connected c;
  ASSERT_TRUE(c.server);
  char byte = 0;
  EXPECT_EQ(sockets::receive(c.server, &byte, 1, false), sockets::WOULD_WAIT);
  EXPECT_EQ(sockets::wait_ready(c.server, sockets::READABLE, 0ms), 0u);

  ASSERT_EQ(sockets::send(c.client, "x", 1), 1);
  ASSERT_NE(sockets::wait_ready(c.server, sockets::READABLE, 60s), 0u);
  EXPECT_EQ(sockets::receive(c.server, &byte, 1, false), 1);
  EXPECT_EQ(byte, 'x');

  // The client ends its sending: the server's end reads as ready, and its end as 0 bytes.
  sockets::shut_down_sending(c.client);
  ASSERT_NE(sockets::wait_ready(c.server, sockets::READABLE, 60s), 0u);
  EXPECT_EQ(sockets::receive(c.server, &byte, 1, false), 0);
  // A socket with room to send says so.
  EXPECT_EQ(sockets::wait_ready(c.server, sockets::READABLE | sockets::WRITABLE, 60s) & sockets::WRITABLE,
            sockets::WRITABLE);
}

TEST(Sockets, APortHeldByOneListenerCantBeTakenByAnother) {
  std::string failure;
  int port = 0;
  const sockets::Socket first = sockets::listen_on("127.0.0.1", 0, port, failure);
  ASSERT_TRUE(first) << failure;
  int again = 0;
  const sockets::Socket second = sockets::listen_on("127.0.0.1", port, again, failure);
  EXPECT_FALSE(second);
  EXPECT_FALSE(failure.empty());
}

TEST(Sockets, AnAddressThatIsNotOursCantBeListenedOn) {
  std::string failure;
  int port = 0;
  // 192.0.2.1 is reserved for documentation: no interface of a test machine has it.
  EXPECT_FALSE(sockets::listen_on("192.0.2.1", 0, port, failure));
  EXPECT_FALSE(failure.empty());
}

// The server's loop waits for its sockets and its wake-up together; a note stays until cleared,
// and a stop request stays for good.
TEST(Wakeups, ANoteWakesAWaitOnSocketsAndStaysUntilCleared) {
  Connected c;
  ASSERT_TRUE(c.server);
  const Wakeup wakeup;
  std::vector<sockets::Watched> watched = {{.handle = c.server.handle()}, {.handle = wakeup.watched()}};
  ASSERT_TRUE(sockets::wait_readable(watched, 0ms));
  EXPECT_FALSE(watched[0].ready);
  EXPECT_FALSE(watched[1].ready);
  EXPECT_FALSE(wakeup.raised());

  // Raised by another thread while this one waits.
  std::thread raiser([&wakeup] {
    std::this_thread::sleep_for(50ms);
    wakeup.raise();
  });
  ASSERT_TRUE(sockets::wait_readable(watched, 60s));
  raiser.join();
  EXPECT_FALSE(watched[0].ready);
  EXPECT_TRUE(watched[1].ready);
  wakeup.raise();  // a second note says no more than the first
  ASSERT_TRUE(sockets::wait_readable(watched, 0ms));
  EXPECT_TRUE(watched[1].ready) << "a note is still there until it is cleared";
  EXPECT_TRUE(wakeup.raised());

  wakeup.clear();
  ASSERT_TRUE(sockets::wait_readable(watched, 0ms));
  EXPECT_FALSE(watched[1].ready);
  EXPECT_FALSE(wakeup.raised());

  // The socket beside it is still told apart.
  ASSERT_EQ(sockets::send(c.client, "x", 1), 1);
  ASSERT_TRUE(sockets::wait_readable(watched, 60s));
  EXPECT_TRUE(watched[0].ready);
  EXPECT_FALSE(watched[1].ready);
}

TEST(Wakeups, AStopRequestIsSeenByEveryLaterLook) {
  const StopRequest stop;
  EXPECT_FALSE(stop.requested());
  auto waiting = std::async(std::launch::async, [&stop] { stop.wait(); });
  stop.request();
  // The bound only keeps a failure from hanging the run.
  ASSERT_EQ(waiting.wait_for(60s), std::future_status::ready);
  EXPECT_TRUE(stop.requested());
  stop.wait();
  std::vector<sockets::Watched> watched = {{.handle = stop.watched()}};
  ASSERT_TRUE(sockets::wait_readable(watched, 0ms));
  EXPECT_TRUE(watched[0].ready);
  EXPECT_TRUE(stop.requested());
}
