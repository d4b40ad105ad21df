// A stand-in for Edge in the browser window's test under wine: writes its command line (UTF-8) to
// the file TESSARY_FAKE_BROWSER_RECORD names, then ends with the status TESSARY_FAKE_BROWSER_EXIT
// gives, or, without it, waits until it is ended.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "base/windows_text.h"

int main() {
  const std::string line = windows_text::from_wide(::GetCommandLineW());
  if (const char* record = std::getenv("TESSARY_FAKE_BROWSER_RECORD")) {
    if (FILE* file = std::fopen(record, "wb")) {
      std::fwrite(line.data(), 1, line.size(), file);
      std::fclose(file);
    }
  }
  if (const char* status = std::getenv("TESSARY_FAKE_BROWSER_EXIT")) return std::atoi(status);
  ::Sleep(INFINITE);
  return 0;
}
