/*
 * Carries out on Windows what run() asks of the system, converting between its narrow strings and
 * the wide ones the system takes. Processes are known by id alone, so is_running and end_process
 * each open a handle with just the right they need and close it again.
 */
#include <windows.h>

#include <cstdlib>

#include "base/process_test_child.h"
#include "base/windows_text.h"

namespace test_child {

// Straight to the handle: the C runtime's text mode would turn "\n" into "\r\n".
void write_to(int stream, std::string_view bytes) {
  const HANDLE handle = ::GetStdHandle(stream == 2 ? STD_ERROR_HANDLE : STD_OUTPUT_HANDLE);
  while (!bytes.empty()) {
    DWORD written = 0;
    if (!::WriteFile(handle, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr)) std::_Exit(102);
    bytes.remove_prefix(written);
  }
}

std::optional<std::string> environment_value(const std::string& name) {
  const std::wstring wide_name = windows_text::to_wide(name);
  const DWORD size = ::GetEnvironmentVariableW(wide_name.c_str(), nullptr, 0);
  if (size == 0) return ::GetLastError() == ERROR_ENVVAR_NOT_FOUND ? std::nullopt : std::optional<std::string>("");
  std::wstring value(size, L'\0');
  // Without a buffer the call counts the ending zero, with one it doesn't: for "abc" it returns 4,
  // then 3, so the resize drops the zero.
  const DWORD length = ::GetEnvironmentVariableW(wide_name.c_str(), value.data(), size);
  value.resize(length);
  return windows_text::from_wide(value);
}

// Started in this program's job, as a helper of git would be; it inherits our standard handles.
long long start_copy(const std::vector<std::string>& args) {
  std::wstring self(MAX_PATH, L'\0');
  self.resize(::GetModuleFileNameW(nullptr, self.data(), static_cast<DWORD>(self.size())));
  std::wstring line = L"\"" + self + L"\"";
  for (const std::string& arg : args) line += L" " + windows_text::to_wide(arg);  // plain words only
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info{};
  // CreateProcessW may write into the command line, so it gets the string's own buffer.
  if (!::CreateProcessW(self.c_str(), line.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr,
                        &startup, &info)) {
    return -1;
  }
  ::CloseHandle(info.hThread);
  ::CloseHandle(info.hProcess);
  return info.dwProcessId;
}

bool is_running(long long pid) {
  const HANDLE process = ::OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
  if (!process) return false;
  // A process handle is signalled once the process ends, so a wait of zero times out only while it
  // runs. Opening it proves nothing: an ended process can still be opened while another handle to
  // it exists.
  const bool running = ::WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
  ::CloseHandle(process);
  return running;
}

bool end_process(long long pid) {
  const HANDLE process = ::OpenProcess(PROCESS_TERMINATE, FALSE, static_cast<DWORD>(pid));
  if (!process) return false;
  // The 1 becomes the ended process's exit code. The call returns without waiting for the end, so
  // is_running may still say true for a moment.
  const bool ended = ::TerminateProcess(process, 1);
  ::CloseHandle(process);
  return ended;
}

}  // namespace test_child

int wmain(int argc, wchar_t** argv) {
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.push_back(windows_text::from_wide(argv[i]));
  return test_child::run(args);
}
