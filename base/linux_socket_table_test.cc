// Linux's socket tables and status file read as text, on lines as a little-endian kernel prints
// them (the tables print each 32-bit word of an address in the kernel's byte order).
#include "base/linux_socket_table.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <string>

namespace {

using linux_socket_table::Endpoint;

// The bytes are given in reading order, which is network order, as Endpoint stores them.
Endpoint v4(unsigned char a, unsigned char b, unsigned char c, unsigned char d, std::uint16_t port) {
  Endpoint endpoint;
  endpoint.address_size = 4;
  const unsigned char bytes[4] = {a, b, c, d};
  std::memcpy(endpoint.address, bytes, 4);
  endpoint.port = port;
  return endpoint;
}

// ::1 is fifteen zero bytes and a final 1; the default initializer supplies the zeros.
Endpoint v6_loopback(std::uint16_t port) {
  Endpoint endpoint;
  endpoint.address_size = 16;
  endpoint.address[15] = 1;
  endpoint.port = port;
  return endpoint;
}

// The heading names tx_queue and rx_queue as two words, while a row joins their values with a
// colon. Columns must therefore be counted on a row, where uid is field 7 and inode field 9.
const std::string TCP_HEADING =
    "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n";

// 127.0.0.1:40000 (9C40) connected to 127.0.0.1:8080 (1F90), and the listener on 8080.
std::string tcp_row(const std::string& state, const std::string& uid, const std::string& inode,
                    const std::string& local = "0100007F:9C40", const std::string& remote = "0100007F:1F90") {
  // The columns after the inode are there as in a real row; the reader ignores them.
  return "   1: " + local + " " + remote + " " + state + " 00000000:00000000 00:00000000 00000000  " + uid +
         "        0 " + inode + " 1 0000000000000000 20 4 30 10 -1\n";
}

// A fixture just for the byte-order check, so that tests of address rows share it. The status file
// holds decimal text and needs no such check.
class LinuxSocketTable : public ::testing::Test {
 protected:
  // A big-endian machine would store the word 0100007F as 01 00 00 7F, and no row here would
  // match. Skipping in SetUp keeps the test body from running.
  void SetUp() override {
    if constexpr (std::endian::native != std::endian::little) GTEST_SKIP() << "the rows are a little-endian kernel's";
  }
};

TEST_F(LinuxSocketTable, FindsTheUserOfAnEstablishedSocketHeldByAProcess) {
  // The lookup asks for the client's end, so a row with the same two ends swapped must not answer.
  const Endpoint client = v4(127, 0, 0, 1, 40000);
  const Endpoint server = v4(127, 0, 0, 1, 8080);
  // This row shares the server's address and port but has no remote end, so the search must go
  // past it to the client's row.
  const std::string listener = "   0: 0100007F:1F90 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1000 0 77 1\n";
  const struct {
    const char* name;
    std::string table;
    std::optional<unsigned> uid;
  } cases[] = {
      {"established", TCP_HEADING + listener + tcp_row("01", "1000", "4242"), 1000u},
      {"established, other user", TCP_HEADING + tcp_row("01", "65534", "4242"), 65534u},
      {"root", TCP_HEADING + tcp_row("01", "0", "4242"), 0u},
      {"closing (FIN_WAIT2)", TCP_HEADING + tcp_row("05", "1000", "4242"), std::nullopt},
      {"no process holds it", TCP_HEADING + tcp_row("01", "1000", "0"), std::nullopt},
      {"the server's end of the pair", TCP_HEADING + tcp_row("01", "1000", "4242", "0100007F:1F90", "0100007F:9C40"),
       std::nullopt},
      {"another port", TCP_HEADING + tcp_row("01", "1000", "4242", "0100007F:9C41"), std::nullopt},
      {"another address", TCP_HEADING + tcp_row("01", "1000", "4242", "0200007F:9C40"), std::nullopt},
      {"only the heading", TCP_HEADING, std::nullopt},
      {"a row cut short", TCP_HEADING + "   1: 0100007F:9C40 0100007F:1F90 01 00000000:00000000\n", std::nullopt},
      {"a row as the heading", tcp_row("01", "1000", "4242"), std::nullopt},
      {"no newline at the end",
       TCP_HEADING + tcp_row("01", "1000", "4242").substr(0, tcp_row("01", "1000", "4242").size() - 1), 1000u},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(linux_socket_table::established_socket_uid(c.table, client, server), c.uid) << c.name;
  }
}

TEST_F(LinuxSocketTable, ReadsIPv6RowsWordByWord) {
  // ::1 is printed as four words, the last 01000000; ::ffff:127.0.0.1 as 0000FFFF 0100007F.
  const std::string heading =
      "  sl  local_address                         remote_address                        st tx_queue rx_queue tr "
      "tm->when retrnsmt   uid  timeout inode\n";
  // The last word, 01000000, is stored as 00 00 00 01, which puts the 1 in byte 15.
  const std::string loopback = "00000000000000000000000001000000";
  // The two rows carry different users, 1001 and 1002, so the result shows which row matched.
  const std::string table = heading + "   0: " + loopback + ":9C40 " + loopback +
                            ":1F90 01 00000000:00000000 00:00000000 00000000  1001        0 99 1 0 20 4 30 10 -1\n" +
                            "   1: 0000000000000000FFFF00000100007F:9C41 0000000000000000FFFF00000100007F:1F90 01 "
                            "00000000:00000000 00:00000000 00000000  1002        0 98 1 0 20 4 30 10 -1\n";
  EXPECT_EQ(linux_socket_table::established_socket_uid(table, v6_loopback(40000), v6_loopback(8080)), 1001u);

  // Starts from the loopback end to get the size of 16 and the port; the address is replaced
  // below.
  Endpoint mapped_client = v6_loopback(40001);
  Endpoint mapped_server = v6_loopback(8080);
  for (Endpoint* end : {&mapped_client, &mapped_server}) {
    std::memset(end->address, 0, 16);
    const unsigned char tail[6] = {0xff, 0xff, 127, 0, 0, 1};
    std::memcpy(end->address + 10, tail, 6);
  }
  EXPECT_EQ(linux_socket_table::established_socket_uid(table, mapped_client, mapped_server), 1002u);
  // An IPv4 end is never an IPv6 row.
  EXPECT_EQ(linux_socket_table::established_socket_uid(table, v4(127, 0, 0, 1, 40000), v4(127, 0, 0, 1, 8080)),
            std::nullopt);
}

// Real and effective ids differ in the set-user-id case, 1000 against 0, so reading the wrong
// field fails. The other cases cover a missing final line break, a line with one id only, and a
// label that merely starts with Uid.
TEST(LinuxStatusFile, TheEffectiveUserIsTheSecondUidField) {
  const struct {
    const char* name;
    std::string status;
    std::optional<unsigned> uid;
  } cases[] = {
      {"all alike", "Name:\tbash\nUmask:\t0022\nState:\tS (sleeping)\nUid:\t1000\t1000\t1000\t1000\nGid:\t1000\n", 1000u},
      {"set-user-id", "Name:\tpasswd\nUid:\t1000\t0\t0\t0\nGid:\t1000\n", 0u},
      {"last line", "Name:\tx\nUid:\t5\t6\t7\t8", 6u},
      {"no Uid line", "Name:\tx\nGid:\t1000\t1000\t1000\t1000\n", std::nullopt},
      {"a Uid line cut short", "Uid:\t1000\n", std::nullopt},
      {"not a number", "Uid:\t1000\tx\t1000\t1000\n", std::nullopt},
      {"a name that starts alike", "Uidx:\t1\t2\t3\t4\nUid:\t9\t10\t11\t12\n", 10u},
  };
  for (const auto& c : cases) EXPECT_EQ(linux_socket_table::effective_uid(c.status), c.uid) << c.name;
}

}  // namespace
