/*
 * Finds which user holds one end of a TCP connection by reading the kernel's text line by line.
 * Both lookups cut lines off a string_view, split them at blanks and parse the columns they need.
 * The pieces are views into the caller's text, so nothing is copied but the list of fields, and no
 * state stays between calls.
 */
#include "base/linux_socket_table.h"

#include <cstring>
#include <vector>

namespace linux_socket_table {
namespace {

constexpr unsigned ESTABLISHED = 0x01;  // the kernel's TCP_ESTABLISHED

// Runs of blanks count as one separator, so column padding yields no empty fields.
std::vector<std::string_view> fields_of(std::string_view line) {
  std::vector<std::string_view> fields;
  size_t at = 0;
  while (at < line.size()) {
    while (at < line.size() && (line[at] == ' ' || line[at] == '\t')) ++at;
    const size_t start = at;
    while (at < line.size() && line[at] != ' ' && line[at] != '\t') ++at;
    if (at > start) fields.push_back(line.substr(start, at - start));
  }
  return fields;
}

std::optional<std::uint64_t> number(std::string_view text, int base) {
  // Sixteen hex digits just fill 64 bits and sixteen decimal digits stay below 10^16, so the sum
  // below can't overflow.
  if (text.empty() || text.size() > 16) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : text) {
    int digit;
    if (c >= '0' && c <= '9') {
      digit = c - '0';
    } else if (base == 16 && c >= 'A' && c <= 'F') {
      digit = c - 'A' + 10;
    } else if (base == 16 && c >= 'a' && c <= 'f') {
      digit = c - 'a' + 10;
    } else {
      return std::nullopt;
    }
    value = value * static_cast<unsigned>(base) + static_cast<unsigned>(digit);
  }
  return value;
}

// "0100007F:9C40": the address as 32-bit words, each printed in the kernel's byte order, then
// the port.
std::optional<Endpoint> endpoint_of(std::string_view field) {
  const size_t colon = field.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  const std::string_view address = field.substr(0, colon);
  if (address.size() != 8 && address.size() != 32) return std::nullopt;
  Endpoint endpoint;
  endpoint.address_size = address.size() / 2;
  for (size_t word = 0; word * 8 < address.size(); ++word) {
    const auto value = number(address.substr(word * 8, 8), 16);
    if (!value) return std::nullopt;
    const auto word_value = static_cast<std::uint32_t>(*value);
    std::memcpy(endpoint.address + word * 4, &word_value, 4);
  }
  const auto port = number(field.substr(colon + 1), 16);
  // Exactly four hex digits, so the port fits 16 bits.
  if (!port || field.size() - colon - 1 != 4) return std::nullopt;
  endpoint.port = static_cast<std::uint16_t>(*port);
  return endpoint;
}

// Sizes are compared first, so an IPv4 end never equals an IPv6 one, and memcmp reads only the
// bytes in use.
bool same(const Endpoint& a, const Endpoint& b) {
  return a.port == b.port && a.address_size == b.address_size &&
         std::memcmp(a.address, b.address, a.address_size) == 0;
}

}  // namespace

std::optional<unsigned> established_socket_uid(std::string_view table, const Endpoint& local,
                                               const Endpoint& remote) {
  // sl local_address rem_address st tx_queue:rx_queue tr:tm->when retrnsmt uid timeout inode ...
  constexpr size_t LOCAL = 1, REMOTE = 2, STATE = 3, UID = 7, INODE = 9;
  // The first line is skipped whatever it holds.
  bool heading = true;
  while (!table.empty()) {
    const size_t end = table.find('\n');
    const std::string_view line = table.substr(0, end);
    table.remove_prefix(end == std::string_view::npos ? table.size() : end + 1);
    if (heading) {
      heading = false;
      continue;
    }
    const std::vector<std::string_view> fields = fields_of(line);
    // A row cut short has no inode column; indexing it would read past the end.
    if (fields.size() <= INODE) continue;
    const auto row_local = endpoint_of(fields[LOCAL]);
    const auto row_remote = endpoint_of(fields[REMOTE]);
    if (!row_local || !row_remote || !same(*row_local, local) || !same(*row_remote, remote)) continue;
    const auto state = number(fields[STATE], 16);
    const auto uid = number(fields[UID], 10);
    const auto inode = number(fields[INODE], 10);
    // The first row with both ends decides: an unfit state, user or inode ends the search.
    if (!state || *state != ESTABLISHED || !uid || !inode || *inode == 0) return std::nullopt;
    return static_cast<unsigned>(*uid);
  }
  return std::nullopt;
}

std::optional<unsigned> effective_uid(std::string_view status) {
  while (!status.empty()) {
    const size_t end = status.find('\n');
    const std::string_view line = status.substr(0, end);
    status.remove_prefix(end == std::string_view::npos ? status.size() : end + 1);
    // The colon is part of the match, so "Uidx:" is passed over.
    if (line.substr(0, 4) != "Uid:") continue;
    const std::vector<std::string_view> fields = fields_of(line.substr(4));
    if (fields.size() < 2) return std::nullopt;
    // With the label cut off, field 0 is the real id and field 1 the effective one.
    const auto uid = number(fields[1], 10);
    if (!uid || *uid > 0xFFFFFFFFu) return std::nullopt;
    return static_cast<unsigned>(*uid);
  }
  return std::nullopt;
}

}  // namespace linux_socket_table
