/*
 * Draws 16 random bytes, overwrites the six bits a version-4 UUID fixes and cuts the hex text into
 * groups.
 */
#include "base/random.h"

#include "base/hex.h"

namespace secure_random {

std::string uuid4() {
  std::string bytes = random_bytes(16);
  // 0xB7, for instance, becomes 0x47.
  bytes[6] = static_cast<char>((bytes[6] & 0x0F) | 0x40);  // version 4
  bytes[8] = static_cast<char>((bytes[8] & 0x3F) | 0x80);  // RFC 4122 variant
  const std::string digits = hex::encode(bytes);
  return digits.substr(0, 8) + "-" + digits.substr(8, 4) + "-" + digits.substr(12, 4) + "-" + digits.substr(16, 4) +
         "-" + digits.substr(20);
}

}  // namespace secure_random
