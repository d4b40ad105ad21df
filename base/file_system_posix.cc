/*
 * Implements the file-system calls with POSIX system calls. Failures are passed on through errno,
 * so nothing that could change errno may run between a failed call and the return. Descriptors are
 * handed to unique_fd as soon as they are opened and carry O_CLOEXEC, so child programs don't
 * inherit them. The calls differ mainly in their open flags, which decide whether links are
 * followed, whether a FIFO can block, and who may read a new file.
 */
#include "base/file_system.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <vector>

namespace file_system {
namespace {

// The program's own data (project descriptions, repository paths, the log) is for its user
// alone, whatever the umask and however open the home folder is.
constexpr mode_t PRIVATE_DIRECTORY_MODE = 0700;
constexpr mode_t PRIVATE_FILE_MODE = 0600;

// Gives symlink only for a mode that was taken without following links; after stat or fstat the
// mode is that of the target.
EntryKind kind_of(mode_t mode) {
  if (S_ISREG(mode)) return EntryKind::regular;
  if (S_ISDIR(mode)) return EntryKind::directory;
  if (S_ISLNK(mode)) return EntryKind::symlink;
  return EntryKind::other;
}

EntryStatus status_of(const struct stat& st) {
  return EntryStatus{kind_of(st.st_mode), static_cast<std::uintmax_t>(st.st_size), static_cast<std::int64_t>(st.st_mtime)};
}

}  // namespace

std::optional<EntryStatus> entry_status(const std::filesystem::path& path) {
  struct stat st{};
  // lstat looks at the link itself. For a link to a missing file this gives symlink, where
  // target_status fails with ENOENT.
  if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
  return status_of(st);
}

std::optional<EntryStatus> target_status(const std::filesystem::path& path) {
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return status_of(st);
}

std::optional<FileStamp> file_stamp(const std::filesystem::path& path) {
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  // Seconds and nanoseconds become one number: 5 s and 7 ns give 5000000007. The change time is
  // kept beside the modification time because a program can set the latter back, but not the
  // former.
  constexpr std::int64_t NS = 1000000000;
  return FileStamp{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
                   static_cast<std::uintmax_t>(st.st_size),
                   static_cast<std::int64_t>(st.st_mtim.tv_sec) * NS + st.st_mtim.tv_nsec,
                   static_cast<std::int64_t>(st.st_ctim.tv_sec) * NS + st.st_ctim.tv_nsec};
}

std::optional<EntryStatus> open_file_status(const unique_fd& fd) {
  struct stat st{};
  if (::fstat(fd.get(), &st) != 0) return std::nullopt;
  return status_of(st);
}

std::optional<std::vector<ListedEntry>> list_folder(const std::filesystem::path& folder) {
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return std::nullopt;
  std::vector<ListedEntry> entries;
  while (const dirent* entry = ::readdir(dir)) {
    // Copied, because the next readdir may overwrite the entry.
    std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    EntryKind kind;
    switch (entry->d_type) {
      case DT_REG: kind = EntryKind::regular; break;
      case DT_DIR: kind = EntryKind::directory; break;
      case DT_LNK: kind = EntryKind::symlink; break;
      case DT_UNKNOWN: {
        // Some file systems don't say in the listing: ask the entry itself.
        struct stat st{};
        // Asks relative to the open folder, so the answer is about this folder even if its path
        // was renamed meanwhile. Links are not followed, to match what d_type reports.
        kind = ::fstatat(dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 ? kind_of(st.st_mode)
                                                                                   : EntryKind::vanished;
        break;
      }
      default: kind = EntryKind::other;
    }
    entries.push_back({std::move(name), kind});
  }
  ::closedir(dir);
  return entries;
}

unique_fd open_to_read(const std::filesystem::path& path) {
  // O_NONBLOCK lets the open of a FIFO without a writer return at once; it has no effect on
  // regular files.
  return unique_fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
}

bool read_start(const unique_fd& fd, size_t limit, std::string& out) {
  // Sized to `limit` first and cut to the bytes really read at the end: a limit of 10 on a 4-byte
  // file reads 4, then 0, and leaves 4. After a read error `out` still has `limit` bytes, so it
  // must not be used.
  out.resize(limit);
  size_t done = 0;
  while (done < limit) {
    // pread leaves the descriptor's position alone. It may return fewer bytes than asked for,
    // hence the loop.
    const ssize_t n = ::pread(fd.get(), out.data() + done, limit - done, static_cast<off_t>(done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  out.resize(done);
  return true;
}

unique_fd open_to_append(const std::filesystem::path& path) {
  // O_APPEND moves each write to the current end of the file, also when another process has added
  // to it.
  return unique_fd(::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0666));
}

bool write_all(const unique_fd& fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd.get(), bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    // A write may take only part: of 100 bytes with 60 written, the last 40 go into the next
    // round. After a failure, the earlier parts stay in the file.
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

long long read_some(const unique_fd& fd, char* buffer, size_t size) {
  while (true) {
    const ssize_t n = ::read(fd.get(), buffer, size);
    // Only an interrupted call is repeated; end of file (0) and other errors go to the caller.
    if (n >= 0 || errno != EINTR) return n;
  }
}

unique_fd open_regular_file(const std::filesystem::path& path) {
  unique_fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  if (!fd) return fd;
  struct stat st{};
  int code = 0;
  // Examines the open descriptor and not the path, so the file that is checked is the one that
  // will be read.
  if (::fstat(fd.get(), &st) != 0) {
    code = errno;
  } else if (S_ISDIR(st.st_mode)) {
    code = EISDIR;
  } else if (!S_ISREG(st.st_mode)) {
    code = EINVAL;
  }
  if (code == 0) return fd;
  // Closing may change errno, so the reason was kept in `code` and is set only after this.
  fd.reset();
  errno = code;
  return fd;
}

unique_fd open_private_to_append(const std::filesystem::path& path) {
  // The mode given here counts only when the file is created, which is why fchmod follows for one
  // that exists.
  unique_fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, PRIVATE_FILE_MODE));
  // Also a file an older version created readable by others. One that is not the user's own
  // can't be changed, and is still written to.
  if (fd) ::fchmod(fd.get(), PRIVATE_FILE_MODE);
  return fd;
}

unique_fd open_private_to_write(const std::filesystem::path& path) {
  // An existing file is emptied but keeps its mode; make_private narrows it.
  return unique_fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, PRIVATE_FILE_MODE));
}

bool make_private(const unique_fd& fd) { return ::fchmod(fd.get(), PRIVATE_FILE_MODE) == 0; }

bool flush_to_disk(const unique_fd& fd) { return ::fsync(fd.get()) == 0; }

bool replace_file(const std::filesystem::path& from, const std::filesystem::path& to) {
  // Readers see either the old file or the new one, never a mix. Both paths must be on the same
  // file system. The contents of `from` are not flushed here, so call flush_to_disk on it first.
  if (::rename(from.c_str(), to.c_str()) != 0) return false;
  // The new entry in the folder must reach the disk too, or a power loss can bring the old back.
  const std::filesystem::path folder = to.parent_path();
  // A bare file name has an empty parent path, which means the current folder.
  const unique_fd dir_fd(::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  // The result is ignored because the rename has already happened and can't be reported as failed.
  if (dir_fd) ::fsync(dir_fd.get());
  return true;
}

bool create_private_folder(const std::filesystem::path& folder) {
  // Makes one level only: the parent must exist.
  return ::mkdir(folder.c_str(), PRIVATE_DIRECTORY_MODE) == 0;
}

bool make_folder_private(const std::filesystem::path& folder) {
  return ::chmod(folder.c_str(), PRIVATE_DIRECTORY_MODE) == 0;
}

std::optional<std::filesystem::path> link_target(const std::filesystem::path& link) {
  struct stat st{};
  if (::lstat(link.c_str(), &st) != 0) return std::nullopt;
  // One byte more than the target needs, so that a full buffer means it was cut: a 5-byte target
  // gets 6 bytes, and a result of 6 shows that it grew. Some file systems, such as /proc, report
  // size 0 for links, and PATH_MAX is used then.
  std::vector<char> target(static_cast<size_t>(st.st_size > 0 ? st.st_size : PATH_MAX) + 1);
  const ssize_t length = ::readlink(link.c_str(), target.data(), target.size());
  if (length < 0) return std::nullopt;
  if (static_cast<size_t>(length) >= target.size()) {  // grew since it was examined
    errno = ENAMETOOLONG;
    return std::nullopt;
  }
  // readlink adds no terminating zero, so the length must be passed.
  return std::filesystem::path(std::string(target.data(), static_cast<size_t>(length)));
}

std::optional<std::string> home_of_user(const std::string& user) {
  const passwd* pw = ::getpwnam(user.c_str());
  if (!pw || !pw->pw_dir) return std::nullopt;
  // Copied, because getpwnam's record is in static storage that a later call may overwrite.
  return std::string(pw->pw_dir);
}

std::tm local_time(std::time_t seconds) {
  std::tm local{};
  ::localtime_r(&seconds, &local);
  return local;
}

}  // namespace file_system
