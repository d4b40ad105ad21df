// SHA-256 digests: the fingerprint of the change text sent to the AI service and the sign-in's
// code challenge.
#pragma once

#include <string>
#include <string_view>

namespace digest {

// The 32 raw bytes of the digest of `bytes`.
std::string sha256(std::string_view bytes);
// The same as 64 lower-case hexadecimal digits.
std::string sha256_hex(std::string_view bytes);

}  // namespace digest
