// Entry point: prepares the environment, builds the service, serves it on 127.0.0.1 and shows it
// in the window (or, with --headless, serves until SIGINT/SIGTERM).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "repo/repo_folder.h"
#include "app/service.h"
#include "app_version/update_check.h"
#include "base/log.h"
#include "base/process.h"
#include "base/text.h"
#include "base/utf8_path.h"
#include "desktop/browser_bridge_routes.h"
#include "desktop/browser_window.h"
#include "desktop/command_line_args.h"
#include "desktop/console_output.h"
#include "desktop/desktop_log.h"
#include "desktop/desktop_window.h"
#include "desktop/environment.h"
#include "desktop/local_server.h"
#include "desktop/stop_signal.h"

namespace {

// Which window shows the page: the native one, or the system's browser in app mode.
enum class WindowKind { native, browser };

struct CommandLine {
  bool headless = false;
  bool window_given = false;
  WindowKind window = WindowKind::native;
  bool version = false;
  bool help = false;
  int port = 0;
};

const char* USAGE =
    "用法：tessary [--window=browser | --headless [--port N]] [--version] [--help]\n"
    "\n"
    "  （无参数）       打开 Tessary 桌面窗口\n"
    "  --window=browser 用系统的 Chromium 浏览器（Windows 上为 Edge 或 Chrome）以应用模式\n"
    "                   显示 Tessary，关闭该窗口即退出\n"
    "  --headless       不打开窗口，只在 127.0.0.1 上提供本地服务；第一行输出带本次访问密钥的\n"
    "                   服务地址（在浏览器中打开一次即可），\n"
    "                   收到 SIGINT 或 SIGTERM 后停止\n"
    "  --port N         与 --headless 一起使用：监听的端口（默认 0，由系统分配）\n"
    "  --version        显示版本号\n"
    "  --help           显示本帮助\n";

std::optional<CommandLine> parse_command_line(const std::vector<std::string>& args, std::string* error) {
  CommandLine line;
  bool port_given = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--headless") {
      line.headless = true;
    } else if (arg.starts_with("--window=")) {
      const std::string kind = arg.substr(9);
      if (kind == "browser") {
        line.window = WindowKind::browser;
      } else {
        *error = "无法识别的窗口类型：" + kind;
        return std::nullopt;
      }
      line.window_given = true;
    } else if (arg == "--version") {
      line.version = true;
    } else if (arg == "--help" || arg == "-h") {
      line.help = true;
    } else if (arg == "--port" || arg.starts_with("--port=")) {
      std::string value;
      if (arg == "--port") {
        if (i + 1 >= args.size()) {
          *error = "--port 需要一个端口号";
          return std::nullopt;
        }
        value = args[++i];
      } else {
        value = arg.substr(7);
      }
      char* end = nullptr;
      const long port = std::strtol(value.c_str(), &end, 10);
      if (value.empty() || *end != '\0' || port < 0 || port > 65535) {
        *error = "端口号无效：" + value;
        return std::nullopt;
      }
      line.port = static_cast<int>(port);
      port_given = true;
    } else {
      *error = "无法识别的参数：" + arg;
      return std::nullopt;
    }
  }
  if (port_given && !line.headless) {
    *error = "--port 只能与 --headless 一起使用";
    return std::nullopt;
  }
  if (line.window_given && line.headless) {
    *error = "--window 不能与 --headless 一起使用";
    return std::nullopt;
  }
  return line;
}

// The one line printed when start-up stops. The cause may quote a broken file's bytes; the line
// stays UTF-8.
void print_start_failure(const std::string& cause) {
  console_output::write_error("Tessary 启动失败：" + text::make_valid_utf8(cause) + "\n");
}

// Stops serving, then every git still running for a request: each runs in a session of its own,
// so nothing else would end it, and a fetch against a slow remote would run on long after the
// program. Git gets a moment to remove its locks; the server's stop and this together stay within
// the 3 s a stop may take.
constexpr std::chrono::milliseconds CHILDREN_STOP_GRACE{1000};

void stop_service(LocalServer& server) {
  server.stop();
  process::stop_all(CHILDREN_STOP_GRACE);
}

// The program's end: the server (which waits for its connection threads) and then the service
// are gone before the log closes, so nothing is left running while main returns.
int finish(int status, std::unique_ptr<LocalServer> server, std::unique_ptr<Service> service) {
  server.reset();
  service.reset();
  std::fflush(stdout);
  std::fflush(stderr);
  logging::close_log_file();
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  console_output::prepare();
  std::string error;
  const std::optional<CommandLine> line = parse_command_line(command_line_args::utf8_arguments(argc, argv), &error);
  if (!line) {
    console_output::write_error("tessary：" + text::make_valid_utf8(error) + "\n" + USAGE);
    return 2;
  }
  if (line->help) {
    console_output::write_out(USAGE);
    return 0;
  }
  if (line->version) {
    console_output::write_out(std::string("Tessary ") + TESSARY_VERSION + "\n");
    return 0;
  }

  // From here on SIGINT and SIGTERM only ask for a stop, whichever thread they reach (libraries
  // start threads of their own before main, with the signals unblocked); the request waits on a
  // pipe until the server is up and is then carried out in order.
  try {
    stop_signal::install();
  } catch (const std::exception& e) {
    print_start_failure(e.what());
    return 1;
  }

  std::string search_path;
  try {
    search_path = configure_desktop_environment();
  } catch (const std::exception& e) {
    print_start_failure(e.what());
    return 1;
  }

  std::unique_ptr<Service> service;
  try {
    ServiceOptions options = gather_service_options(search_path);
    options.remote_release_url = remote_release_url(TESSARY_WEBSITE_HOST);
    service = std::make_unique<Service>(std::move(options));
  } catch (const std::exception& e) {
    DESKTOP_LOG.error(std::string("服务构建失败：") + e.what(), logging::current_exception_trace());
    print_start_failure(e.what());
    return finish(1, nullptr, std::move(service));
  }

  // What the window is given; its addresses follow once the server is bound.
  WindowOptions options;
  options.title = APP_NAME;
  options.resource_directory = service->resource_directory();
  options.website_host = TESSARY_WEBSITE_HOST;
  options.stop_request = &stop_signal::request();
  options.repo_folder = [&service](const std::string& target) {
    return checked_repo_folder(service->workspace(), target);
  };
  options.repo_file = [&service](const std::string& target, const std::string& path) {
    return checked_repo_file(service->workspace(), target, path);
  };

  // A browser window reaches the bridge through the service: its routes go in front of the
  // service's, and both (with the host that answers them) outlive the server.
  const bool browser_window =
      line->window == WindowKind::browser || (!line->window_given && browser_window_is_default());
  std::unique_ptr<BridgeHost> bridge_host;
  RouteTable browser_routes;
  if (browser_window) {
    bridge_host = make_browser_bridge_host(options);
    browser_routes = with_browser_bridge(service->routes(), *bridge_host, window_test_operations_requested());
  }

  std::unique_ptr<LocalServer> server;
  try {
    server = std::make_unique<LocalServer>(browser_window ? browser_routes : service->routes(),
                                           line->headless ? line->port : 0);
  } catch (const std::exception& e) {
    print_start_failure(std::string("本地服务无法启动：") + e.what());
    return finish(1, nullptr, std::move(service));
  }

  if (line->headless) {
    // The one place the secret is shown: the first line is the address that opens the page.
    console_output::write_out(server->entry_url() + "\n");
    server->start();
    stop_signal::wait();
    stop_service(*server);
    return finish(0, std::move(server), std::move(service));
  }

  server->start();
  int status = 0;
  try {
    options.url = "http://127.0.0.1:" + std::to_string(server->port());
    options.entry_url = server->entry_url();
    console_output::release_own_console();
    if (browser_window) {
      run_browser_window(options, paths::to_utf8(paths::from_utf8(get_app_data_directory()) / BROWSER_PROFILE_FOLDER));
    } else {
      run_desktop_window(options);
    }
  } catch (const std::exception& e) {
    DESKTOP_LOG.error("桌面应用启动失败", logging::current_exception_trace());
    print_start_failure(std::string("桌面窗口无法打开：") + e.what());
    status = 1;
  } catch (...) {
    DESKTOP_LOG.error("桌面应用启动失败", logging::current_exception_trace());
    console_output::write_error("Tessary 启动失败：桌面窗口无法打开\n");
    status = 1;
  }
  stop_service(*server);
  return finish(status, std::move(server), std::move(service));
}
