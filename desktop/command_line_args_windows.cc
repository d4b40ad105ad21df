#include "desktop/command_line_args.h"

#include <windows.h>
#include <shellapi.h>

#include "base/windows_text.h"

namespace command_line_args {

std::vector<std::string> utf8_arguments(int argc, char** argv) {
  int count = 0;
  wchar_t** wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  if (!wide) {
    // Only when the system is out of memory: the C runtime's reading is all there is.
    std::vector<std::string> arguments;
    for (int i = 1; i < argc; ++i) arguments.emplace_back(argv[i]);
    return arguments;
  }
  std::vector<std::string> arguments;
  for (int i = 1; i < count; ++i) arguments.push_back(windows_text::from_wide(wide[i]));
  ::LocalFree(wide);
  return arguments;
}

}  // namespace command_line_args
