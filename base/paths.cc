#include "base/paths.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>
#include <vector>

#include "base/unique_fd.h"

namespace paths {
namespace {

[[noreturn]] void throw_errno(const char* operation, const std::filesystem::path& file) {
  throw std::filesystem::filesystem_error(operation, file, std::error_code(errno, std::generic_category()));
}

}  // namespace

std::string expand_user(std::string_view path, const std::string& own_home) {
  if (path.empty() || path.front() != '~') return std::string(path);
  const size_t slash = path.find('/');
  const std::string_view user = path.substr(1, slash == std::string_view::npos ? std::string_view::npos : slash - 1);
  std::string home;
  if (user.empty()) {
    home = own_home;
  } else {
    const passwd* pw = getpwnam(std::string(user).c_str());
    if (!pw || !pw->pw_dir) return std::string(path);
    home = pw->pw_dir;
  }
  if (slash == std::string_view::npos) return home;
  std::string rest(path.substr(slash));
  while (home.size() > 1 && home.back() == '/') home.pop_back();
  return home == "/" ? rest : home + rest;
}

std::filesystem::path canonical(const std::filesystem::path& path) {
  std::error_code ec;
  std::filesystem::path absolute = std::filesystem::absolute(path, ec);
  if (ec) absolute = path;
  std::filesystem::path result = std::filesystem::weakly_canonical(absolute, ec);
  if (ec) return absolute.lexically_normal();
  // weakly_canonical keeps a trailing separator of a missing tail ("a/b/"); drop it.
  std::string text = result.string();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return text;
}

bool is_within(const std::filesystem::path& base, const std::filesystem::path& target) {
  if (base.is_absolute() != target.is_absolute()) return false;
  auto b = base.begin(), t = target.begin();
  for (; b != base.end(); ++b, ++t) {
    if (b->empty()) continue;  // trailing separator
    if (t == target.end() || *b != *t) return false;
  }
  return true;
}

std::optional<std::string> read_file(const std::filesystem::path& path, std::string* error) {
  const auto fail = [&](int code) -> std::optional<std::string> {
    if (error) *error = std::string(std::strerror(code)) + ": " + path.string();
    return std::nullopt;
  };
  const unique_fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return fail(errno);
  // A folder opens fine but is no file: say so instead of reading it as empty text.
  struct stat st{};
  if (::fstat(fd.get(), &st) != 0 || S_ISDIR(st.st_mode)) return fail(S_ISDIR(st.st_mode) ? EISDIR : errno);
  std::string content;
  if (st.st_size > 0) content.reserve(static_cast<size_t>(st.st_size));
  char buffer[65536];
  while (true) {
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(errno);
    }
    content.append(buffer, static_cast<size_t>(n));
  }
  return content;
}

std::string read_at_most(const std::filesystem::path& file, size_t limit) {
  // O_NONBLOCK: should the file have been replaced by a FIFO since it was tested, the open must
  // not hang the request.
  const unique_fd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!fd) throw_errno("open", file);
  std::string bytes;
  char buffer[65536];
  while (bytes.size() < limit) {
    const ssize_t n = ::read(fd.get(), buffer, std::min(sizeof buffer, limit - bytes.size()));
    if (n < 0) {
      if (errno == EINTR) continue;
      throw_errno("read", file);
    }
    if (n == 0) break;
    bytes.append(buffer, static_cast<size_t>(n));
  }
  return bytes;
}

std::string error_text(const std::filesystem::filesystem_error& error) {
  std::string text = error.code().message();
  if (!error.path1().empty()) text += ": " + error.path1().string();
  return text;
}

bool is_directory(const std::filesystem::path& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool is_regular_file(const std::filesystem::path& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace paths
