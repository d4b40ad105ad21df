#include "base/json_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "base/paths.h"
#include "base/unique_fd.h"

namespace json_file {

std::string dump_pretty(const Json& value) {
  return value.dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
}

std::string dump_compact(const Json& value) {
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

namespace {

[[noreturn]] void fail(const std::string& what, const std::filesystem::path& path, int error) {
  throw std::filesystem::filesystem_error(what, path, std::error_code(error, std::generic_category()));
}

void write_all(const unique_fd& fd, std::string_view content, const std::filesystem::path& path) {
  size_t written = 0;
  while (written < content.size()) {
    const ssize_t n = ::write(fd.get(), content.data() + written, content.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      fail("write", path, errno);
    }
    written += static_cast<size_t>(n);
  }
}

// Removes "<file>.tmp" unless the rename took it: a failed save leaves no partial file behind.
class TemporaryFile {
 public:
  explicit TemporaryFile(std::filesystem::path path) : path_(std::move(path)) {}
  ~TemporaryFile() {
    if (!kept_) ::unlink(path_.c_str());
  }
  const std::filesystem::path& path() const { return path_; }
  void keep() { kept_ = true; }

 private:
  std::filesystem::path path_;
  bool kept_ = false;
};

}  // namespace

void write_file_atomically(const std::filesystem::path& path, std::string_view content) {
  const std::filesystem::path folder = path.parent_path();
  if (!folder.empty()) std::filesystem::create_directories(folder);
  std::filesystem::path temporary_path = path;
  temporary_path += ".tmp";
  unique_fd fd(::open(temporary_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, paths::PRIVATE_FILE_MODE));
  if (!fd) fail("open", temporary_path, errno);
  TemporaryFile temporary(temporary_path);
  // A .tmp left by an older run keeps its mode through open; the rename passes it on to the file.
  if (::fchmod(fd.get(), paths::PRIVATE_FILE_MODE) != 0) fail("chmod", temporary.path(), errno);
  write_all(fd, content, temporary.path());
  // The data must be on disk before the rename makes it the file; otherwise a power loss can
  // leave an empty file under the real name.
  if (::fsync(fd.get()) != 0) fail("fsync", temporary.path(), errno);
  if (fd.close() != 0) fail("close", temporary.path(), errno);
  if (::rename(temporary.path().c_str(), path.c_str()) != 0) fail("rename", path, errno);
  temporary.keep();
  const unique_fd dir_fd(::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir_fd) ::fsync(dir_fd.get());
}

void write_json_file(const std::filesystem::path& path, const Json& value) {
  write_file_atomically(path, dump_pretty(value));
}

}  // namespace json_file
