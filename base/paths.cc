#include "base/paths.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <system_error>
#include <vector>

#include "base/unique_fd.h"

namespace paths {

bool make_private_directory(const std::filesystem::path& folder, std::error_code& error) {
  error.clear();
  if (!std::filesystem::exists(folder, error)) {
    if (error) return false;
    if (folder.has_parent_path()) std::filesystem::create_directories(folder.parent_path(), error);
    if (error) return false;
    if (::mkdir(folder.c_str(), PRIVATE_DIRECTORY_MODE) != 0 && errno != EEXIST) {
      error.assign(errno, std::generic_category());
      return false;
    }
  }
  if (!paths::is_directory(folder)) {
    error = std::make_error_code(std::errc::not_a_directory);
    return false;
  }
  // Only the folder itself: what the user keeps elsewhere is theirs to arrange.
  if (::chmod(folder.c_str(), PRIVATE_DIRECTORY_MODE) != 0) {
    error.assign(errno, std::generic_category());
    return false;
  }
  return true;
}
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
  if (!absolute.is_absolute()) return absolute.lexically_normal();

  // Component by component, as the kernel walks a path: every link is replaced by its target,
  // a dangling one too (its target is where a write through it would land), and ".." applies
  // to what the path before it resolved to. From the first component that does not exist on,
  // the rest is taken as written.
  std::deque<std::string> pending;
  for (const auto& component : absolute.relative_path()) pending.push_back(component.string());
  std::filesystem::path resolved = absolute.root_path();
  bool missing = false;
  int links_followed = 0;
  while (!pending.empty()) {
    const std::string name = std::move(pending.front());
    pending.pop_front();
    if (name.empty() || name == ".") continue;
    if (name == "..") {
      resolved = resolved.parent_path();
      continue;
    }
    std::filesystem::path next = resolved / name;
    struct stat st{};
    if (missing || ::lstat(next.c_str(), &st) != 0) {
      missing = true;  // not there, or not searchable
      resolved = std::move(next);
      continue;
    }
    if (!S_ISLNK(st.st_mode)) {
      resolved = std::move(next);
      continue;
    }
    // The kernel's own limit on links in one path; a loop stops here with the link unresolved.
    std::vector<char> target(static_cast<size_t>(st.st_size > 0 ? st.st_size : PATH_MAX) + 1);
    const ssize_t length = ++links_followed > 40 ? -1 : ::readlink(next.c_str(), target.data(), target.size());
    if (length < 0 || static_cast<size_t>(length) >= target.size()) {
      missing = true;
      resolved = std::move(next);
      continue;
    }
    const std::filesystem::path link_target(std::string(target.data(), static_cast<size_t>(length)));
    if (link_target.is_absolute()) resolved = link_target.root_path();
    const std::filesystem::path relative = link_target.relative_path();
    const std::vector<std::filesystem::path> parts(relative.begin(), relative.end());
    for (auto part = parts.rbegin(); part != parts.rend(); ++part) pending.push_front(part->string());
  }
  return resolved;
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
  // O_NONBLOCK: a FIFO in the file's place would otherwise hang the open until some process
  // writes to it (at start-up, forever). It has no effect on reading a regular file.
  const unique_fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!fd) return fail(errno);
  // A folder opens fine but is no file: say so instead of reading it as empty text. Anything
  // else that is not a regular file (a FIFO, a socket, a device) is not read either.
  struct stat st{};
  if (::fstat(fd.get(), &st) != 0) return fail(errno);
  if (S_ISDIR(st.st_mode)) return fail(EISDIR);
  if (!S_ISREG(st.st_mode)) {
    if (error) *error = "Not a regular file: " + path.string();
    return std::nullopt;
  }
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
  return read_at_most(fd, file, limit);
}

std::string read_at_most(const unique_fd& fd, const std::filesystem::path& file, size_t limit) {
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

bool is_symlink(const std::filesystem::path& path) {
  struct stat st{};
  return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

unique_fd open_regular_file(const std::filesystem::path& path) {
  unique_fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  if (!fd) return fd;
  struct stat st{};
  int code = 0;
  if (::fstat(fd.get(), &st) != 0) {
    code = errno;
  } else if (S_ISDIR(st.st_mode)) {
    code = EISDIR;
  } else if (!S_ISREG(st.st_mode)) {
    code = EINVAL;
  }
  if (code == 0) return fd;
  fd.reset();
  errno = code;
  return fd;
}

}  // namespace paths
