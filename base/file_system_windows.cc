/*
 * Carries out the file_system calls with Win32 and reports failures as errno values, as callers
 * know them from POSIX. Paths are opened by open_handle; descriptor_of then gives the handle to a
 * C runtime descriptor owned by unique_fd, and handle_of gets it back for ReadFile, WriteFile and
 * status queries. Handles needed only within one call are held by Handle instead. The thread's
 * last error is overwritten by later system calls, so it is turned into errno, or copied, right
 * after the call that failed.
 */
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cerrno>
#include <limits>

#include "base/file_system.h"
#include "base/windows_text.h"

namespace file_system {
namespace {

// Others may read, write, rename or delete a file while it is open here; with less sharing their
// calls would fail until the handle is closed.
constexpr DWORD SHARE_ALL = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
// 100-nanosecond intervals from 1601-01-01 to 1970-01-01.
constexpr std::int64_t EPOCH_IN_FILE_TIME = 116444736000000000LL;

// A file time one second after the 1970 epoch is EPOCH_IN_FILE_TIME + 10000000, which gives
// 1000000000. Times before 1970 come out negative.
std::int64_t nanoseconds_of(std::int64_t file_time) { return (file_time - EPOCH_IN_FILE_TIME) * 100; }

std::int64_t nanoseconds_of(const FILETIME& time) {
  return nanoseconds_of(static_cast<std::int64_t>((static_cast<std::uint64_t>(time.dwHighDateTime) << 32) |
                                                  time.dwLowDateTime));
}

// Rounds down, also before 1970: -1500000000 ns gives -((1500000000 + 999999999) / 1000000000) =
// -2, where plain division would cut to -1.
std::int64_t seconds_of(const FILETIME& time) {
  const std::int64_t ns = nanoseconds_of(time);
  return ns >= 0 ? ns / 1000000000 : -((-ns + 999999999) / 1000000000);
}

// Every reparse point counts as a link: a symbolic link, a junction, a mount point, a cloud
// placeholder. Whatever it leads to is not this entry.
EntryKind kind_of(DWORD attributes) {
  // Tested first because a link to a folder, or a junction, carries the directory attribute too.
  if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) return EntryKind::symlink;
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) return EntryKind::directory;
  if (attributes & FILE_ATTRIBUTE_DEVICE) return EntryKind::other;
  return EntryKind::regular;
}

// Widened before the shift, as shifting a 32-bit value by 32 is undefined. High 1 and low 5 give
// 4294967301. Also joins the two halves of a file index.
std::uintmax_t size_of(DWORD high, DWORD low) { return (static_cast<std::uintmax_t>(high) << 32) | low; }

// The descriptor still owns the handle: closing it here would leave the descriptor with a dead
// one.
HANDLE handle_of(const unique_fd& fd) { return reinterpret_cast<HANDLE>(::_get_osfhandle(fd.get())); }

// Hands a handle to the C runtime, which closes it with the descriptor.
unique_fd descriptor_of(HANDLE handle, int flags) {
  // The last error has to be CreateFileW's still, so the handle is passed in straight from
  // open_handle.
  if (handle == INVALID_HANDLE_VALUE) {
    windows_text::set_errno_from_last_error();
    return unique_fd();
  }
  // _O_BINARY keeps the C runtime from translating line ends; _O_NOINHERIT keeps the descriptor
  // from child processes.
  const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(handle), flags | _O_BINARY | _O_NOINHERIT);
  // The runtime takes the handle over only on success, so here it is still ours to close.
  if (fd < 0) {
    ::CloseHandle(handle);
    errno = EMFILE;
  }
  return unique_fd(fd);
}

// The caller owns the result. On failure it is INVALID_HANDLE_VALUE, with the reason in the last
// error.
HANDLE open_handle(const std::filesystem::path& path, DWORD access, DWORD disposition, DWORD flags) {
  // FILE_FLAG_BACKUP_SEMANTICS: a folder opens too, as open(2) opens one for reading.
  return ::CreateFileW(path.c_str(), access, SHARE_ALL, nullptr, disposition, flags | FILE_FLAG_BACKUP_SEMANTICS,
                       nullptr);
}

std::optional<EntryStatus> status_of_handle(HANDLE handle) {
  const DWORD type = ::GetFileType(handle);
  // FILE_TYPE_UNKNOWN is both a real answer and the sign of failure; only the last error tells
  // them apart.
  if (type == FILE_TYPE_UNKNOWN && ::GetLastError() != NO_ERROR) {
    windows_text::set_errno_from_last_error();
    return std::nullopt;
  }
  // A pipe or a console has no file information to ask for, so size and time are 0.
  if (type != FILE_TYPE_DISK) return EntryStatus{EntryKind::other, 0, 0};
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(handle, &info)) {
    windows_text::set_errno_from_last_error();
    return std::nullopt;
  }
  return EntryStatus{kind_of(info.dwFileAttributes), size_of(info.nFileSizeHigh, info.nFileSizeLow),
                     seconds_of(info.ftLastWriteTime)};
}

// What the path leads to, through links: the handle of the final file.
class Handle {
 public:
  explicit Handle(HANDLE handle) : handle_(handle) {}
  ~Handle() {
    if (*this) ::CloseHandle(handle_);
  }
  // A copy would close the same handle twice.
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  // CreateFileW signals failure with INVALID_HANDLE_VALUE, not with null.
  explicit operator bool() const { return handle_ != INVALID_HANDLE_VALUE; }
  HANDLE get() const { return handle_; }

 private:
  HANDLE handle_;
};

// A path whose last part is a reparse point or a folder is refused before it is opened for
// writing: errno ELOOP or EISDIR. True when the entry is missing or a plain file.
bool refuse_links_and_folders(const std::filesystem::path& path) {
  const DWORD attributes = ::GetFileAttributesW(path.c_str());
  // Other failures end here too, not just a missing entry; the open that follows then reports the
  // error.
  if (attributes == INVALID_FILE_ATTRIBUTES) return true;
  if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) {
    errno = ELOOP;
    return false;
  }
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
    errno = EISDIR;
    return false;
  }
  return true;
}

}  // namespace

// Asks by path without following a link in its last part, so a dangling link still has a status.
std::optional<EntryStatus> entry_status(const std::filesystem::path& path) {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!::GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) {
    windows_text::set_errno_from_last_error();
    return std::nullopt;
  }
  return EntryStatus{kind_of(data.dwFileAttributes), size_of(data.nFileSizeHigh, data.nFileSizeLow),
                     seconds_of(data.ftLastWriteTime)};
}

std::optional<EntryStatus> target_status(const std::filesystem::path& path) {
  // Without FILE_FLAG_OPEN_REPARSE_POINT the open follows links, so a dangling one fails here.
  // Asking for attributes alone works even while another program holds the file without sharing
  // it.
  const Handle handle(open_handle(path, FILE_READ_ATTRIBUTES, OPEN_EXISTING, 0));
  if (!handle) {
    windows_text::set_errno_from_last_error();
    return std::nullopt;
  }
  return status_of_handle(handle.get());
}

// The volume serial number and file index tell which file it is; size and the two times tell
// whether it changed. The second query is there for ChangeTime, which BY_HANDLE_FILE_INFORMATION
// lacks.
std::optional<FileStamp> file_stamp(const std::filesystem::path& path) {
  const Handle handle(open_handle(path, FILE_READ_ATTRIBUTES, OPEN_EXISTING, 0));
  BY_HANDLE_FILE_INFORMATION info{};
  FILE_BASIC_INFO basic{};
  // The chain stops at the first failure, so the last error belongs to that call.
  if (!handle || !::GetFileInformationByHandle(handle.get(), &info) ||
      !::GetFileInformationByHandleEx(handle.get(), FileBasicInfo, &basic, sizeof basic)) {
    windows_text::set_errno_from_last_error();
    return std::nullopt;
  }
  return FileStamp{info.dwVolumeSerialNumber, size_of(info.nFileIndexHigh, info.nFileIndexLow),
                   size_of(info.nFileSizeHigh, info.nFileSizeLow), nanoseconds_of(basic.LastWriteTime.QuadPart),
                   nanoseconds_of(basic.ChangeTime.QuadPart)};
}

std::optional<EntryStatus> open_file_status(const unique_fd& fd) { return status_of_handle(handle_of(fd)); }

std::optional<std::vector<ListedEntry>> list_folder(const std::filesystem::path& folder) {
  const DWORD attributes = ::GetFileAttributesW(folder.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    windows_text::set_errno_from_last_error();
    return std::nullopt;
  }
  // Checked before the search, so that a plain file gives ENOTDIR and not whatever a search
  // beneath it would report. A link to a folder has the directory attribute and passes.
  if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
    errno = ENOTDIR;
    return std::nullopt;
  }
  std::vector<ListedEntry> entries;
  WIN32_FIND_DATAW found{};
  // FindExInfoBasic leaves out the short 8.3 names, which nothing here uses.
  const HANDLE search = ::FindFirstFileExW((folder / L"*").c_str(), FindExInfoBasic, &found, FindExSearchNameMatch,
                                           nullptr, FIND_FIRST_EX_LARGE_FETCH);
  if (search == INVALID_HANDLE_VALUE) {
    if (::GetLastError() == ERROR_FILE_NOT_FOUND) return entries;  // not even "." in it
    windows_text::set_errno_from_last_error();
    return std::nullopt;
  }
  do {
    const std::wstring_view name = found.cFileName;
    // In a do-while loop, continue still evaluates the condition, so the search moves on.
    if (name == L"." || name == L"..") continue;
    entries.push_back({windows_text::from_wide(name), kind_of(found.dwFileAttributes)});
  } while (::FindNextFileW(search, &found));
  ::FindClose(search);
  return entries;
}

unique_fd open_to_read(const std::filesystem::path& path) {
  // A named pipe can't take the place of a file on Windows: a plain open never blocks.
  return descriptor_of(open_handle(path, GENERIC_READ, OPEN_EXISTING, 0), _O_RDONLY);
}

// Every read names its own offset, counted from 0, so earlier reads don't matter. With a limit of
// 100 and a 12-byte file, the first read gets 12, the next finds the end, and out is cut to 12.
// The full limit is allocated up front. After a false return, out holds no usable result.
bool read_start(const unique_fd& fd, size_t limit, std::string& out) {
  out.resize(limit);
  size_t done = 0;
  while (done < limit) {
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(done);
    // Widened first because size_t may have only 32 bits. At 5 GiB the high half is 1 and the low
    // half 1 GiB.
    at.OffsetHigh = static_cast<DWORD>(static_cast<std::uint64_t>(done) >> 32);
    // A DWORD can't hold every size_t, so one read asks for 1 GiB at most and the loop does the
    // rest.
    const DWORD want = static_cast<DWORD>(std::min<size_t>(limit - done, 1 << 30));
    DWORD got = 0;
    if (!::ReadFile(handle_of(fd), out.data() + done, want, &got, &at)) {
      // With an explicit offset, the end of the file comes as an error and not as zero bytes read.
      if (::GetLastError() == ERROR_HANDLE_EOF) break;
      windows_text::set_errno_from_last_error();
      return false;
    }
    if (got == 0) break;
    done += got;
  }
  out.resize(done);
  return true;
}

unique_fd open_to_append(const std::filesystem::path& path) {
  if (!refuse_links_and_folders(path)) return unique_fd();
  // FILE_APPEND_DATA without FILE_WRITE_DATA: every write lands at the end, as with O_APPEND.
  // FILE_FLAG_OPEN_REPARSE_POINT: a link made between the check and the open is not followed.
  unique_fd fd = descriptor_of(
      open_handle(path, FILE_APPEND_DATA | SYNCHRONIZE, OPEN_ALWAYS, FILE_FLAG_OPEN_REPARSE_POINT), _O_APPEND);
  // The check by path may be out of date by now, so the opened entry itself is looked at; a link
  // would show as a symlink here.
  if (fd) {
    const auto status = open_file_status(fd);
    if (!status || status->kind != EntryKind::regular) {
      // Closed before errno is set, since closing may change it.
      fd.reset();
      errno = status && status->kind == EntryKind::directory ? EISDIR : ELOOP;
    }
  }
  return fd;
}

bool write_all(const unique_fd& fd, std::string_view bytes) {
  while (!bytes.empty()) {
    DWORD written = 0;
    const DWORD chunk = static_cast<DWORD>(std::min<size_t>(bytes.size(), 1 << 30));
    if (!::WriteFile(handle_of(fd), bytes.data(), chunk, &written, nullptr)) {
      windows_text::set_errno_from_last_error();
      return false;
    }
    // WriteFile may take less than it was offered; the loop goes on with what is left.
    bytes.remove_prefix(written);
  }
  return true;
}

// Reads once from the current position and moves it on, unlike read_start. Gives the bytes read,
// possibly fewer than size, 0 at the end, or -1 with errno set.
long long read_some(const unique_fd& fd, char* buffer, size_t size) {
  DWORD got = 0;
  const DWORD want = static_cast<DWORD>(std::min<size_t>(size, 1 << 30));
  if (!::ReadFile(handle_of(fd), buffer, want, &got, nullptr)) {
    const DWORD error = ::GetLastError();
    // A pipe whose writer has closed its end gives ERROR_BROKEN_PIPE, where read(2) would return
    // 0.
    if (error == ERROR_HANDLE_EOF || error == ERROR_BROKEN_PIPE) return 0;
    errno = windows_text::errno_of(error);
    return -1;
  }
  return got;
}

// Opens first and then judges the descriptor, so the entry checked is the very one returned, even
// if the path is changed meanwhile. A link is opened as itself and refused.
unique_fd open_regular_file(const std::filesystem::path& path) {
  unique_fd fd = descriptor_of(open_handle(path, GENERIC_READ, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT), _O_RDONLY);
  if (!fd) return fd;
  const auto status = open_file_status(fd);
  // Holds the error until the descriptor is closed, as closing may overwrite errno.
  int code = 0;
  if (!status) {
    code = errno;
  } else if (status->kind == EntryKind::symlink) {
    code = ELOOP;
  } else if (status->kind == EntryKind::directory) {
    code = EISDIR;
  } else if (status->kind != EntryKind::regular) {
    code = EINVAL;
  }
  if (code == 0) return fd;
  fd.reset();
  errno = code;
  return fd;
}

// On Windows the profile's inherited access rules are what keeps the program's files to its user:
// nothing is created with rules of its own, and nothing is narrowed.
unique_fd open_private_to_append(const std::filesystem::path& path) {
  return descriptor_of(open_handle(path, FILE_APPEND_DATA | SYNCHRONIZE, OPEN_ALWAYS, 0), _O_APPEND);
}

unique_fd open_private_to_write(const std::filesystem::path& path) {
  // CREATE_ALWAYS empties an existing file at the open, before a single byte is written.
  return descriptor_of(open_handle(path, GENERIC_WRITE, CREATE_ALWAYS, 0), _O_WRONLY);
}

bool make_private(const unique_fd&) { return true; }

// The descriptor has to be open for writing; FlushFileBuffers refuses a read-only handle.
bool flush_to_disk(const unique_fd& fd) {
  if (::FlushFileBuffers(handle_of(fd))) return true;
  windows_text::set_errno_from_last_error();
  return false;
}

// A file another program holds open (a reader of the settings, a virus scanner) can't be
// replaced by MoveFileExW; the POSIX way of Windows 10 replaces it all the same where the file
// system has it (NTFS), leaving the reader the old bytes.
// FileRenameInfoEx (Windows 10 1607), which mingw's headers show only to a later _WIN32_WINNT.
constexpr auto RENAME_INFO_EX = static_cast<FILE_INFO_BY_HANDLE_CLASS>(22);

bool replace_open_file(const std::filesystem::path& from, const std::filesystem::path& to) {
  const std::wstring target = to.wstring();
  // The name follows the structure in the same block: 10 characters add 20 bytes. The structure's
  // own one-character array leaves room for the terminator, already zero in the vector.
  std::vector<char> storage(sizeof(FILE_RENAME_INFO) + target.size() * sizeof(wchar_t));
  auto* rename = reinterpret_cast<FILE_RENAME_INFO*>(storage.data());
  rename->Flags = FILE_RENAME_FLAG_REPLACE_IF_EXISTS | FILE_RENAME_FLAG_POSIX_SEMANTICS;
  rename->RootDirectory = nullptr;
  // In bytes, not characters, and without the terminator.
  rename->FileNameLength = static_cast<DWORD>(target.size() * sizeof(wchar_t));
  std::copy(target.begin(), target.end(), rename->FileName);
  // Renaming through a handle needs DELETE access. The flag makes a link itself move, not the file
  // it leads to.
  const Handle source(open_handle(from, DELETE | SYNCHRONIZE, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT));
  return source && ::SetFileInformationByHandle(source.get(), RENAME_INFO_EX, rename,
                                                static_cast<DWORD>(storage.size()));
}

bool replace_file(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (::MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return true;
  // Kept because replace_open_file changes the last error; if that fails too, errno tells of this
  // first failure.
  const DWORD error = ::GetLastError();
  // Both errors can mean that the target is held open. Others, such as a missing source, are
  // reported without a second try.
  if ((error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION) && replace_open_file(from, to)) return true;
  errno = windows_text::errno_of(error);
  return false;
}

// A folder that already exists is a failure here, as with mkdir(2).
bool create_private_folder(const std::filesystem::path& folder) {
  if (::CreateDirectoryW(folder.c_str(), nullptr)) return true;
  windows_text::set_errno_from_last_error();
  return false;
}

bool make_folder_private(const std::filesystem::path& folder) {
  if (::GetFileAttributesW(folder.c_str()) != INVALID_FILE_ATTRIBUTES) return true;
  windows_text::set_errno_from_last_error();
  return false;
}

// Gives the end of the whole chain of links, not just the next step as readlink(2) does, so a
// dangling link fails.
std::optional<std::filesystem::path> link_target(const std::filesystem::path& link) {
  const Handle handle(open_handle(link, FILE_READ_ATTRIBUTES, OPEN_EXISTING, 0));
  if (!handle) {
    windows_text::set_errno_from_last_error();
    return std::nullopt;
  }
  std::wstring final_path(MAX_PATH, L'\0');
  while (true) {
    const DWORD length = ::GetFinalPathNameByHandleW(handle.get(), final_path.data(),
                                                     static_cast<DWORD>(final_path.size()), FILE_NAME_NORMALIZED);
    if (length == 0) {
      windows_text::set_errno_from_last_error();
      return std::nullopt;
    }
    // When the path fits, length leaves out the terminator; when it doesn't, it is the size needed
    // with it. A path of 300 characters returns 301 against a buffer of 260, the buffer grows to
    // 302, and the second call returns 300.
    if (length < final_path.size()) {
      final_path.resize(length);
      break;
    }
    final_path.resize(length + 1);
  }
  // "\\?\C:\x" and "\\?\UNC\server\share\x": the plain forms every other path here has.
  if (final_path.starts_with(L"\\\\?\\UNC\\")) return std::filesystem::path(L"\\\\" + final_path.substr(8));
  // Has to come after the UNC test, whose paths start with these four characters too: cut here,
  // they would become "UNC\server\share\x".
  if (final_path.starts_with(L"\\\\?\\")) return std::filesystem::path(final_path.substr(4));
  return std::filesystem::path(final_path);
}

std::optional<std::string> home_of_user(const std::string&) { return std::nullopt; }

std::tm local_time(std::time_t seconds) {
  // The Windows localtime_s takes the result first, the reverse of the C11 order.
  std::tm local{};
  ::localtime_s(&local, &seconds);
  return local;
}

}  // namespace file_system
