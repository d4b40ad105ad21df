// The freedesktop.org trash in the user's data folder: the file goes to "files/", and a record of
// its original path and the time to "info/<name>.trashinfo", which file managers read to put it
// back. The record is created first and exclusively, so two removals never take the same name.
#include "base/trash.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>

#include "base/unique_fd.h"

namespace trash {

namespace {

constexpr int MAX_NAME_TRIES = 1000;

bool is_unreserved(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
         c == '.' || c == '~' || c == '/';
}

std::string percent_encoded(const std::string& path) {
  std::string out;
  for (const char c : path) {
    const auto byte = static_cast<unsigned char>(c);
    if (is_unreserved(byte)) {
      out += c;
    } else {
      char escaped[4];
      std::snprintf(escaped, sizeof escaped, "%%%02X", byte);
      out += escaped;
    }
  }
  return out;
}

// A folder of the trash, private to the user as the trash's rules ask.
bool ensure_folder(const std::filesystem::path& folder) {
  if (::mkdir(folder.c_str(), 0700) == 0 || errno == EEXIST) return true;
  return false;
}

bool write_all(int fd, const std::string& text) {
  size_t written = 0;
  while (written < text.size()) {
    const ssize_t n = ::write(fd, text.data() + written, text.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    written += static_cast<size_t>(n);
  }
  return true;
}

TrashOutcome not_moved(TrashOutcome::Status status, int error_number) {
  TrashOutcome outcome;
  outcome.status = status;
  outcome.error_number = error_number;
  return outcome;
}

}  // namespace

std::string home_trash_folder(const std::string& xdg_data_home, const std::string& home) {
  if (!xdg_data_home.empty() && xdg_data_home.front() == '/') return (std::filesystem::path(xdg_data_home) / "Trash").string();
  if (home.empty()) return "";
  return (std::filesystem::path(home) / ".local" / "share" / "Trash").string();
}

std::string trash_info_text(const std::filesystem::path& original, std::chrono::system_clock::time_point deleted_at) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(deleted_at);
  std::tm local{};
  ::localtime_r(&seconds, &local);
  char date[32];
  std::strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%S", &local);
  return "[Trash Info]\nPath=" + percent_encoded(original.string()) + "\nDeletionDate=" + date + "\n";
}

TrashOutcome move_to_trash(const std::filesystem::path& trash_folder, const std::filesystem::path& file,
                           std::chrono::system_clock::time_point deleted_at) {
  if (trash_folder.empty()) return not_moved(TrashOutcome::Status::no_trash, 0);
  struct stat source {};
  if (::lstat(file.c_str(), &source) != 0) return not_moved(TrashOutcome::Status::failed, errno);
  std::error_code ec;
  std::filesystem::create_directories(trash_folder.parent_path(), ec);
  const std::filesystem::path files = trash_folder / "files";
  const std::filesystem::path info = trash_folder / "info";
  if (!ensure_folder(trash_folder) || !ensure_folder(files) || !ensure_folder(info)) {
    return not_moved(TrashOutcome::Status::no_trash, errno);
  }
  // A rename cannot cross file systems; the home trash serves only files on its own.
  struct stat trash_files {};
  if (::stat(files.c_str(), &trash_files) != 0) return not_moved(TrashOutcome::Status::no_trash, errno);
  if (trash_files.st_dev != source.st_dev) return not_moved(TrashOutcome::Status::no_trash, EXDEV);

  const std::string base = file.filename().string();
  const std::string record = trash_info_text(std::filesystem::absolute(file), deleted_at);
  for (int attempt = 1; attempt <= MAX_NAME_TRIES; ++attempt) {
    const std::string name = attempt == 1 ? base : base + "." + std::to_string(attempt);
    const std::filesystem::path info_file = info / (name + ".trashinfo");
    unique_fd fd(::open(info_file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (!fd) {
      if (errno == EEXIST) continue;
      return not_moved(TrashOutcome::Status::failed, errno);
    }
    const std::filesystem::path target = files / name;
    // A name free in info/ but taken in files/ (left by another program) is skipped too.
    struct stat taken {};
    const bool name_taken = ::lstat(target.c_str(), &taken) == 0;
    if (name_taken || !write_all(fd.get(), record) || ::fsync(fd.get()) != 0 || fd.close() != 0) {
      const int error = name_taken ? EEXIST : errno;
      ::unlink(info_file.c_str());
      if (name_taken) continue;
      return not_moved(TrashOutcome::Status::failed, error);
    }
    if (::rename(file.c_str(), target.c_str()) != 0) {
      const int error = errno;
      ::unlink(info_file.c_str());
      return not_moved(error == EXDEV ? TrashOutcome::Status::no_trash : TrashOutcome::Status::failed, error);
    }
    TrashOutcome outcome;
    outcome.status = TrashOutcome::Status::moved;
    outcome.trashed_file = target;
    return outcome;
  }
  return not_moved(TrashOutcome::Status::failed, EEXIST);
}

}  // namespace trash
