#include "app/diff.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <system_error>
#include <utility>

#include "base/paths.h"
#include "base/text.h"

namespace {

[[noreturn]] void throw_errno(const char* operation, const std::filesystem::path& file) {
  throw std::filesystem::filesystem_error(operation, file, std::error_code(errno, std::generic_category()));
}

class FileDescriptor {
 public:
  FileDescriptor(int fd, std::filesystem::path file) : fd_(fd), file_(std::move(file)) {}
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int get() const { return fd_; }
  // A failed close can be the first report of a failed write.
  void close_checked() {
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) throw_errno("close", file_);
  }
  const std::filesystem::path& file() const { return file_; }

 private:
  int fd_;
  std::filesystem::path file_;
};

std::string read_at_most(const FileDescriptor& fd, size_t limit) {
  std::string bytes;
  char buffer[65536];
  while (bytes.size() < limit) {
    const ssize_t n = ::read(fd.get(), buffer, std::min(sizeof buffer, limit - bytes.size()));
    if (n < 0) {
      if (errno == EINTR) continue;
      throw_errno("read", fd.file());
    }
    if (n == 0) break;
    bytes.append(buffer, static_cast<size_t>(n));
  }
  return bytes;
}

void write_all(const FileDescriptor& fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd.get(), bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      throw_errno("write", fd.file());
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
}

// The line ends of str.splitlines(): LF, CR, VT, FF, FS, GS, RS, NEL, LS and PS.
bool is_line_break(char32_t c) {
  return c == U'\n' || c == U'\r' || c == 0x0B || c == 0x0C || c == 0x1C || c == 0x1D || c == 0x1E || c == 0x85 ||
         c == 0x2028 || c == 0x2029;
}

std::string escape_blanks(const std::string& blanks) {
  std::string escaped;
  for (const char c : blanks) escaped += std::string("\\") + c;
  return escaped;
}

}  // namespace

std::vector<std::string> diff_command(bool staged) {
  std::vector<std::string> args = {"diff", "--no-ext-diff", "--no-textconv"};
  if (staged) args.push_back("--cached");
  return args;
}

std::string visible_diff(const std::string& repo_path, const std::vector<ChangeEntry>& entries,
                         const std::string& stage, const RunGit& run_git) {
  const bool staged = stage == "staged";
  std::vector<std::string> args = diff_command(staged);
  args.push_back("--");
  const size_t without_paths = args.size();
  for (const ChangeEntry& entry : entries) {
    if (staged ? entry.staged : (entry.unstaged && !entry.untracked)) args.push_back(entry.path);
  }
  // Without paths `git diff --` would show the whole tree, and costs a process for nothing.
  if (args.size() == without_paths) return "";
  const GitResult result = run_git(repo_path, args);
  return result.code == 0 ? result.out : "";
}

FilePreview preview_untracked_file(const std::filesystem::path& file) {
  struct stat st{};
  if (::lstat(file.c_str(), &st) != 0) throw_errno("stat", file);
  // Decided on the size alone, so a large file is never opened.
  if (static_cast<std::uintmax_t>(st.st_size) > MAX_PREVIEW_BYTES) return {PREVIEW_TOO_LARGE};
  // Should a link or a FIFO have taken the file's place since it was tested, it is not read.
  const FileDescriptor fd(paths::open_regular_file(file), file);
  if (fd.get() < 0) throw_errno("open", file);
  // One byte more than allowed tells that the file grew after the size test.
  const std::string bytes = read_at_most(fd, MAX_PREVIEW_BYTES + 1);
  if (bytes.size() > MAX_PREVIEW_BYTES) return {PREVIEW_TOO_LARGE};
  if (bytes.find('\0') != std::string::npos) return {PREVIEW_BINARY, true};
  return {text::make_valid_utf8(bytes)};
}

std::vector<std::string> gitignore_patterns(const std::string& existing_bytes) {
  std::vector<std::string> patterns;
  std::u32string line;
  const auto end_line = [&] {
    std::string pattern = text::trim(text::to_utf8(line));
    if (!pattern.empty()) patterns.push_back(std::move(pattern));
    line.clear();
  };
  // A CR LF pair ends one line and leaves an empty one, which is dropped like any empty line.
  for (const char32_t c : text::to_u32(existing_bytes)) {
    if (is_line_break(c)) {
      end_line();
    } else {
      line.push_back(c);
    }
  }
  end_line();
  return patterns;
}

std::string gitignore_pattern_for(const std::string& relative, bool folder) {
  std::string pattern;
  for (const char c : relative) {
    if (c == '*' || c == '?' || c == '[' || c == '\\') pattern += '\\';
    pattern += c;
  }
  if (pattern.starts_with('#') || pattern.starts_with('!')) pattern.insert(0, "\\");
  // Git drops trailing blanks, and the duplicate check trims the lines at both ends: an escaped
  // blank is kept by both.
  const size_t end = pattern.find_last_not_of(" \t");
  const size_t begin = pattern.find_first_not_of(" \t");
  if (begin == std::string::npos) {
    pattern = escape_blanks(pattern);
  } else {
    pattern = escape_blanks(pattern.substr(0, begin)) + pattern.substr(begin, end + 1 - begin) +
              escape_blanks(pattern.substr(end + 1));
  }
  return folder ? pattern + "/" : pattern;
}

bool append_gitignore_pattern(const std::filesystem::path& gitignore, const std::string& pattern) {
  // Never through a link, never anything but a regular file: a link could lead out of the
  // repository, and a FIFO would hang the request. A missing file holds no patterns; a folder
  // is reported by the append below.
  std::string existing;
  if (const int raw = paths::open_regular_file(gitignore); raw >= 0) {
    existing = read_at_most(FileDescriptor(raw, gitignore), std::numeric_limits<size_t>::max());
  } else if (errno == ELOOP || errno == EINVAL) {
    throw GitignoreNotAFileError();
  } else if (errno != ENOENT && errno != EISDIR) {
    throw_errno("open", gitignore);
  }
  const std::vector<std::string> patterns = gitignore_patterns(existing);
  if (std::find(patterns.begin(), patterns.end(), text::trim(pattern)) != patterns.end()) return false;

  // A final CR counts as a line break: the text is read with CR as LF.
  const bool needs_break = !existing.empty() && existing.back() != '\n' && existing.back() != '\r';
  const std::string addition = (needs_break ? "\n" : "") + pattern + "\n";
  FileDescriptor fd(
      ::open(gitignore.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0666), gitignore);
  // ENXIO: a FIFO without a reader took the file's place since it was read.
  if (fd.get() < 0 && (errno == ELOOP || errno == ENXIO)) throw GitignoreNotAFileError();
  if (fd.get() < 0) throw_errno("open", gitignore);
  struct stat st{};
  if (::fstat(fd.get(), &st) != 0) throw_errno("stat", gitignore);
  if (!S_ISREG(st.st_mode)) throw GitignoreNotAFileError();
  write_all(fd, addition);
  fd.close_checked();
  return true;
}
