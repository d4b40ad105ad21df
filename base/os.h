// The kinds of operating system whose rules the program knows. Pure per-system rules take the
// kind as a parameter so that every system's rules run in tests on any machine.
#pragma once

namespace os {

enum class Kind { MacOS, Windows, Other };

constexpr Kind current() {
#if defined(__APPLE__)
  return Kind::MacOS;
#elif defined(_WIN32)
  return Kind::Windows;
#else
  return Kind::Other;
#endif
}

}  // namespace os
