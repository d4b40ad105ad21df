// The browser window on Windows: Microsoft Edge (present on Windows 10 and 11), else Google
// Chrome, in app mode, inside a job object that ends it when the program ends. The page's
// operations: the folder picker is the system's IFileOpenDialog; addresses, folders and files open
// through ShellExecuteW (Explorer for folders), terminals as Windows Terminal (`wt.exe -d`) when
// installed, else `cmd.exe` in a console of its own. Where neither browser is installed, the user
// is told so and the page opens in the default browser, which the program can't follow: it then
// serves until it is asked to stop.
#include <windows.h>
// After windows.h:
#include <objbase.h>
#include <shellapi.h>
#include <shobjidl.h>

#include <chrono>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>

#include "base/log.h"
#include "base/process.h"
#include "base/system_environment.h"
#include "base/windows_text.h"
#include "desktop/browser_window.h"
#include "desktop/desktop_log.h"
#include "desktop/external_url.h"
#include "desktop/folder_picker.h"
#include "desktop/windows_com.h"

namespace {

using windows_text::from_wide;
using windows_text::to_wide;

// A handle that closes itself.
class Handle {
 public:
  Handle() = default;
  explicit Handle(HANDLE handle) : handle_(handle == INVALID_HANDLE_VALUE ? nullptr : handle) {}
  ~Handle() {
    if (handle_) ::CloseHandle(handle_);
  }
  Handle(Handle&& other) noexcept : handle_(other.release()) {}
  Handle& operator=(Handle&&) = delete;
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  HANDLE get() const { return handle_; }
  HANDLE release() {
    const HANDLE handle = handle_;
    handle_ = nullptr;
    return handle;
  }
  explicit operator bool() const { return handle_ != nullptr; }

 private:
  HANDLE handle_ = nullptr;
};

bool is_file(const std::wstring& path) {
  const DWORD attributes = ::GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

// --- finding the browser --------------------------------------------------------------------------

// The program a browser's installer registered under App Paths (its default value), without the
// quotes some installers write around it.
std::optional<std::wstring> registered_program(HKEY root, const wchar_t* program) {
  const std::wstring key = std::wstring(L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\") + program;
  DWORD size = 0;
  if (::RegGetValueW(root, key.c_str(), nullptr, RRF_RT_REG_SZ, nullptr, nullptr, &size) != ERROR_SUCCESS || size == 0) {
    return std::nullopt;
  }
  std::wstring value(size / sizeof(wchar_t), L'\0');
  if (::RegGetValueW(root, key.c_str(), nullptr, RRF_RT_REG_SZ, nullptr, value.data(), &size) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  value.resize(::wcsnlen(value.c_str(), value.size()));
  if (value.size() >= 2 && value.front() == L'"' && value.back() == L'"') value = value.substr(1, value.size() - 2);
  return value;
}

// `folder_variable`'s folder followed by `rest`, when the variable is set.
std::optional<std::wstring> under_folder(const char* folder_variable, const wchar_t* rest) {
  const std::optional<std::string> folder = system_environment::variable(folder_variable);
  if (!folder || folder->empty()) return std::nullopt;
  return to_wide(*folder) + rest;
}

struct BrowserPlaces {
  const wchar_t* program;
  const wchar_t* install_folder;  // below Program Files or the user's local application data
};

constexpr BrowserPlaces EDGE{L"msedge.exe", L"\\Microsoft\\Edge\\Application\\msedge.exe"};
constexpr BrowserPlaces CHROME{L"chrome.exe", L"\\Google\\Chrome\\Application\\chrome.exe"};

std::optional<std::wstring> find_browser(const BrowserPlaces& browser) {
  std::optional<std::wstring> candidates[] = {
      registered_program(HKEY_LOCAL_MACHINE, browser.program),
      registered_program(HKEY_CURRENT_USER, browser.program),
      under_folder("ProgramFiles(x86)", browser.install_folder),
      under_folder("ProgramFiles", browser.install_folder),
      under_folder("LOCALAPPDATA", browser.install_folder),
  };
  for (const std::optional<std::wstring>& candidate : candidates) {
    if (candidate && is_file(*candidate)) return candidate;
  }
  return std::nullopt;
}

// --- the browser in a job of its own -------------------------------------------------------------

struct OwnedBrowser {
  Handle job;
  Handle process;
  DWORD id = 0;
};

// Starts `program` suspended, puts it into a job that ends everything in it once the program's
// handle to the job closes (also when the program itself ends, however it ends), then lets it run.
OwnedBrowser start_in_job(const std::wstring& program, const std::vector<std::string>& args) {
  Handle job(::CreateJobObjectW(nullptr, nullptr));
  if (!job) throw std::runtime_error("无法创建浏览器的作业对象：" + system_message(::GetLastError()));
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  if (!::SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &limits, sizeof limits)) {
    throw std::runtime_error("无法设置浏览器的作业对象：" + system_message(::GetLastError()));
  }
  std::wstring line = windows_text::command_line(from_wide(program), args);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info{};
  if (!::CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, FALSE,
                        CREATE_SUSPENDED | CREATE_UNICODE_ENVIRONMENT, nullptr, nullptr, &startup, &info)) {
    throw std::runtime_error("浏览器无法启动：" + from_wide(program) + "：" + system_message(::GetLastError()));
  }
  Handle process(info.hProcess);
  const Handle thread(info.hThread);
  if (!::AssignProcessToJobObject(job.get(), process.get())) {
    const DWORD error = ::GetLastError();
    ::TerminateProcess(process.get(), 1);
    throw std::runtime_error("无法把浏览器放入作业对象：" + system_message(error));
  }
  ::ResumeThread(thread.get());
  return OwnedBrowser{std::move(job), std::move(process), info.dwProcessId};
}

// Asks every visible top-level window of process `id` to close, as its close button would.
void close_windows_of(DWORD id) {
  ::EnumWindows(
      [](HWND window, LPARAM wanted) -> BOOL {
        DWORD owner = 0;
        ::GetWindowThreadProcessId(window, &owner);
        if (owner == static_cast<DWORD>(wanted) && ::IsWindowVisible(window)) ::PostMessageW(window, WM_CLOSE, 0, 0);
        return TRUE;
      },
      static_cast<LPARAM>(id));
}

// How often the wait for the browser looks at the stop request, whose handle is a socket that
// WaitForMultipleObjects can't watch.
constexpr DWORD STOP_POLL_MS = 200;
// How long the browser has to close its window and save its profile when the program is asked to
// stop, before its job is ended.
constexpr DWORD BROWSER_STOP_GRACE_MS = 3000;

// --- opening things -----------------------------------------------------------------------------------

// ShellExecuteW's "open" of a file, folder or address; "" or why it failed.
std::string shell_open(const std::string& target) {
  const ComApartment com;
  const std::wstring wide = to_wide(target);
  const auto result = reinterpret_cast<INT_PTR>(
      ::ShellExecuteW(nullptr, L"open", wide.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
  if (result > 32) return "";
  return system_message(::GetLastError());
}

// Windows Terminal in `folder` when it is installed, else the command prompt in a console of its
// own, started in the folder. The program does not wait for either.
std::string open_terminal_in(const std::string& folder) {
  const std::string search_path = system_environment::variable("PATH").value_or("");
  std::string program = process::find_on_path("wt.exe", search_path);
  std::vector<std::string> args;
  if (!program.empty()) {
    args = {"-d", folder};
  } else {
    program = system_environment::variable("ComSpec").value_or("");
    if (program.empty() || !is_file(to_wide(program))) {
      wchar_t system_folder[MAX_PATH] = {};
      const UINT length = ::GetSystemDirectoryW(system_folder, MAX_PATH);
      if (length == 0 || length >= MAX_PATH) return "未找到可用的终端程序";
      program = from_wide(std::wstring(system_folder, length) + L"\\cmd.exe");
    }
  }
  std::wstring line = windows_text::command_line(program, args);
  const std::wstring application = to_wide(program);
  const std::wstring working_folder = to_wide(folder);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info{};
  if (!::CreateProcessW(application.c_str(), line.data(), nullptr, nullptr, FALSE,
                        CREATE_NEW_CONSOLE | CREATE_UNICODE_ENVIRONMENT | CREATE_BREAKAWAY_FROM_JOB, nullptr,
                        working_folder.c_str(), &startup, &info) &&
      !::CreateProcessW(application.c_str(), line.data(), nullptr, nullptr, FALSE,
                        CREATE_NEW_CONSOLE | CREATE_UNICODE_ENVIRONMENT, nullptr, working_folder.c_str(), &startup,
                        &info)) {
    return "终端未能打开：" + system_message(::GetLastError());
  }
  ::CloseHandle(info.hThread);
  ::CloseHandle(info.hProcess);
  return "";
}

class WindowsBrowserBridge final : public BridgeHost {
 public:
  explicit WindowsBrowserBridge(const WindowOptions& options)
      : website_host_(options.website_host), repo_folder_(options.repo_folder), repo_file_(options.repo_file) {}

  void choose_directory(std::unique_ptr<BridgeReply> reply, std::string start) override {
    answer_pick(*reply, pick_folder(start));
  }

  void open_external_url(std::unique_ptr<BridgeReply> reply, std::string url, bool download_page) override {
    std::string address;
    try {
      address = download_page ? check_download_url(url, website_host_) : check_authorize_url(url, website_host_);
    } catch (const BridgeError& e) {
      reply->reject(e.what());
      return;
    }
    if (!shell_open(address).empty()) {
      reply->reject(download_page ? "系统浏览器未能打开下载页面" : "系统浏览器未能打开授权页面");
      return;
    }
    reply->resolve_true();
  }

  void open_repo_folder(std::unique_ptr<BridgeReply> reply, std::string target, bool terminal) override {
    std::string error;
    try {
      const std::string folder = repo_folder_(target);
      if (terminal) {
        error = open_terminal_in(folder);
      } else {
        const std::string failure = shell_open(folder);
        if (!failure.empty()) error = "文件管理器未能打开：" + failure;
      }
    } catch (const std::exception& e) {
      error = e.what();
    }
    finish(std::move(reply), error, target);
  }

  void open_repo_file(std::unique_ptr<BridgeReply> reply, std::string target, std::string path) override {
    std::string error;
    try {
      const std::string file = repo_file_(target, path);
      const std::string failure = shell_open(file);
      if (!failure.empty()) error = "没有可以打开这个文件的程序：" + failure;
    } catch (const std::exception& e) {
      error = e.what();
    }
    finish(std::move(reply), error, target + " " + path);
  }

 private:
  static void finish(std::unique_ptr<BridgeReply> reply, const std::string& error, const std::string& subject) {
    if (error.empty()) {
      reply->resolve_true();
      return;
    }
    DESKTOP_LOG.warning(error + "：" + subject);
    reply->reject(error);
  }

  std::string website_host_;
  RepoFolderCheck repo_folder_;
  RepoFileCheck repo_file_;
};

// No Edge or Chrome: the page in whatever browser the user chose as default, which the program
// can't follow to its end; the service runs until the program is asked to stop.
void run_in_default_browser(const WindowOptions& options) {
  ::MessageBoxW(nullptr,
                L"未找到 Microsoft Edge 或 Google Chrome，Tessary 将在默认浏览器中打开。\n"
                L"关闭浏览器页面不会退出 Tessary。",
                L"Tessary", MB_OK | MB_ICONINFORMATION);
  const std::string failure = shell_open(options.entry_url);
  if (!failure.empty()) throw std::runtime_error("默认浏览器未能打开：" + failure);
  DESKTOP_LOG.info("已在默认浏览器中打开");
  if (options.stop_request != nullptr) options.stop_request->wait();
}

}  // namespace

std::unique_ptr<BridgeHost> make_browser_bridge_host(const WindowOptions& options) {
  return std::make_unique<WindowsBrowserBridge>(options);
}

void run_browser_window(const WindowOptions& options, const std::string& profile_directory) {
  std::optional<std::wstring> program = find_browser(EDGE);
  if (!program) program = find_browser(CHROME);
  if (!program) {
    run_in_default_browser(options);
    return;
  }
  const OwnedBrowser browser = start_in_job(*program, app_mode_arguments(options, profile_directory));
  DESKTOP_LOG.info("浏览器窗口已打开：" + from_wide(*program));

  bool ended_by_itself = false;
  while (true) {
    const DWORD waited = ::WaitForSingleObject(browser.process.get(), STOP_POLL_MS);
    if (waited == WAIT_OBJECT_0) {
      ended_by_itself = true;
      break;
    }
    if (waited == WAIT_FAILED) {
      ::TerminateJobObject(browser.job.get(), 1);
      throw std::runtime_error("无法等待浏览器进程：" + system_message(::GetLastError()));
    }
    if (options.stop_request != nullptr && options.stop_request->requested()) break;
  }
  if (!ended_by_itself) {
    close_windows_of(browser.id);
    ::WaitForSingleObject(browser.process.get(), BROWSER_STOP_GRACE_MS);
  }
  DWORD code = 0;
  const bool known = ::GetExitCodeProcess(browser.process.get(), &code) != 0;
  // Whatever of the browser is still running ends with its job.
  ::TerminateJobObject(browser.job.get(), 0);
  if (!ended_by_itself || (known && code == 0)) {
    DESKTOP_LOG.info("浏览器窗口已关闭");
    return;
  }
  throw std::runtime_error("浏览器异常退出（状态 " + std::to_string(code) + "）");
}
