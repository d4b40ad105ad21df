#include "git/status_v2.h"

#include <string_view>

#include "base/text.h"

namespace {

// The part of a record after its first `fields` blanks (the path may hold blanks of its own).
std::optional<std::string_view> after_fields(std::string_view record, int fields) {
  size_t at = 0;
  for (int i = 0; i < fields; ++i) {
    at = record.find(' ', at);
    if (at == std::string_view::npos) return std::nullopt;
    ++at;
  }
  if (at >= record.size()) return std::nullopt;
  return record.substr(at);
}

// Version 2 writes "." where version 1 writes a blank.
std::optional<std::string> letters(std::string_view record) {
  if (record.size() < 4 || record[1] != ' ' || record[4] != ' ') return std::nullopt;
  std::string xy(record.substr(2, 2));
  for (char& c : xy) {
    if (c == '.') c = ' ';
  }
  return xy;
}

bool parse_count(std::string_view text, char sign, long long& value) {
  if (text.size() < 2 || text[0] != sign) return false;
  const std::optional<int64_t> number = text::parse_decimal_int64(text.substr(1));
  if (!number) return false;
  value = *number;
  return true;
}

}  // namespace

std::optional<StatusV2> parse_status_v2(const std::string& output) {
  StatusV2 status;
  bool has_head = false;
  const std::vector<std::string> fields = text::split(output, std::string_view("\0", 1));
  for (size_t i = 0; i < fields.size(); ++i) {
    const std::string_view field = fields[i];
    if (field.empty()) {
      if (i + 1 == fields.size()) break;  // after the last NUL
      return std::nullopt;
    }
    if (field.rfind("# ", 0) == 0) {
      if (field == "# branch.oid (initial)") {
        status.initial = true;
      } else if (field.rfind("# branch.oid ", 0) == 0) {
        status.oid = field.substr(13);
      } else if (field.rfind("# branch.head ", 0) == 0) {
        status.head = field.substr(14);
        has_head = true;
      } else if (field.rfind("# branch.upstream ", 0) == 0) {
        status.upstream = field.substr(18);
      } else if (field.rfind("# branch.ab ", 0) == 0) {
        const std::vector<std::string> parts = text::split(field.substr(12), " ");
        long long ahead = 0, behind = 0;
        if (parts.size() == 2 && parse_count(parts[0], '+', ahead) && parse_count(parts[1], '-', behind)) {
          status.ahead = ahead, status.behind = behind;
        }
      }
      continue;  // headers this program does not ask for
    }
    std::optional<std::string> xy;
    std::optional<std::string_view> path;
    switch (field[0]) {
      case '1':  // 1 XY sub mH mI mW hH hI path
        xy = letters(field), path = after_fields(field, 8);
        break;
      case '2':  // 2 XY sub mH mI mW hH hI Xscore path, then the former path as a field of its own
        xy = letters(field), path = after_fields(field, 9);
        break;
      case 'u':  // u XY sub m1 m2 m3 mW h1 h2 h3 path
        xy = letters(field), path = after_fields(field, 10);
        break;
      case '?':
        xy = "??", path = after_fields(field, 1);
        break;
      case '!':
        continue;  // ignored files: not asked for
      default:
        return std::nullopt;
    }
    if (!xy || !path) return std::nullopt;
    const bool moved = xy->find_first_of("RC") != std::string::npos;
    // A rename or copy comes only as a "2" record, and a "2" record is always one.
    if (moved != (field[0] == '2')) return std::nullopt;
    status.v1_records += *xy + " " + std::string(*path) + '\0';
    if (field[0] != '?' && field.size() > 9 && field[5] == 'S') status.submodules[std::string(*path)] = field.substr(5, 4);
    if (moved) {
      if (i + 1 >= fields.size() || fields[i + 1].empty()) return std::nullopt;
      status.v1_records += fields[++i] + '\0';
    }
  }
  if (!has_head) return std::nullopt;
  return status;
}
