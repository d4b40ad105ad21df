// The system's dialog for choosing one folder, for the browser window's bridge (the native window
// has GTK's own). Linux: zenity's folder dialog when zenity is installed (folder_picker_linux.cc);
// Windows: IFileOpenDialog (folder_picker_windows.cc). It waits until the user has closed it.
#pragma once

#include <string>

struct FolderPick {
  enum class Outcome { chosen, cancelled, failed };
  Outcome outcome = Outcome::failed;
  std::string path;     // chosen: the folder, UTF-8
  std::string failure;  // failed: why, for the user
  bool unavailable = false;  // failed because the system has no such dialog (nothing to log)
};

// Opens the dialog at `start` when that is a folder.
FolderPick pick_folder(const std::string& start);
