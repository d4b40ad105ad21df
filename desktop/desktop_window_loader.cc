// The window's functions from the window library, opened at the first call: beside the program
// in the build tree, in <prefix>/lib/tessary when installed.
#include <dlfcn.h>

#include <filesystem>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <vector>

#include "base/utf8_path.h"
#include "desktop/environment.h"
#include "desktop/window_module.h"

namespace {

using RunWindow = void (*)(const WindowOptions&);
using OpenBrowser = bool (*)(const std::string&);

// The two entry points looked up in the library. load_window_module returns one only when both
// pointers are set, so its callers use them without a null check.
struct WindowModule {
  RunWindow run = nullptr;
  OpenBrowser open_browser = nullptr;
};

WindowModule load_window_module() {
  const std::filesystem::path program = executable_folder();
  // The order is the order of preference. For a program in /opt/t/bin the first candidate lies in
  // /opt/t/lib/tessary, the second in /opt/t/bin itself.
  const std::vector<std::filesystem::path> candidates = {
      (program.parent_path() / "lib" / "tessary" / WINDOW_MODULE_FILE).lexically_normal(),
      program / WINDOW_MODULE_FILE};
  for (const std::filesystem::path& file : candidates) {
    std::error_code error;
    // The error_code overload doesn't throw, so a folder that can't be examined counts as absent
    // and the next candidate is tried.
    if (!std::filesystem::exists(file, error)) continue;
    // Kept open until the program ends: GTK can't be unloaded.
    void* handle = ::dlopen(paths::to_utf8(file).c_str(), RTLD_NOW | RTLD_LOCAL);
    // A library that exists but won't load ends the search with its own reason; the second
    // candidate isn't tried.
    if (!handle) {
      const char* why = ::dlerror();
      throw std::runtime_error("无法载入窗口组件 " + paths::to_utf8(file) + "：" + (why ? why : "原因不明"));
    }
    WindowModule module{reinterpret_cast<RunWindow>(::dlsym(handle, WINDOW_MODULE_RUN)),
                        reinterpret_cast<OpenBrowser>(::dlsym(handle, WINDOW_MODULE_OPEN_BROWSER))};
    if (!module.run || !module.open_browser) {
      throw std::runtime_error("窗口组件 " + paths::to_utf8(file) + " 不完整，请重新安装 Tessary");
    }
    return module;
  }
  throw std::runtime_error("找不到窗口组件 " + std::string(WINDOW_MODULE_FILE) + "（查找位置：" +
                           paths::to_utf8(candidates[0].parent_path()) + "、" +
                           paths::to_utf8(candidates[1].parent_path()) + "），请重新安装 Tessary");
}

const WindowModule& window_module() {
  static std::mutex mutex;
  static std::optional<WindowModule> loaded;
  std::lock_guard lock(mutex);
  // Assigned only after a successful load, so a throw leaves it empty and the next call tries
  // again. The lock is held throughout, so simultaneous first calls load once.
  if (!loaded) loaded = load_window_module();
  return *loaded;
}

}  // namespace

void run_desktop_window(const WindowOptions& options) { window_module().run(options); }

bool browser_window_is_default() { return false; }

bool open_in_system_browser(const std::string& url) {
  try {
    return window_module().open_browser(url);
  } catch (const std::exception&) {
    return false;
  }
}
