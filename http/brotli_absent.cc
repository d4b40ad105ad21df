/*
 * Answers without looking at the body, so choose_coding never picks brotli.
 */
#include "http/brotli_encoding.h"

namespace brotli_encoding {

bool available() { return false; }

std::optional<std::string> compress(const std::string&) { return std::nullopt; }

}  // namespace brotli_encoding
