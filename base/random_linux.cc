// Strong random bytes from the kernel's generator.
#include "base/random.h"

#include <sys/random.h>

#include <cerrno>
#include <stdexcept>

namespace secure_random {

std::string random_bytes(std::size_t count) {
  std::string bytes(count, '\0');
  std::size_t filled = 0;
  while (filled < count) {
    // Blocks only until the kernel's generator has been seeded, once after boot. A signal may
    // interrupt it, and a large request may be answered in part: both ask again for the rest.
    const ssize_t got = getrandom(bytes.data() + filled, count - filled, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      throw std::runtime_error("无法取得安全随机数");
    }
    filled += static_cast<std::size_t>(got);
  }
  return bytes;
}

}  // namespace secure_random
