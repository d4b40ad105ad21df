// The Recycle Bin, through the shell's file operation: a deletion that may be undone sends the file
// to the bin of its drive, where Explorer can put it back. The shell deletes a file for good when
// its drive keeps no bin or the file is too large for it, and without asking once told not to ask:
// the progress sink sees that coming for each item and stops it, so such a file stays where it is
// and the caller asks the user instead. SHFileOperationW is no way round a shell without this
// operation (wine 8): told not to ask, wine's deletes the file for good when its bin can't take it.
#include "base/trash.h"

#include <windows.h>
#include <shobjidl.h>
#include <shlobj.h>

#include <cerrno>
#include <system_error>
#include <thread>

#include "base/windows_text.h"

namespace trash {

namespace {

// Explorer's own name for the Recycle Bin; the bin of each drive is reached through it.
constexpr const char* RECYCLE_BIN = "shell:RecycleBinFolder";

template <typename T>
struct Released {
  T* pointer = nullptr;
  ~Released() {
    if (pointer) pointer->Release();
  }
  T** out() { return &pointer; }
  T* operator->() const { return pointer; }
};

// Watches the one deletion: refuses it when it would not go to the bin, and notes what the bin
// holds afterwards. Lives on the stack of the operation, which ends before it does.
class DeletionWatch final : public IFileOperationProgressSink {
 public:
  bool refused_for_good = false;  // the shell would have deleted the file for good
  HRESULT deletion = S_OK;        // the shell's result for the file
  std::filesystem::path in_bin;   // the file's place in the bin, when the shell names it

  IFACEMETHODIMP QueryInterface(REFIID iid, void** out) override {
    if (iid == IID_IUnknown || iid == IID_IFileOperationProgressSink) {
      *out = static_cast<IFileOperationProgressSink*>(this);
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  // Owned by the stack frame that performs the operation: the counts are not needed.
  IFACEMETHODIMP_(ULONG) AddRef() override { return 2; }
  IFACEMETHODIMP_(ULONG) Release() override { return 1; }

  IFACEMETHODIMP PreDeleteItem(DWORD flags, IShellItem*) override {
    if (flags & TSF_DELETE_RECYCLE_IF_POSSIBLE) return S_OK;
    refused_for_good = true;
    return E_ABORT;
  }
  IFACEMETHODIMP PostDeleteItem(DWORD, IShellItem*, HRESULT result, IShellItem* created) override {
    deletion = result;
    wchar_t* name = nullptr;
    if (created && SUCCEEDED(created->GetDisplayName(SIGDN_FILESYSPATH, &name))) {
      in_bin = std::filesystem::path(name);
      ::CoTaskMemFree(name);
    }
    return S_OK;
  }

  IFACEMETHODIMP StartOperations() override { return S_OK; }
  IFACEMETHODIMP FinishOperations(HRESULT) override { return S_OK; }
  IFACEMETHODIMP PreRenameItem(DWORD, IShellItem*, LPCWSTR) override { return S_OK; }
  IFACEMETHODIMP PostRenameItem(DWORD, IShellItem*, LPCWSTR, HRESULT, IShellItem*) override { return S_OK; }
  IFACEMETHODIMP PreMoveItem(DWORD, IShellItem*, IShellItem*, LPCWSTR) override { return S_OK; }
  IFACEMETHODIMP PostMoveItem(DWORD, IShellItem*, IShellItem*, LPCWSTR, HRESULT, IShellItem*) override { return S_OK; }
  IFACEMETHODIMP PreCopyItem(DWORD, IShellItem*, IShellItem*, LPCWSTR) override { return S_OK; }
  IFACEMETHODIMP PostCopyItem(DWORD, IShellItem*, IShellItem*, LPCWSTR, HRESULT, IShellItem*) override { return S_OK; }
  IFACEMETHODIMP PreNewItem(DWORD, IShellItem*, LPCWSTR) override { return S_OK; }
  IFACEMETHODIMP PostNewItem(DWORD, IShellItem*, LPCWSTR, LPCWSTR, DWORD, HRESULT, IShellItem*) override {
    return S_OK;
  }
  IFACEMETHODIMP UpdateProgress(UINT, UINT) override { return S_OK; }
  IFACEMETHODIMP ResetTimer() override { return S_OK; }
  IFACEMETHODIMP PauseTimer() override { return S_OK; }
  IFACEMETHODIMP ResumeTimer() override { return S_OK; }
};

TrashOutcome not_moved(TrashOutcome::Status status, int error_number) {
  TrashOutcome outcome;
  outcome.status = status;
  outcome.error_number = error_number;
  return outcome;
}

int errno_of_result(HRESULT result) {
  if (HRESULT_FACILITY(result) == FACILITY_WIN32) return windows_text::errno_of(HRESULT_CODE(result));
  if (result == E_OUTOFMEMORY) return ENOMEM;
  return EIO;
}

// The C++ library reports either an errno value or a Windows error number.
int errno_of_error_code(const std::error_code& error) {
  return error.category() == std::generic_category()
             ? error.value()
             : windows_text::errno_of(static_cast<unsigned long>(error.value()));
}

// A shell without the operation (E_NOTIMPL, as wine 8 answers) has no bin this program can reach:
// the file stays.
TrashOutcome unavailable_or_failed(HRESULT result) {
  if (result == E_NOTIMPL || result == REGDB_E_CLASSNOTREG) return not_moved(TrashOutcome::Status::no_trash, ENOSYS);
  return not_moved(TrashOutcome::Status::failed, errno_of_result(result));
}

// Runs in a single-threaded apartment, the only kind the shell's file operation works in.
TrashOutcome recycle(const std::filesystem::path& file) {
  // Outlives the operation, which may still hold it until it is released.
  DeletionWatch watch;
  Released<IFileOperation> operation;
  HRESULT result = ::CoCreateInstance(CLSID_FileOperation, nullptr, CLSCTX_ALL, IID_PPV_ARGS(operation.out()));
  if (FAILED(result)) return unavailable_or_failed(result);
  // No window, no question, no error box: the caller words the outcome. Only the file itself: a
  // page's "<name>_files" folder would otherwise go with it.
  result = operation->SetOperationFlags(FOF_ALLOWUNDO | FOF_NOCONFIRMATION | FOF_NOERRORUI | FOF_SILENT |
                                        FOF_NO_CONNECTED_ELEMENTS);
  if (FAILED(result)) return unavailable_or_failed(result);
  Released<IShellItem> item;
  result = ::SHCreateItemFromParsingName(file.c_str(), nullptr, IID_PPV_ARGS(item.out()));
  if (FAILED(result)) return not_moved(TrashOutcome::Status::failed, errno_of_result(result));
  result = operation->DeleteItem(item.pointer, &watch);
  if (FAILED(result)) return unavailable_or_failed(result);
  result = operation->PerformOperations();
  if (watch.refused_for_good) return not_moved(TrashOutcome::Status::no_trash, 0);
  if (FAILED(result)) return unavailable_or_failed(result);
  if (FAILED(watch.deletion)) return not_moved(TrashOutcome::Status::failed, errno_of_result(watch.deletion));
  BOOL aborted = FALSE;
  if (SUCCEEDED(operation->GetAnyOperationsAborted(&aborted)) && aborted) {
    return not_moved(TrashOutcome::Status::failed, ECANCELED);
  }
  // "Moved" promises the caller the file is no longer where it was.
  if (::GetFileAttributesW(file.c_str()) != INVALID_FILE_ATTRIBUTES) {
    return not_moved(TrashOutcome::Status::failed, EEXIST);
  }
  TrashOutcome outcome;
  outcome.status = TrashOutcome::Status::moved;
  outcome.trashed_file = watch.in_bin;
  return outcome;
}

}  // namespace

std::string home_trash_folder(const std::string&, const std::string&) { return RECYCLE_BIN; }

TrashOutcome move_to_trash(const std::filesystem::path& trash_folder, const std::filesystem::path& file,
                           std::chrono::system_clock::time_point) {
  if (trash_folder.empty()) return not_moved(TrashOutcome::Status::no_trash, 0);
  std::error_code error;
  const std::filesystem::path absolute = std::filesystem::absolute(file, error);
  if (error) return not_moved(TrashOutcome::Status::failed, errno_of_error_code(error));
  if (::GetFileAttributesW(absolute.c_str()) == INVALID_FILE_ATTRIBUTES) {
    return not_moved(TrashOutcome::Status::failed, windows_text::errno_of(::GetLastError()));
  }
  // A thread of its own gives the operation its apartment whatever the calling thread's COM state
  // is, and leaves that state as it was.
  TrashOutcome outcome;
  try {
    std::thread([&] {
      const HRESULT initialised = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
      if (FAILED(initialised)) {
        outcome = not_moved(TrashOutcome::Status::failed, errno_of_result(initialised));
        return;
      }
      outcome = recycle(absolute);
      ::CoUninitialize();
    }).join();
  } catch (const std::system_error& e) {
    // No thread to be had: the file stays where it was.
    return not_moved(TrashOutcome::Status::failed, errno_of_error_code(e.code()));
  }
  return outcome;
}

}  // namespace trash
