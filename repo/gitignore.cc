#include "repo/gitignore.h"

#include <algorithm>
#include <cerrno>
#include <limits>
#include <system_error>

#include "base/file_system.h"
#include "base/paths.h"
#include "base/text.h"
#include "base/unique_fd.h"

namespace {

[[noreturn]] void throw_errno(const char* operation, const std::filesystem::path& file) {
  throw std::filesystem::filesystem_error(operation, file, std::error_code(errno, std::generic_category()));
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
  if (const unique_fd current = paths::open_regular_file(gitignore)) {
    existing = paths::read_at_most(current, gitignore, std::numeric_limits<size_t>::max());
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
  unique_fd fd = file_system::open_to_append(gitignore);
  // ENXIO: a FIFO without a reader took the file's place since it was read.
  if (!fd && (errno == ELOOP || errno == ENXIO)) throw GitignoreNotAFileError();
  if (!fd) throw_errno("open", gitignore);
  const auto status = file_system::open_file_status(fd);
  if (!status) throw_errno("stat", gitignore);
  if (status->kind != file_system::EntryKind::regular) throw GitignoreNotAFileError();
  if (!file_system::write_all(fd, addition)) throw_errno("write", gitignore);
  // A failed close can be the first report of a failed write.
  if (fd.close() != 0) throw_errno("close", gitignore);
  return true;
}
