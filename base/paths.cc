#include "base/paths.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace paths {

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
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(errno);
  // A folder opens fine but is no file: say so instead of reading it as empty text.
  struct stat st{};
  if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
    const int code = S_ISDIR(st.st_mode) ? EISDIR : errno;
    ::close(fd);
    return fail(code);
  }
  std::string content;
  if (st.st_size > 0) content.reserve(static_cast<size_t>(st.st_size));
  char buffer[65536];
  while (true) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      const int code = errno;
      ::close(fd);
      return fail(code);
    }
    content.append(buffer, static_cast<size_t>(n));
  }
  ::close(fd);
  return content;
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
