// The small cryptographic pieces of sign-in and of the device identity: Base64url is the
// account's own; random bytes, UUIDs and SHA-256 are the shared ones, named here as sign-in
// has always called them.
#pragma once

#include <string>
#include <string_view>

#include "base/random.h"
#include "base/sha256.h"

namespace account_crypto {

using secure_random::random_bytes;
using secure_random::uuid4;
// The 32-byte SHA-256 digest.
using digest::sha256;
// URL-safe Base64 ("-" and "_") without "=" padding.
std::string base64url(std::string_view bytes);

}  // namespace account_crypto
