// Brotli for compressed replies, where the build has the library (brotli_encoder.cc); a build
// without it (brotli_absent.cc) never offers brotli, and clients get gzip or the body as it is.
#pragma once

#include <optional>
#include <string>

namespace brotli_encoding {

// Whether this build can compress with brotli.
bool available();
// `body` compressed whole; nullopt when the encoder fails or the build has none.
std::optional<std::string> compress(const std::string& body);

}  // namespace brotli_encoding
