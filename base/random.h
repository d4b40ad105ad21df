// Random values that must not be guessed: sign-in's verifier and state, the device's identity,
// the ids of new project stages. The bytes come from the system: one file per system
// (random_linux.cc).
#pragma once

#include <cstddef>
#include <string>

namespace secure_random {

// `count` bytes from the system's strong generator; throws std::runtime_error if it has none.
std::string random_bytes(std::size_t count);
// A random version-4 UUID: 36 lower-case characters with hyphens ("xxxxxxxx-xxxx-4xxx-Nxxx-…",
// N one of 8, 9, a, b).
std::string uuid4();

}  // namespace secure_random
