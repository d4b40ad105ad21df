// The crossings of Windows code with the system: UTF-8 text to the UTF-16 the W functions take
// and back, and the system's error numbers as the errno values callers word on every system.
// The command line of a program started with CreateProcessW is text crossing too. Built on Windows
// only.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace windows_text {

std::wstring to_wide(std::string_view text);
std::string from_wide(std::wstring_view text);

// The command line that gives `program` (a path, quoted whole) the arguments `args` as the
// Microsoft C runtime splits them again.
std::wstring command_line(const std::string& program, const std::vector<std::string>& args);

// The errno value nearest to a GetLastError() number; EIO for one without a near meaning.
int errno_of(unsigned long error);
// Sets errno from GetLastError().
void set_errno_from_last_error();

}  // namespace windows_text
