/*
 * Makes the secret of one program start, compares a presented one with it, finds it in a Cookie
 * header, and builds the cookie and the address that hand it over. The functions keep no state:
 * the caller holds the secret and passes it in. The alphabet has only letters, digits, "-" and
 * "_", so the secret needs no escaping in either place.
 */
#include "http/session_secret.h"

#include <stdexcept>

#include "base/random.h"

std::string make_session_secret() {
  std::string bytes;
  try {
    bytes = secure_random::random_bytes(32);
  } catch (const std::runtime_error&) {
    throw std::runtime_error("无法生成本次启动的访问密钥");
  }
  static constexpr char ALPHABET[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  unsigned bits = 0;
  int count = 0;
  for (const char byte : bytes) {
    bits = (bits << 8) | static_cast<unsigned char>(byte);
    count += 8;
    while (count >= 6) {
      count -= 6;
      out += ALPHABET[(bits >> count) & 0x3f];
    }
  }
  // 32 bytes are 256 bits: 42 full characters use 252, and the last 4 bits, shifted up by 2, make
  // the 43rd.
  if (count > 0) out += ALPHABET[(bits << (6 - count)) & 0x3f];
  return out;
}

bool is_session_secret(std::string_view presented, std::string_view secret) {
  if (presented.empty() || presented.size() != secret.size()) return false;
  unsigned char difference = 0;
  for (size_t i = 0; i < secret.size(); ++i) {
    difference |= static_cast<unsigned char>(presented[i] ^ secret[i]);
  }
  return difference == 0;
}

std::string cookie_value(std::string_view cookie_header, std::string_view name) {
  size_t start = 0;
  // An empty header still gets one pass with an empty pair; the last pass moves start beyond the
  // size, which ends the loop.
  while (start <= cookie_header.size()) {
    size_t end = cookie_header.find(';', start);
    if (end == std::string_view::npos) end = cookie_header.size();
    std::string_view pair = cookie_header.substr(start, end - start);
    while (!pair.empty() && (pair.front() == ' ' || pair.front() == '\t')) pair.remove_prefix(1);
    const size_t equals = pair.find('=');
    if (equals != std::string_view::npos && pair.substr(0, equals) == name) {
      // The first match wins, and only the first "=" splits, so "a=b=c" gives "b=c".
      std::string_view value = pair.substr(equals + 1);
      while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
      return std::string(value);
    }
    start = end + 1;
  }
  return "";
}

std::string session_cookie(const std::string& secret) {
  return std::string(SESSION_COOKIE) + "=" + secret + "; Path=/; HttpOnly; SameSite=Strict";
}

std::string session_entry_url(int port, const std::string& secret) {
  return "http://127.0.0.1:" + std::to_string(port) + "/?" + SESSION_QUERY + "=" + secret;
}
