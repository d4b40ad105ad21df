#include "desktop/console_output.h"

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdio>
#include <string>

#include "base/windows_text.h"

namespace console_output {
namespace {

// A console when GetConsoleMode answers for the handle; a file, a pipe or nothing otherwise.
bool is_console(HANDLE handle) {
  DWORD mode = 0;
  return handle != nullptr && handle != INVALID_HANDLE_VALUE && ::GetConsoleMode(handle, &mode);
}

void write_whole(std::FILE* stream, DWORD standard_handle, std::string_view text) {
  std::fflush(stream);
  const HANDLE handle = ::GetStdHandle(standard_handle);
  if (is_console(handle)) {
    const std::wstring wide = windows_text::to_wide(text);
    const wchar_t* next = wide.data();
    size_t left = wide.size();
    while (left > 0) {
      DWORD written = 0;
      if (!::WriteConsoleW(handle, next, static_cast<DWORD>(left), &written, nullptr) || written == 0) return;
      next += written;
      left -= written;
    }
    return;
  }
  std::fwrite(text.data(), 1, text.size(), stream);
  std::fflush(stream);
}

}  // namespace

void prepare() {
  // Binary mode: the C runtime would otherwise write "\r\n" for every "\n" it is given.
  ::_setmode(::_fileno(stdout), _O_BINARY);
  ::_setmode(::_fileno(stderr), _O_BINARY);
}

void release_own_console() {
  DWORD processes[2] = {};
  if (::GetConsoleProcessList(processes, 2) == 1) ::FreeConsole();
}

void write_out(std::string_view text) { write_whole(stdout, STD_OUTPUT_HANDLE, text); }

void write_error(std::string_view text) { write_whole(stderr, STD_ERROR_HANDLE, text); }

}  // namespace console_output
