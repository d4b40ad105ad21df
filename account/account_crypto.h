// The small cryptographic pieces of sign-in and of the device identity, on OpenSSL.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace account_crypto {

// `count` bytes from OpenSSL's strong generator; throws std::runtime_error if it has none.
std::string random_bytes(std::size_t count);
// URL-safe Base64 ("-" and "_") without "=" padding.
std::string base64url(std::string_view bytes);
// The 32-byte SHA-256 digest.
std::string sha256(std::string_view bytes);
// A random version-4 UUID, 36 lower-case characters with hyphens.
std::string uuid4();

}  // namespace account_crypto
