/*
 * Reads a commit's committer time straight from its loose object file. loose_commit_time first
 * rules out settings and repositories where Git might read something else, then inflates the file
 * and hands it to commit_time_from_object, which checks the object's header and takes the
 * committer line apart. An unreadable file or an unusual line gives nullopt rather than a guess.
 */
#include "git/commit_time_files.h"

#include <zlib.h>

#include <cctype>
#include <cerrno>
#include <filesystem>
#include <string_view>
#include <vector>

#include "base/file_system.h"
#include "base/paths.h"
#include "base/text.h"
#include "git/ref_files.h"

namespace fs = std::filesystem;

namespace {

// A commit is a few hundred bytes; a larger one is left to Git rather than held in memory.
constexpr size_t MAX_COMMIT_BYTES = 1 << 20;

bool is_lower_hex(std::string_view text) {
  for (const char c : text) {
    if (!std::isdigit(static_cast<unsigned char>(c)) && (c < 'a' || c > 'f')) return false;
  }
  return true;
}

bool all_digits(std::string_view text) {
  if (text.empty()) return false;
  for (const char c : text) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

// Inflates one complete zlib stream; nullopt when it is damaged, cut short, followed by more bytes
// or larger than MAX_COMMIT_BYTES once inflated. Cut-short input ends the loop because inflate
// returns Z_BUF_ERROR when it can make no progress.
std::optional<std::string> inflate_whole(const std::string& compressed) {
  z_stream stream{};
  if (inflateInit(&stream) != Z_OK) return std::nullopt;
  std::string out;
  char buffer[16384];
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(compressed.data()));
  stream.avail_in = static_cast<uInt>(compressed.size());
  int code = Z_OK;
  while (code == Z_OK) {
    stream.next_out = reinterpret_cast<Bytef*>(buffer);
    stream.avail_out = sizeof buffer;
    code = inflate(&stream, Z_NO_FLUSH);
    out.append(buffer, sizeof buffer - stream.avail_out);
    // Checked after each buffer, so out never grows more than one buffer past the cap.
    if (out.size() > MAX_COMMIT_BYTES) code = Z_BUF_ERROR;
  }
  const bool whole = code == Z_STREAM_END && stream.avail_in == 0;
  inflateEnd(&stream);
  if (!whole) return std::nullopt;
  return out;
}

// "<name> <<mail>> <seconds> <zone>" with one "<" and one ">": Git finds the time after the last
// ">", so a second one is left to it. Seconds without a leading zero, so that the number and
// Git's digits say the same; the zone as "+hhmm" or "-hhmm".
std::optional<int64_t> plain_ident_time(std::string_view ident) {
  const size_t open = ident.find('<');
  const size_t close = ident.find('>');
  if (open == std::string_view::npos || close == std::string_view::npos || close < open) return std::nullopt;
  if (ident.find('<', open + 1) != std::string_view::npos || ident.find('>', close + 1) != std::string_view::npos) {
    return std::nullopt;
  }
  const std::string_view rest = ident.substr(close + 1);
  if (!rest.starts_with(' ')) return std::nullopt;
  // For "A <a@b> 1700000000 +0100" the parts are "1700000000" and "+0100"; a doubled space gives a
  // third, empty part and is refused.
  const std::vector<std::string> parts = text::split(rest.substr(1), " ");
  if (parts.size() != 2) return std::nullopt;
  const std::string& seconds = parts[0];
  const std::string& zone = parts[1];
  // Eighteen digits always fit in int64_t.
  if (!all_digits(seconds) || seconds.size() > 18 || (seconds.size() > 1 && seconds[0] == '0')) return std::nullopt;
  if (zone.size() != 5 || (zone[0] != '+' && zone[0] != '-') || !all_digits(std::string_view(zone).substr(1))) {
    return std::nullopt;
  }
  return text::parse_decimal_int64(seconds);
}

// Replacement references make Git read another object in the commit's place.
bool has_replacements(const fs::path& common_dir) {
  // Deleting the last one leaves its folder behind, empty.
  const fs::path loose = common_dir / "refs" / "replace";
  if (file_system::entry_status(loose)) {
    const auto entries = file_system::list_folder(loose);
    // A folder that can't be listed counts as holding replacements.
    if (!entries || !entries->empty()) return true;
  } else if (errno != ENOENT) {
    // errno still comes from entry_status: only a missing folder shows that there are no loose
    // ones.
    return true;
  }
  const fs::path packed_file = common_dir / "packed-refs";
  if (!file_system::entry_status(packed_file)) return errno != ENOENT;
  const std::optional<std::string> packed = paths::read_file(packed_file);
  // A packed-refs line is the object id, a space and the ref name, hence the leading space.
  return !packed || packed->find(" refs/replace/") != std::string::npos;
}

}  // namespace

std::optional<int64_t> commit_time_from_object(std::string_view object) {
  if (!object.starts_with("commit ")) return std::nullopt;
  const size_t nul = object.find('\0');
  if (nul == std::string_view::npos) return std::nullopt;
  const std::string_view size = object.substr(7, nul - 7);
  const std::string_view body = object.substr(nul + 1);
  // The header's size must be the body's exact length: "commit 3", a NUL and "abc" pass this
  // check, with "abcd" it fails.
  if (!all_digits(size) || text::parse_decimal_int64(size) != std::optional<int64_t>(body.size())) return std::nullopt;
  // Without an empty line this is npos, and substr takes the whole body as headers.
  const size_t headers_end = body.find("\n\n");
  const std::string_view headers = body.substr(0, headers_end);
  std::optional<std::string_view> committer;
  size_t start = 0;
  while (start < headers.size()) {
    size_t end = headers.find('\n', start);
    if (end == std::string_view::npos) end = headers.size();
    const std::string_view line = headers.substr(start, end - start);
    // The loop reads on past the committer line, so one of these headers further down still
    // rejects the commit.
    if (line.starts_with("gpgsig") || line.starts_with("mergetag")) return std::nullopt;
    if (line.starts_with("committer ")) {
      if (committer) return std::nullopt;
      committer = line.substr(10);
    }
    start = end + 1;
  }
  if (!committer) return std::nullopt;
  return plain_ident_time(*committer);
}

std::optional<int64_t> loose_commit_time(const std::string& repo_path, const std::string& oid,
                                         const GitConfigEnvironment& environment) {
  if (environment.redirected || environment.relocated || environment.replacements_elsewhere) return std::nullopt;
  // The id becomes a path below, so its form is checked first: 40 digits for SHA-1, 64 for
  // SHA-256, the first two naming the folder.
  if ((oid.size() != 40 && oid.size() != 64) || !is_lower_hex(oid)) return std::nullopt;
  const auto folders = git_folders(repo_path);
  if (!folders) return std::nullopt;
  const fs::path& common_dir = folders->second;
  // A reftable repository keeps its refs outside refs/ and packed-refs, where has_replacements
  // would not find them.
  if (file_system::entry_status(common_dir / "reftable") || has_replacements(common_dir)) return std::nullopt;
  const fs::path object = common_dir / "objects" / oid.substr(0, 2) / oid.substr(2);
  // An object that sits only in a pack has no such file and gives nullopt.
  const std::optional<std::string> compressed = paths::read_file(object);
  if (!compressed) return std::nullopt;
  const std::optional<std::string> inflated = inflate_whole(*compressed);
  if (!inflated) return std::nullopt;
  return commit_time_from_object(*inflated);
}
