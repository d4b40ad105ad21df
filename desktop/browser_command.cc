#include "desktop/browser_window.h"

#include "base/log.h"
#include "desktop/desktop_log.h"
#include "desktop/folder_picker.h"

std::vector<std::string> app_mode_arguments(const WindowOptions& options, const std::string& profile_directory) {
  return {
      "--app=" + options.entry_url,
      "--user-data-dir=" + profile_directory,
      // The first size; the browser keeps the size the user gives the window from then on. It has
      // no minimum size to be told.
      "--window-size=" + std::to_string(options.width) + "," + std::to_string(options.height),
      "--no-first-run",
      "--no-default-browser-check",
      // No sign-in, sync, translation offers or component downloads: the window shows one local
      // page, and the profile is ours alone.
      "--disable-sync",
      "--disable-component-update",
      "--disable-default-apps",
      "--disable-features=Translate,MediaRouter",
      // Saved passwords would ask for the desktop's keyring at start; the page keeps none.
      "--password-store=basic",
  };
}

void answer_pick(BridgeReply& reply, const FolderPick& pick) {
  switch (pick.outcome) {
    case FolderPick::Outcome::chosen:
      reply.resolve_string(pick.path);
      return;
    case FolderPick::Outcome::cancelled:
      reply.resolve_null();
      return;
    case FolderPick::Outcome::failed:
      if (!pick.unavailable) DESKTOP_LOG.error("打开文件夹选择窗口失败", "Traceback: folder picker: " + pick.failure);
      reply.reject(pick.failure);
      return;
  }
}
