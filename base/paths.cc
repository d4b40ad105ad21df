#include "base/paths.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <system_error>
#include <vector>

#include "base/file_system.h"
#include "base/unique_fd.h"
#include "base/utf8_path.h"

namespace paths {

bool make_private_directory(const std::filesystem::path& folder, std::error_code& error) {
  error.clear();
  if (!std::filesystem::exists(folder, error)) {
    if (error) return false;
    if (folder.has_parent_path()) std::filesystem::create_directories(folder.parent_path(), error);
    if (error) return false;
    if (!file_system::create_private_folder(folder) && errno != EEXIST) {
      error.assign(errno, std::generic_category());
      return false;
    }
  }
  if (!paths::is_directory(folder)) {
    error = std::make_error_code(std::errc::not_a_directory);
    return false;
  }
  // Only the folder itself: what the user keeps elsewhere is theirs to arrange.
  if (!file_system::make_folder_private(folder)) {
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
    std::optional<std::string> found = file_system::home_of_user(std::string(user));
    if (!found) return std::string(path);
    home = std::move(*found);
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
  std::deque<std::filesystem::path::string_type> pending;
  for (const auto& component : absolute.relative_path()) pending.push_back(component.native());
  std::filesystem::path resolved = absolute.root_path();
  bool missing = false;
  int links_followed = 0;
  while (!pending.empty()) {
    const std::filesystem::path name = std::move(pending.front());
    pending.pop_front();
    if (name.empty() || name == ".") continue;
    if (name == "..") {
      resolved = resolved.parent_path();
      continue;
    }
    std::filesystem::path next = resolved / name;
    const std::optional<file_system::EntryStatus> entry = missing ? std::nullopt : file_system::entry_status(next);
    if (!entry) {
      missing = true;  // not there, or not searchable
      resolved = std::move(next);
      continue;
    }
    if (entry->kind != file_system::EntryKind::symlink) {
      resolved = std::move(next);
      continue;
    }
    // The kernel's own limit on links in one path; a loop stops here with the link unresolved.
    const std::optional<std::filesystem::path> target =
        ++links_followed > 40 ? std::nullopt : file_system::link_target(next);
    if (!target) {
      missing = true;
      resolved = std::move(next);
      continue;
    }
    if (target->is_absolute()) resolved = target->root_path();
    const std::filesystem::path relative = target->relative_path();
    const std::vector<std::filesystem::path> parts(relative.begin(), relative.end());
    for (auto part = parts.rbegin(); part != parts.rend(); ++part) pending.push_front(part->native());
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
    if (error) *error = std::string(std::strerror(code)) + ": " + paths::to_utf8(path);
    return std::nullopt;
  };
  // O_NONBLOCK: a FIFO in the file's place would otherwise hang the open until some process
  // writes to it (at start-up, forever). It has no effect on reading a regular file.
  const unique_fd fd = file_system::open_to_read(path);
  if (!fd) return fail(errno);
  // A folder opens fine but is no file: say so instead of reading it as empty text. Anything
  // else that is not a regular file (a FIFO, a socket, a device) is not read either.
  const std::optional<file_system::EntryStatus> status = file_system::open_file_status(fd);
  if (!status) return fail(errno);
  if (status->kind == file_system::EntryKind::directory) return fail(EISDIR);
  if (status->kind != file_system::EntryKind::regular) {
    if (error) *error = "Not a regular file: " + paths::to_utf8(path);
    return std::nullopt;
  }
  std::string content;
  if (status->size > 0) content.reserve(static_cast<size_t>(status->size));
  char buffer[65536];
  while (true) {
    const long long n = file_system::read_some(fd, buffer, sizeof buffer);
    if (n == 0) break;
    if (n < 0) return fail(errno);
    content.append(buffer, static_cast<size_t>(n));
  }
  return content;
}

std::string read_at_most(const std::filesystem::path& file, size_t limit) {
  // O_NONBLOCK: should the file have been replaced by a FIFO since it was tested, the open must
  // not hang the request.
  const unique_fd fd = file_system::open_to_read(file);
  if (!fd) throw_errno("open", file);
  return read_at_most(fd, file, limit);
}

std::string read_at_most(const unique_fd& fd, const std::filesystem::path& file, size_t limit) {
  std::string bytes;
  char buffer[65536];
  while (bytes.size() < limit) {
    const long long n = file_system::read_some(fd, buffer, std::min(sizeof buffer, limit - bytes.size()));
    if (n < 0) throw_errno("read", file);
    if (n == 0) break;
    bytes.append(buffer, static_cast<size_t>(n));
  }
  return bytes;
}

std::string error_text(const std::filesystem::filesystem_error& error) {
  std::string text = error.code().message();
  if (!error.path1().empty()) text += ": " + paths::to_utf8(error.path1());
  return text;
}

bool is_directory(const std::filesystem::path& path) {
  const auto status = file_system::target_status(path);
  return status && status->kind == file_system::EntryKind::directory;
}

bool is_regular_file(const std::filesystem::path& path) {
  const auto status = file_system::target_status(path);
  return status && status->kind == file_system::EntryKind::regular;
}

bool is_symlink(const std::filesystem::path& path) {
  const auto status = file_system::entry_status(path);
  return status && status->kind == file_system::EntryKind::symlink;
}

unique_fd open_regular_file(const std::filesystem::path& path) { return file_system::open_regular_file(path); }

}  // namespace paths
