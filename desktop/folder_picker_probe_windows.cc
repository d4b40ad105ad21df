// The folder picker alone, for its test under wine: opens it at the folder given as the first
// argument and writes the outcome as one UTF-8 line: "chosen <folder>", "cancelled" or
// "failed <why>".
#include <windows.h>
// After windows.h:
#include <fcntl.h>
#include <io.h>
#include <shellapi.h>

#include <cstdio>
#include <string>

#include "base/windows_text.h"
#include "desktop/folder_picker.h"

int main() {
  int count = 0;
  wchar_t** arguments = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  const std::string start = arguments != nullptr && count > 1 ? windows_text::from_wide(arguments[1]) : "";
  if (arguments != nullptr) ::LocalFree(arguments);

  const FolderPick pick = pick_folder(start);
  std::string line;
  switch (pick.outcome) {
    case FolderPick::Outcome::chosen:
      line = "chosen " + pick.path;
      break;
    case FolderPick::Outcome::cancelled:
      line = "cancelled";
      break;
    case FolderPick::Outcome::failed:
      line = "failed " + pick.failure;
      break;
  }
  line += "\n";
  // The bytes as they are: text mode would add a carriage return.
  _setmode(_fileno(stdout), _O_BINARY);
  std::fwrite(line.data(), 1, line.size(), stdout);
  return pick.outcome == FolderPick::Outcome::failed ? 1 : 0;
}
