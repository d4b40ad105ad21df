// The user's trash: a file the user throws away from the page goes there rather than being
// deleted, so that it can be brought back. One header; one file per system (trash_linux.cc, the
// freedesktop.org trash; trash_windows.cc, the Recycle Bin; trash_other.cc, where this program
// knows no trash and says so).
#pragma once

#include <chrono>
#include <filesystem>
#include <string>

namespace trash {

// The folder of the user's own trash: on Linux "$XDG_DATA_HOME/Trash", or
// "<home>/.local/share/Trash" when XDG_DATA_HOME is empty or not absolute; on Windows the Recycle
// Bin as Explorer names it ("shell:RecycleBinFolder"), which holds each drive's bin and is the
// same whatever the arguments. "" on a system without a trash this program can use.
std::string home_trash_folder(const std::string& xdg_data_home, const std::string& home);

struct TrashOutcome {
  enum class Status {
    moved,     // the file is in the trash
    no_trash,  // no trash for this file: none on this system, or on another file system (on
               // Windows: a drive without a bin, or a file too large for it)
    failed,    // the trash is there but the move failed; the file is where it was
  };
  Status status = Status::failed;
  std::filesystem::path trashed_file;  // where the file now is, when moved
  int error_number = 0;                // the system's reason, when not moved (0 for "none")
};

// Moves `file` (a file or a symbolic link, never followed) into `trash_folder` with its record of
// where it came from and when (`deleted_at`), by a rename on the same file system; creates the
// trash's folders when missing. A name already in the trash gets a number: "a.txt.2", "a.txt.3".
// On Windows the shell moves it to the bin of its drive, which keeps its own record and time; an
// empty `trash_folder` still means "no trash".
TrashOutcome move_to_trash(const std::filesystem::path& trash_folder, const std::filesystem::path& file,
                           std::chrono::system_clock::time_point deleted_at);

// What the record of a trashed file says, as the freedesktop.org trash writes it: the original
// absolute path, percent-encoded except for unreserved characters and "/", and the local time.
// That trash's alone: not built on Windows.
std::string trash_info_text(const std::filesystem::path& original, std::chrono::system_clock::time_point deleted_at);

}  // namespace trash
