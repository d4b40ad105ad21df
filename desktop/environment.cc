#include "desktop/environment.h"

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include "account/account_client.h"
#include "base/log.h"
#include "app/settings.h"
#include "base/paths.h"
#include "base/process.h"
#include "base/text.h"
#include "base/trash.h"

namespace {

std::optional<std::string> process_env(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  return value ? std::optional<std::string>(value) : std::nullopt;
}

// An installed program lives in <prefix>/bin with its resources in <prefix>/share/tessary.
std::filesystem::path package_resource_folder() {
  return executable_folder().parent_path() / "share" / "tessary";
}

}  // namespace

std::filesystem::path executable_folder() {
  std::error_code ec;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::filesystem::current_path() : self.parent_path();
}

std::string home_directory() {
  if (const char* home = std::getenv("HOME"); home && *home) return home;
  if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) return pw->pw_dir;
  return "/";
}

std::string get_app_data_directory(os::Kind system, const EnvLookup& env, const std::string& home) {
  switch (system) {
    case os::Kind::MacOS:
      return home + "/Library/Application Support/" + APP_NAME;
    case os::Kind::Windows: {
      const std::optional<std::string> appdata = env("APPDATA");
      if (appdata && !appdata->empty()) return *appdata + "\\" + APP_NAME;
      return home + "\\AppData\\Roaming\\" + APP_NAME;
    }
    case os::Kind::Other: {
      std::string folder = "." + text::ascii_lower(APP_NAME);
      std::replace(folder.begin(), folder.end(), ' ', '-');
      return home + "/" + folder;
    }
  }
  return home;
}

std::string get_app_data_directory() {
  return get_app_data_directory(os::current(), process_env, home_directory());
}

std::vector<std::string> fixed_search_folders(os::Kind system) {
  if (system == os::Kind::Windows) {
    return {"C:\\Program Files\\Git\\cmd",    "C:\\Program Files\\Git\\mingw64\\bin",
            "C:\\Program Files\\Git\\usr\\bin", "C:\\Program Files\\Python313",
            "C:\\Program Files\\Python312",   "C:\\Program Files\\Python311",
            "C:\\Program Files\\Python310"};
  }
  return {"/opt/homebrew/bin", "/usr/local/bin", "/usr/bin", "/bin", "/usr/sbin", "/sbin"};
}

char list_separator(os::Kind system) { return system == os::Kind::Windows ? ';' : ':'; }

std::string build_search_path(os::Kind system, const std::optional<std::string>& inherited_path) {
  const std::string separator(1, list_separator(system));
  std::vector<std::string> entries = fixed_search_folders(system);
  if (inherited_path) {
    for (std::string& entry : text::split(*inherited_path, separator)) entries.push_back(std::move(entry));
  }
  std::vector<std::string> kept;
  for (std::string& entry : entries) {
    if (entry.empty() || std::find(kept.begin(), kept.end(), entry) != kept.end()) continue;
    kept.push_back(std::move(entry));
  }
  return text::join(kept, separator);
}

std::string configure_desktop_environment() {
  const std::string data_directory = get_app_data_directory();
  std::error_code ec;
  if (!paths::make_private_directory(data_directory, ec)) {
    throw StartupError("无法创建数据目录 " + data_directory + "：" +
                       (ec == std::errc::not_a_directory ? std::string("不是文件夹") : ec.message()));
  }
  ::setenv("TESSARY_DATA_DIR", data_directory.c_str(), 1);
  const std::string search_path = build_search_path(os::current(), process_env("PATH"));
  ::setenv("PATH", search_path.c_str(), 1);
  std::string error;
  if (!logging::open_log_file((std::filesystem::path(data_directory) / "tessary.log").string(), &error)) {
    throw StartupError("无法打开日志文件：" + error);
  }
  return search_path;
}

namespace {

bool holds_resources(const std::filesystem::path& folder) {
  return paths::is_regular_file(folder / "templates" / "index.html");
}

}  // namespace

bool running_as_package() { return holds_resources(package_resource_folder()); }

std::string get_resource_directory() {
  if (running_as_package()) return package_resource_folder().string();
  const std::filesystem::path own = executable_folder();
  if (holds_resources(own)) return own.string();
  // Without its page the program could only answer errors: better to say where it looked.
  throw StartupError("找不到资源文件夹：" + package_resource_folder().lexically_normal().string() + "（程序所在的 " +
                     own.string() + " 中也没有 templates/index.html）");
}

std::string get_data_directory(const std::string& resource_directory) {
  if (const std::optional<std::string> value = process_env("TESSARY_DATA_DIR"); value && !value->empty()) {
    return paths::canonical(paths::expand_user(*value, home_directory())).string();
  }
  // Linux has no per-user folder of its own for the package here: the resource directory serves.
  return resource_directory;
}

std::string get_account_api_base(const std::optional<std::string>& variable) {
  return normalize_api_base(variable ? *variable : std::string(TESSARY_ACCOUNT_API_BASE_DEFAULT));
}

ServiceOptions gather_service_options(const std::string& search_path) {
  ServiceOptions options;
  options.resource_directory = get_resource_directory();
  options.data_directory = get_data_directory(options.resource_directory);
  options.home_directory = home_directory();
  options.trash_directory = trash::home_trash_folder(process_env("XDG_DATA_HOME").value_or(""), options.home_directory);
  options.default_scan_root = get_default_scan_root(process_env("TESSARY_ROOT"), options.home_directory);
  if (std::string git = process::find_on_path("git", search_path); !git.empty()) options.git_executable = std::move(git);
  options.account_api_base = get_account_api_base(process_env("TESSARY_ACCOUNT_API_BASE"));
  options.account_ca_bundle = (std::filesystem::path(options.resource_directory) / "certs" / "ca-bundle.pem").string();
  return options;
}
