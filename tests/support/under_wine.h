// Whether a test runs under wine rather than Windows: wine answers some system calls otherwise,
// and a test that found such a difference says so where it skips.
#pragma once

#ifdef _WIN32
#include <windows.h>
#endif

namespace testing_support {

inline bool under_wine() {
#ifdef _WIN32
  const HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
  return ntdll && ::GetProcAddress(ntdll, "wine_get_version");
#else
  return false;
#endif
}

}  // namespace testing_support
