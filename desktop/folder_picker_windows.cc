#include <windows.h>
// After windows.h:
#include <shobjidl.h>

#include <optional>

#include "base/windows_text.h"
#include "desktop/folder_picker.h"
#include "desktop/windows_com.h"

using windows_text::from_wide;
using windows_text::to_wide;

namespace {

// The folder the user chose, or nothing when they cancelled; sets `failure` when the dialog
// failed.
std::optional<std::string> chosen_folder(const std::string& start, std::string& failure) {
  ComPtr<IFileOpenDialog> dialog;
  HRESULT result = ::CoCreateInstance(CLSID_FileOpenDialog, nullptr, CLSCTX_INPROC_SERVER, IID_IFileOpenDialog,
                                      reinterpret_cast<void**>(dialog.out()));
  if (FAILED(result)) {
    failure = system_message(static_cast<DWORD>(result));
    return std::nullopt;
  }
  FILEOPENDIALOGOPTIONS options = 0;
  dialog->GetOptions(&options);
  dialog->SetOptions(options | FOS_PICKFOLDERS | FOS_FORCEFILESYSTEM | FOS_PATHMUSTEXIST);
  dialog->SetTitle(L"选择文件夹");
  // At the folder the page names (the scan root) when there is one.
  if (!start.empty()) {
    ComPtr<IShellItem> folder;
    const std::wstring wide = to_wide(start);
    if (SUCCEEDED(::SHCreateItemFromParsingName(wide.c_str(), nullptr, IID_IShellItem,
                                                reinterpret_cast<void**>(folder.out())))) {
      dialog->SetFolder(folder.get());
    }
  }
  result = dialog->Show(nullptr);
  if (result == HRESULT_FROM_WIN32(ERROR_CANCELLED)) return std::nullopt;
  if (FAILED(result)) {
    failure = system_message(static_cast<DWORD>(result));
    return std::nullopt;
  }
  ComPtr<IShellItem> chosen;
  result = dialog->GetResult(chosen.out());
  wchar_t* path = nullptr;
  if (SUCCEEDED(result)) result = chosen->GetDisplayName(SIGDN_FILESYSPATH, &path);
  if (FAILED(result) || path == nullptr) {
    failure = "所选文件夹不在本机上：" + system_message(static_cast<DWORD>(result));
    return std::nullopt;
  }
  std::string utf8 = from_wide(path);
  ::CoTaskMemFree(path);
  return utf8;
}


}  // namespace

FolderPick pick_folder(const std::string& start) {
  FolderPick pick;
  // Each request runs on a thread of its own, which gets an apartment of its own for the dialog.
  const ComApartment com;
  if (FAILED(com.result())) {
    pick.failure = "无法初始化文件夹选择窗口：" + system_message(static_cast<DWORD>(com.result()));
    return pick;
  }
  std::string failure;
  const std::optional<std::string> chosen = chosen_folder(start, failure);
  if (!failure.empty()) {
    pick.failure = failure;
  } else if (chosen) {
    pick.outcome = FolderPick::Outcome::chosen;
    pick.path = *chosen;
  } else {
    pick.outcome = FolderPick::Outcome::cancelled;
  }
  return pick;
}
