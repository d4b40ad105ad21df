// The file-system calls the components make beyond std::filesystem: what an entry is without
// following a link, folder listings with each entry's kind, and opening, reading and appending
// that never blocks on a FIFO put in a file's place. One file per system (file_system_posix.cc).
// Failures leave the system's reason in errno, so callers word them as before.
#pragma once

#include <cstdint>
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

}  // namespace file_system
