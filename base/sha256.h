// SHA-256 digests (FIPS 180-4): the fingerprint of the change text sent to the AI service and the
// sign-in's code challenge.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace digest {

// A digest fed piece by piece: any split of the same bytes gives the same digest.
class Sha256 {
 public:
  Sha256();
  void update(std::string_view bytes);
  // The 32 raw bytes of the digest. The object is spent afterwards.
  std::string finish();

 private:
  void compress(const unsigned char* block);

  std::array<uint32_t, 8> state_{};
  std::array<unsigned char, 64> pending_{};
  size_t pending_size_ = 0;
  uint64_t total_bytes_ = 0;
};

// The 32 raw bytes of the digest of `bytes`.
std::string sha256(std::string_view bytes);
// The same as 64 lower-case hexadecimal digits.
std::string sha256_hex(std::string_view bytes);

}  // namespace digest
