// The change text: one bounded text of the selected files' changes that the AI is shown, with its
// size and a fingerprint. Changed tracked files give Git's diff against the last commit; new
// files give their whole content under a short header, or four lines describing them when they
// are binary or not text. Nothing is written anywhere; the text is built afresh on every call,
// so a file edited between two calls gives another fingerprint.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/user_error.h"
#include "git/git_actions.h"
#include "git/git_network.h"

inline constexpr size_t MAX_AI_DIFF_BYTES = 307200;
inline constexpr size_t MAX_AI_FILES = 200;
inline constexpr size_t BINARY_SAMPLE_BYTES = 8192;
extern const std::vector<std::string> TEXT_APPLICATION_TYPES;
inline constexpr const char* FALLBACK_MIME_TYPE = "application/octet-stream";

// How much of one Git call's output the change text needs to hold: beyond this the text is over
// its limit whatever Git's line breaks turn into, so the runner handed in may keep this much
// and only count the rest (GitCommandOptions::count_beyond_cap). A runner that keeps everything
// works too; it just holds more.
inline constexpr size_t AI_DIFF_GIT_OUTPUT_KEPT = 2 * MAX_AI_DIFF_BYTES;

// The selection cannot be used.
class AiDiffInputError : public UserError {
 public:
  explicit AiDiffInputError(const std::string& message) : UserError(message, ErrorKind::invalid_input) {}
};

// Git failed to produce the diff (logged by the caller).
class AiDiffGitError : public UserError {
 public:
  explicit AiDiffGitError(const std::string& message) : UserError(message, ErrorKind::internal) {}
};

// What the change text needs of one entry of the repository's current changes.
struct AiChangedFile {
  std::string path;
  bool untracked = false;
};

struct MetadataOnlyFile {
  std::string path;
  std::uintmax_t size = 0;
  std::string mime_type;
};

// Where one part of the change text lies in it, for readers that look at each part by its kind
// (the scan for secrets): Git's diff of the tracked files, one new file's content (`begin` is
// where the content starts, after its header), or a new file's description.
struct AiDiffSection {
  enum class Kind { GitDiff, NewFile, Description };
  Kind kind = Kind::GitDiff;
  std::string path;  // new files only
  size_t begin = 0;
  size_t end = 0;
};

struct AiDiff {
  std::vector<std::string> files;  // the selection, each path once, in order of first occurrence
  std::string diff_text;
  size_t diff_bytes = 0;
  std::string fingerprint;  // SHA-256 of diff_text, lower-case hex
  std::vector<MetadataOnlyFile> metadata_only_files;
  std::vector<AiDiffSection> sections;  // in the order of the text
};

// One element of the selection as the request sent it: a path, or something else, kept only to
// be named in the refusal.
struct SelectionElement {
  std::string text;     // the path, or the element written out as compact JSON
  bool is_text = true;  // false: the element was not text and names no file
};

// Throws AiDiffInputError or AiDiffGitError. `selection` is the request's "files" in the order
// sent; anything but a list arrives as an empty selection.
AiDiff prepare_ai_diff(const std::string& repo_path, const std::vector<SelectionElement>& selection,
                       const std::vector<AiChangedFile>& status_entries, const RunGit& run_git,
                       const ResolveFile& resolve_file);

// The media type by which a new file is judged, from its name alone; FALLBACK_MIME_TYPE when the
// name says nothing.
std::string ai_mime_type(std::string_view file_name);

// True when the file is to be described rather than sent: its type is known and not text, or
// its head (`sample`, the first BINARY_SAMPLE_BYTES bytes; `cut` when the file goes on beyond
// it) holds a zero byte or is not UTF-8.
bool looks_binary(std::string_view mime_type, std::string_view sample, bool cut);
