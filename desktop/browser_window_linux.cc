// The browser window on Linux: Debian's Chromium (or Chrome) in app mode, a child in a session and
// process group of its own, watched through a process descriptor beside the stop request. The
// page's operations: the folder picker is zenity's folder dialog when zenity is installed (GTK's
// own dialog would need the window library this mode goes without); addresses, folders and files
// open with xdg-open, terminals as in the native window.
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <thread>

#include "base/log.h"
#include "base/process.h"
#include "base/system_environment.h"
#include "desktop/browser_window.h"
#include "desktop/desktop_log.h"
#include "desktop/external_url.h"
#include "desktop/folder_picker.h"
#include "desktop/terminal_linux.h"

namespace {

// Tried in order on the search path.
constexpr const char* BROWSERS[] = {"chromium", "chromium-browser", "google-chrome"};

// How long the browser has to close its window and save its profile when the program is asked to
// stop, before its whole group is killed.
constexpr int BROWSER_STOP_GRACE_MS = 3000;

std::string search_path() { return system_environment::variable("PATH").value_or(""); }

// Nothing waits on a program that outlives the call (a browser xdg-open hands the address to, a
// file manager): a thread of its own reaps it whenever it ends.
void reap_later(int pid) {
  std::thread([pid] {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
}

// xdg-open with one argument, left running. Returns "" or why it could not start.
std::string open_with_desktop(const std::string& target) {
  const std::string program = process::find_on_path("xdg-open", search_path());
  if (program.empty()) return "未找到 xdg-open";
  const process::Started started = process::start_detached(program, {target}, "");
  if (started.error != 0) return std::strerror(started.error);
  reap_later(started.pid);
  return "";
}

class LinuxBrowserBridge final : public BridgeHost {
 public:
  explicit LinuxBrowserBridge(const WindowOptions& options)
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
    if (!open_with_desktop(address).empty()) {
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
        int pid = -1;
        error = start_terminal_in(folder, pid);
        if (error.empty()) reap_later(pid);
      } else {
        const std::string failure = open_with_desktop(folder);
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
      const std::string failure = open_with_desktop(file);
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

// Waits until `pid` has ended or the stop request is made; true when it ended. The process is
// left unreaped, so its id (and its group's) stays ours until waitpid.
bool wait_for_end_or_stop(int pid, int stop_fd) {
  const int process_fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (process_fd < 0) throw std::runtime_error(std::string("无法监视浏览器进程：") + std::strerror(errno));
  pollfd watched[2] = {{process_fd, POLLIN, 0}, {stop_fd, POLLIN, 0}};
  const nfds_t count = stop_fd >= 0 ? 2 : 1;
  while (true) {
    const int ready = ::poll(watched, count, -1);
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) {
      const int error = errno;
      ::close(process_fd);
      throw std::runtime_error(std::string("无法监视浏览器进程：") + std::strerror(error));
    }
    break;
  }
  const bool ended = (watched[0].revents & POLLIN) != 0;
  if (!ended) {
    // Asked to stop: the browser closes its window on SIGTERM; what is left of its group after the
    // grace is killed.
    ::kill(-pid, SIGTERM);
    pollfd process_only{process_fd, POLLIN, 0};
    while (::poll(&process_only, 1, BROWSER_STOP_GRACE_MS) < 0 && errno == EINTR) {
    }
  }
  ::close(process_fd);
  return ended;
}

}  // namespace

std::unique_ptr<BridgeHost> make_browser_bridge_host(const WindowOptions& options) {
  return std::make_unique<LinuxBrowserBridge>(options);
}

void run_browser_window(const WindowOptions& options, const std::string& profile_directory) {
  std::string browser;
  for (const char* name : BROWSERS) {
    browser = process::find_on_path(name, search_path());
    if (!browser.empty()) break;
  }
  if (browser.empty()) throw std::runtime_error("找不到 Chromium 浏览器（chromium、chromium-browser 或 google-chrome），请安装 chromium");

  std::vector<std::string> arguments = app_mode_arguments(options, profile_directory);
  // Chromium refuses to start as root with its sandbox on; a root session has nothing left for the
  // sandbox to keep from the page's renderer anyway.
  if (::geteuid() == 0) arguments.push_back("--no-sandbox");
  const process::Started started = process::start_detached(browser, arguments, "");
  if (started.error != 0) throw std::runtime_error("浏览器无法启动：" + browser + "：" + std::strerror(started.error));
  DESKTOP_LOG.info("浏览器窗口已打开：" + browser);

  const int stop_fd = options.stop_request != nullptr ? static_cast<int>(options.stop_request->watched()) : -1;
  bool ended_by_itself = false;
  try {
    ended_by_itself = wait_for_end_or_stop(started.pid, stop_fd);
  } catch (...) {
    ::kill(-started.pid, SIGKILL);
    ::waitpid(started.pid, nullptr, 0);
    throw;
  }
  // The leader is still unreaped, so the group's id can't have been reused: end any process of
  // the browser's still running, then reap the leader.
  ::kill(-started.pid, SIGKILL);
  int status = 0;
  while (::waitpid(started.pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (!ended_by_itself) {
    DESKTOP_LOG.info("浏览器窗口已关闭");
    return;
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) {
    DESKTOP_LOG.info("浏览器窗口已关闭");
    return;
  }
  const std::string how = WIFSIGNALED(status) ? "信号 " + std::to_string(WTERMSIG(status))
                                              : "状态 " + std::to_string(WEXITSTATUS(status));
  throw std::runtime_error("浏览器异常退出（" + how + "）");
}
