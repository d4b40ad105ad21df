// The file-system calls the components make beyond std::filesystem: what an entry is without
// following a link, folder listings with each entry's kind, opening, reading and appending that
// never blocks on a FIFO put in a file's place, files and folders for the user alone, and the
// durable replacement of a file. One file per system (file_system_posix.cc,
// file_system_windows.cc). Failures leave the system's reason in errno (on Windows the system's
// error translated to the nearest errno value), so callers word them the same on every system.
//
// On Windows a reparse point (a symbolic link, a junction, a mount point) counts as a link, and
// "for the user alone" is what the profile's inherited access rules already give: files and
// folders are created there without rules of their own. A descriptor is a C-runtime one made
// from the system's handle.
#pragma once

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/unique_fd.h"

namespace file_system {

enum class EntryKind {
  regular,
  directory,
  symlink,
  other,     // a FIFO, socket or device
  vanished,  // listed, but gone (or unreadable) by the time its kind was asked
};

struct EntryStatus {
  EntryKind kind = EntryKind::other;
  std::uintmax_t size = 0;
  std::int64_t modified_seconds = 0;  // since the epoch
};

// The entry itself: a link is reported as a link, not followed. nullopt with errno set when it
// can't be examined.
std::optional<EntryStatus> entry_status(const std::filesystem::path& path);
// What the path leads to, through links. nullopt with errno set when it can't be examined.
std::optional<EntryStatus> target_status(const std::filesystem::path& path);
// What tells one state of a file from another without reading it: which file it is on the disk,
// its size and its times to the nanosecond.
struct FileStamp {
  std::uint64_t device = 0;
  std::uint64_t file = 0;  // the file's number on its device
  std::uintmax_t size = 0;
  std::int64_t modified_ns = 0;
  std::int64_t changed_ns = 0;
  bool operator==(const FileStamp&) const = default;
};

// The stamp of what the path leads to, through links. nullopt with errno set when it can't be
// examined.
std::optional<FileStamp> file_stamp(const std::filesystem::path& path);
// The file an open descriptor refers to. nullopt with errno set on failure.
std::optional<EntryStatus> open_file_status(const unique_fd& fd);

struct ListedEntry {
  std::string name;
  EntryKind kind = EntryKind::other;  // of the entry itself, links not followed
};

// The entries of a folder, without "." and "..", in the order the file system gives them.
// nullopt with errno set when the folder can't be opened.
std::optional<std::vector<ListedEntry>> list_folder(const std::filesystem::path& folder);

// Opens a file for reading, through links, without blocking (a FIFO would hang a plain open).
// An empty descriptor with errno set on failure.
unique_fd open_to_read(const std::filesystem::path& path);
// Up to `limit` bytes from the start of the file, read by position (a second call starts again at
// the start) into `out`; fewer at the file's end. False with errno set on a read error.
bool read_start(const unique_fd& fd, size_t limit, std::string& out);

// Opens a file for appending, creating it if missing (mode 0666 less the umask), never through a
// link in its last component and without blocking. An empty descriptor with errno set on failure:
// ELOOP for a link, ENXIO for a FIFO without a reader.
unique_fd open_to_append(const std::filesystem::path& path);
// Writes all of `bytes`. False with errno set on failure.
bool write_all(const unique_fd& fd, std::string_view bytes);
// Reads up to `size` bytes at the descriptor's position: how many (0 at the end), or -1 with errno
// set.
long long read_some(const unique_fd& fd, char* buffer, size_t size);

// Opens an existing regular file for reading without following a link in its last component and
// without blocking. An empty descriptor with errno set otherwise: ELOOP for a link, EISDIR for a
// folder, EINVAL for anything else that is not a regular file.
unique_fd open_regular_file(const std::filesystem::path& path);

// Opens a file for appending, creating it for the user alone if missing, through links; one that
// exists is narrowed to the user alone where it is the user's own (a failure to narrow is no
// failure). An empty descriptor with errno set on failure.
unique_fd open_private_to_append(const std::filesystem::path& path);
// Creates or truncates a file for writing, for the user alone when new. An empty descriptor with
// errno set on failure.
unique_fd open_private_to_write(const std::filesystem::path& path);
// Narrows an open file to the user alone, also one that existed with a wider mode. False with
// errno set on failure; always true on Windows, where the inherited rules stay.
bool make_private(const unique_fd& fd);
// Sends the file's data to the disk. False with errno set on failure.
bool flush_to_disk(const unique_fd& fd);
// Moves `from` over `to` in one step, the data written through to the disk (with the folder's
// entry, where the system needs that asked apart). False with errno set on failure.
bool replace_file(const std::filesystem::path& from, const std::filesystem::path& to);

// Creates one folder for the user alone. False with errno set on failure (EEXIST when something
// is there already).
bool create_private_folder(const std::filesystem::path& folder);
// Narrows an existing folder itself to the user alone. False with errno set on failure.
bool make_folder_private(const std::filesystem::path& folder);

// The target of a link, as stored in it; nullopt with errno set when `link` is none or can't be
// read. On Windows the final path the link leads to, so nothing for one that leads nowhere.
std::optional<std::filesystem::path> link_target(const std::filesystem::path& link);

// The home folder of another user of this computer, by login name; nullopt when there is no such
// user (always on Windows, where "~user" has no meaning).
std::optional<std::string> home_of_user(const std::string& user);

// The calendar time in this computer's time zone.
std::tm local_time(std::time_t seconds);

}  // namespace file_system
