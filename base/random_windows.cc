// Strong random bytes from the system's generator (BCrypt).
#include "base/random.h"

#include <windows.h>
#include <bcrypt.h>

#include <algorithm>
#include <limits>
#include <stdexcept>

namespace secure_random {

std::string random_bytes(std::size_t count) {
  std::string bytes(count, '\0');
  std::size_t filled = 0;
  // One call takes at most a ULONG's worth.
  while (filled < count) {
    const std::size_t piece = std::min<std::size_t>(count - filled, std::numeric_limits<ULONG>::max());
    if (!BCRYPT_SUCCESS(BCryptGenRandom(nullptr, reinterpret_cast<PUCHAR>(bytes.data() + filled), static_cast<ULONG>(piece),
                                        BCRYPT_USE_SYSTEM_PREFERRED_RNG))) {
      throw std::runtime_error("无法取得安全随机数");
    }
    filled += piece;
  }
  return bytes;
}

}  // namespace secure_random
