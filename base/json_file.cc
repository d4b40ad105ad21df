#include "base/json_file.h"

#include <cerrno>
#include <system_error>

#include "base/file_system.h"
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

// Removes "<file>.tmp" unless the rename took it: a failed save leaves no partial file behind.
class TemporaryFile {
 public:
  explicit TemporaryFile(std::filesystem::path path) : path_(std::move(path)) {}
  ~TemporaryFile() {
    std::error_code ignored;
    if (!kept_) std::filesystem::remove(path_, ignored);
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
  unique_fd fd = file_system::open_private_to_write(temporary_path);
  if (!fd) fail("open", temporary_path, errno);
  TemporaryFile temporary(temporary_path);
  // A .tmp left by an older run keeps its mode through open; the rename passes it on to the file.
  if (!file_system::make_private(fd)) fail("chmod", temporary.path(), errno);
  if (!file_system::write_all(fd, content)) fail("write", temporary.path(), errno);
  // The data must be on disk before the rename makes it the file; otherwise a power loss can
  // leave an empty file under the real name.
  if (!file_system::flush_to_disk(fd)) fail("fsync", temporary.path(), errno);
  if (fd.close() != 0) fail("close", temporary.path(), errno);
  if (!file_system::replace_file(temporary.path(), path)) fail("rename", path, errno);
  temporary.keep();
}

void write_json_file(const std::filesystem::path& path, const Json& value) {
  write_file_atomically(path, dump_pretty(value));
}

}  // namespace json_file
