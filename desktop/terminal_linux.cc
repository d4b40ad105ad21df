/*
 * Walks a fixed preference list and starts the first terminal that the search path holds,
 * reporting failure as text for the user.
 */
#include "desktop/terminal_linux.h"

#include <cstring>

#include "base/process.h"
#include "base/system_environment.h"

namespace {

// Terminal programs tried in order: Debian's chosen one first, then the common desktops' own.
constexpr const char* kTerminals[] = {"x-terminal-emulator", "gnome-terminal", "konsole",  "xfce4-terminal",
                                      "mate-terminal",       "lxterminal",     "tilix",    "kitty",
                                      "alacritty",           "xterm"};

}  // namespace

std::string start_terminal_in(const std::string& folder, int& pid) {
  const std::string search_path = system_environment::variable("PATH").value_or("");
  for (const char* name : kTerminals) {
    const std::string program = process::find_on_path(name, search_path);
    if (program.empty()) continue;
    const process::Started started = process::start_detached(program, {}, folder);
    // A terminal that is found but can't be started ends the search: the names after it aren't
    // tried, and pid stays as the caller left it.
    if (started.error != 0) return std::string("终端未能打开：") + std::strerror(started.error);
    pid = started.pid;
    return "";
  }
  return "未找到可用的终端程序";
}
