#include "base/sha256.h"

#include <openssl/evp.h>

#include <stdexcept>

#include "base/hex.h"

namespace digest {

std::string sha256(std::string_view bytes) {
  unsigned char value[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), value, &length, EVP_sha256(), nullptr) != 1) {
    throw std::runtime_error("SHA-256 不可用");
  }
  return std::string(reinterpret_cast<const char*>(value), length);
}

std::string sha256_hex(std::string_view bytes) { return hex::encode(sha256(bytes)); }

}  // namespace digest
