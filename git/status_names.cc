#include "git/status_names.h"

#include "base/text.h"

namespace {

// One name at `pos`: either Git's C-style quoted form or a bare run of characters up to the next
// blank. With quoting on for names with blanks (what porcelain output does), a bare name holds no
// blank, so " -> " between a former name and a new one is never part of a name. Returns nullopt
// for a quoted name that is not closed or has an escape Git does not write.
std::optional<std::string> read_name(std::string_view line, size_t& pos) {
  if (pos >= line.size()) return std::nullopt;
  if (line[pos] != '"') {
    const size_t end = std::min(line.find(' ', pos), line.size());
    std::string name(line.substr(pos, end - pos));
    pos = end;
    return name.empty() ? std::nullopt : std::optional(name);
  }
  std::string name;
  for (size_t i = pos + 1; i < line.size(); ++i) {
    const char c = line[i];
    if (c == '"') {
      pos = i + 1;
      return name;
    }
    if (c != '\\') {
      name += c;
      continue;
    }
    if (++i >= line.size()) return std::nullopt;
    const char e = line[i];
    switch (e) {
      case 'a': name += '\a'; break;
      case 'b': name += '\b'; break;
      case 't': name += '\t'; break;
      case 'n': name += '\n'; break;
      case 'v': name += '\v'; break;
      case 'f': name += '\f'; break;
      case 'r': name += '\r'; break;
      case '"': name += '"'; break;
      case '\\': name += '\\'; break;
      default: {
        // Three octal digits: one raw byte.
        if (i + 2 >= line.size()) return std::nullopt;
        int value = 0;
        for (size_t k = i; k < i + 3; ++k) {
          if (line[k] < '0' || line[k] > '7') return std::nullopt;
          value = value * 8 + (line[k] - '0');
        }
        if (value > 0xFF) return std::nullopt;
        name += static_cast<char>(value);
        i += 2;
      }
    }
  }
  return std::nullopt;
}

}  // namespace

std::vector<std::string> parse_quoted_status_names(std::string_view output) {
  std::vector<std::string> names;
  for (const std::string& line : text::split(output, "\n")) {
    // Two status letters and a blank, then the name, or the former name, " -> " and the name.
    if (line.size() < 4 || line[2] != ' ') continue;
    size_t pos = 3;
    const std::optional<std::string> first = read_name(line, pos);
    if (!first) continue;
    names.push_back(*first);
    constexpr std::string_view ARROW = " -> ";
    if (std::string_view(line).substr(pos, ARROW.size()) == ARROW) {
      pos += ARROW.size();
      if (const std::optional<std::string> second = read_name(line, pos)) names.push_back(*second);
    }
  }
  return names;
}

std::optional<std::vector<std::string>> read_exact_status_names(const std::string& repo_path, const RunGit& run_git) {
  // quotepath on whatever the user configured: off would let the raw bytes through, and the
  // runner would replace them again.
  const GitResult result = run_git(
      repo_path, {"-c", "core.quotepath=on", "status", "--porcelain=v1", "--untracked-files=all"});
  if (result.code != 0) return std::nullopt;
  return parse_quoted_status_names(result.out);
}
