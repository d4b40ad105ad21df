/*
 * Works out where the program keeps its data, finds its resources and looks for other programs,
 * from the operating system, the environment variables and the executable's place. At start-up
 * configure_desktop_environment creates the data directory, publishes it in TESSARY_DATA_DIR and
 * replaces PATH. gather_service_options then reads that variable back through get_data_directory
 * and uses the returned search path to find git, so it has to run second. Conditions that prevent
 * a start are thrown as StartupError.
 */
#include "desktop/environment.h"

#include <algorithm>
#include <filesystem>

#include "account/account_client.h"
#include "base/log.h"
#include "app/settings.h"
#include "base/paths.h"
#include "base/process.h"
#include "base/system_environment.h"
#include "base/text.h"
#include "base/trash.h"
#include "base/utf8_path.h"

namespace {

// An installed program lives in <prefix>/bin with its resources in <prefix>/share/tessary.
std::filesystem::path package_resource_folder() {
  // For a program in /usr/bin this gives /usr/share/tessary; the folder need not exist, so callers
  // test it with holds_resources.
  return executable_folder().parent_path() / "share" / "tessary";
}

}  // namespace

std::filesystem::path executable_folder() {
  const std::filesystem::path self = system_environment::program_file();
  return self.empty() ? std::filesystem::current_path() : self.parent_path();
}

std::string home_directory() { return paths::to_utf8(system_environment::home_folder()); }

// Only builds text: no folder is created or checked here, and `env` is asked only in the Windows
// case.
std::string get_app_data_directory(os::Kind system, const EnvLookup& env, const std::string& home) {
  switch (system) {
    case os::Kind::MacOS:
      return home + "/Library/Application Support/" + APP_NAME;
    case os::Kind::Windows: {
      const std::optional<std::string> appdata = env("APPDATA");
      // An empty APPDATA counts as unset; otherwise the result would be "\Tessary", at the root of
      // the current drive.
      if (appdata && !appdata->empty()) return *appdata + "\\" + APP_NAME;
      return home + "\\AppData\\Roaming\\" + APP_NAME;
    }
    case os::Kind::Other: {
      // "Tessary" becomes ".tessary"; a name with spaces would get hyphens in their place.
      std::string folder = "." + text::ascii_lower(APP_NAME);
      std::replace(folder.begin(), folder.end(), ' ', '-');
      return home + "/" + folder;
    }
  }
  // Reached only for a value that none of the cases handles.
  return home;
}

std::string get_app_data_directory() {
  return get_app_data_directory(os::current(), system_environment::variable, home_directory());
}

// The order is the search priority, since a lookup takes the first match: on Windows Git comes
// before Python, and newer Python folders before older ones.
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

// For example, "/x:/usr/bin::/x" on Linux adds only "/x" after the six fixed folders: /usr/bin is
// among them already, and the empty entry and the second "/x" are dropped.
std::string build_search_path(os::Kind system, const std::optional<std::string>& inherited_path) {
  const std::string separator(1, list_separator(system));
  std::vector<std::string> entries = fixed_search_folders(system);
  if (inherited_path) {
    for (std::string& entry : text::split(*inherited_path, separator)) entries.push_back(std::move(entry));
  }
  std::vector<std::string> kept;
  for (std::string& entry : entries) {
    // On Unix an empty PATH entry means the current folder, so dropping it keeps lookups
    // independent of where the program was started. Equality is by exact text, so "/bin/" and
    // "/bin" both stay.
    if (entry.empty() || std::find(kept.begin(), kept.end(), entry) != kept.end()) continue;
    kept.push_back(std::move(entry));
  }
  return text::join(kept, separator);
}

// The directory comes first because the log file is opened inside it. Calling this again leaves
// PATH as it was, because the fixed folders it already holds are dropped as duplicates.
std::string configure_desktop_environment() {
  const std::string data_directory = get_app_data_directory();
  std::error_code ec;
  if (!paths::make_private_directory(paths::from_utf8(data_directory), ec)) {
    throw StartupError("无法创建数据目录 " + data_directory + "：" +
                       (ec == std::errc::not_a_directory ? std::string("不是文件夹") : ec.message()));
  }
  // Set only once the directory exists, so a failure above leaves the environment untouched.
  system_environment::set_variable("TESSARY_DATA_DIR", data_directory);
  const std::string search_path = build_search_path(os::current(), system_environment::variable("PATH"));
  system_environment::set_variable("PATH", search_path);
  std::string error;
  if (!logging::open_log_file(paths::to_utf8(paths::from_utf8(data_directory) / "tessary.log"), &error)) {
    throw StartupError("无法打开日志文件：" + error);
  }
  return search_path;
}

namespace {

// One page stands for the whole folder: static/ and release.json are not looked for.
bool holds_resources(const std::filesystem::path& folder) {
  return paths::is_regular_file(folder / "templates" / "index.html");
}

}  // namespace

bool running_as_package() { return holds_resources(package_resource_folder()); }

std::string get_resource_directory() {
  // The installed layout wins even when the program's own folder holds resources too.
  if (running_as_package()) return paths::to_utf8(package_resource_folder());
  const std::filesystem::path own = executable_folder();
  if (holds_resources(own)) return paths::to_utf8(own);
  // Without its page the program could only answer errors: better to say where it looked.
  throw StartupError("找不到资源文件夹：" + paths::to_utf8(package_resource_folder().lexically_normal()) +
                     "（程序所在的 " + paths::to_utf8(own) + " 中也没有 templates/index.html）");
}

std::string get_data_directory(const std::string& resource_directory) {
  // An empty value counts as unset. After configure_desktop_environment the variable is set, so
  // the fallback serves only a start that skipped that step.
  if (const std::optional<std::string> value = system_environment::variable("TESSARY_DATA_DIR");
      value && !value->empty()) {
    // "~" is replaced before the path is resolved, because the file system would take it for an
    // ordinary folder name.
    return paths::to_utf8(paths::canonical(paths::from_utf8(paths::expand_user(*value, home_directory()))));
  }
  // Linux has no per-user folder of its own for the package here: the resource directory serves.
  return resource_directory;
}

std::string get_account_api_base(const std::optional<std::string>& variable) {
  // Unlike TESSARY_DATA_DIR, an empty value is passed on and doesn't bring back the default.
  return normalize_api_base(variable ? *variable : std::string(TESSARY_ACCOUNT_API_BASE_DEFAULT));
}

// The resource directory is found first because the data directory may fall back to it; its
// StartupError passes through to the caller. The home directory likewise precedes the trash folder
// and scan root that use it.
ServiceOptions gather_service_options(const std::string& search_path) {
  ServiceOptions options;
  options.resource_directory = get_resource_directory();
  options.data_directory = get_data_directory(options.resource_directory);
  options.home_directory = home_directory();
  // The user's trash lives under the same per-user data folder (XDG_DATA_HOME, else ~/.local/share).
  options.trash_directory =
      trash::home_trash_folder(paths::to_utf8(system_environment::user_data_base()), options.home_directory);
  options.default_scan_root =
      get_default_scan_root(system_environment::variable("TESSARY_ROOT"), paths::from_utf8(options.home_directory));
  // When git isn't found, git_executable keeps the value ServiceOptions gave it.
  if (std::string git = process::find_on_path("git", search_path); !git.empty()) options.git_executable = std::move(git);
  options.account_api_base = get_account_api_base(system_environment::variable("TESSARY_ACCOUNT_API_BASE"));
  options.account_ca_bundle = paths::to_utf8(paths::from_utf8(options.resource_directory) / "certs" / "ca-bundle.pem");
  return options;
}
