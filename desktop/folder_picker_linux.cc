#include <chrono>

#include "base/process.h"
#include "base/system_environment.h"
#include "desktop/folder_picker.h"

namespace {

// zenity's answers: 0 a folder was chosen, 1 the dialog was cancelled or closed.
constexpr int ZENITY_CHOSEN = 0;
constexpr int ZENITY_CANCELLED = 1;

}  // namespace

FolderPick pick_folder(const std::string& start) {
  FolderPick pick;
  const std::string zenity = process::find_on_path("zenity", system_environment::variable("PATH").value_or(""));
  if (zenity.empty()) {
    pick.failure = "没有可用的文件夹选择窗口（未安装 zenity），请在设置中直接填写文件夹路径";
    pick.unavailable = true;
    return pick;
  }
  std::vector<std::string> args = {"--file-selection", "--directory", "--title=选择文件夹"};
  // zenity opens inside the folder named with a trailing slash.
  if (!start.empty()) args.push_back("--filename=" + (start.ends_with('/') ? start : start + "/"));
  process::Options options;
  // The user may take their time; the program's stop ends the dialog (process::stop_all).
  options.timeout = std::chrono::hours(24);
  const process::Result result = process::run(zenity, args, options);
  if (result.started && result.exit_code == ZENITY_CHOSEN) {
    std::string path = result.out;
    while (!path.empty() && (path.back() == '\n' || path.back() == '\r')) path.pop_back();
    if (!path.empty()) {
      pick.outcome = FolderPick::Outcome::chosen;
      pick.path = path;
      return pick;
    }
  }
  if (result.started && result.exit_code == ZENITY_CANCELLED) {
    pick.outcome = FolderPick::Outcome::cancelled;
    return pick;
  }
  pick.failure = result.started ? "文件夹选择窗口异常退出（状态 " + std::to_string(result.exit_code) + "）：" + result.err
                                : "文件夹选择窗口无法打开：" + result.failure;
  return pick;
}
