#include "ai/ai_diff.h"

#include <algorithm>
#include <array>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "ai/mime_guess.h"
#include "base/file_system.h"
#include "base/sha256.h"
#include "base/text.h"
#include "base/unique_fd.h"
#include "base/utf8_path.h"

const std::vector<std::string> TEXT_APPLICATION_TYPES = {
    "image/svg+xml",    "application/sql",        "application/xml",        "application/json",
    "application/x-sh", "application/x-yaml",     "application/javascript", "application/x-httpd-php",
};

namespace {

// Names that shared-mime-info types wrongly for source code (".ts" is a video stream there), or
// under another name of a type the text rule knows.
constexpr std::array<std::pair<std::string_view, std::string_view>, 17> NAME_TYPES{{
    {".ts", "text/x-typescript"},
    {".tsx", "text/x-typescript"},
    {".mts", "text/x-typescript"},
    {".cts", "text/x-typescript"},
    {".js", "application/javascript"},
    {".mjs", "application/javascript"},
    {".cjs", "application/javascript"},
    {".jsx", "text/javascript"},
    {".json", "application/json"},
    {".yaml", "application/x-yaml"},
    {".yml", "application/x-yaml"},
    {".sh", "application/x-sh"},
    {".bash", "application/x-sh"},
    {".php", "application/x-httpd-php"},
    {".sql", "application/sql"},
    {".xml", "application/xml"},
    {".svg", "image/svg+xml"},
}};

bool is_text_type(std::string_view type) {
  return type.starts_with("text/") ||
         std::find(TEXT_APPLICATION_TYPES.begin(), TEXT_APPLICATION_TYPES.end(), type) != TEXT_APPLICATION_TYPES.end();
}

// A valid sequence whose last character the sample's end cut short: a lead byte followed by
// fewer continuation bytes than it announces, and nothing else.
bool ends_in_cut_character(std::string_view s) {
  for (size_t back = 1; back <= 3 && back <= s.size(); ++back) {
    const auto byte = static_cast<unsigned char>(s[s.size() - back]);
    if ((byte & 0xC0) == 0x80) continue;  // continuation byte: the lead is further back
    const size_t length = (byte >= 0xC2 && byte <= 0xDF) ? 2 : (byte & 0xF0) == 0xE0 ? 3 : (byte >= 0xF0 && byte <= 0xF4) ? 4 : 0;
    return length > back && text::is_valid_utf8(s.substr(0, s.size() - back));
  }
  return false;
}

// The sections in order, joined by an empty line. Up to a bound it holds them; past it the text
// is over its limit for certain and only its size is kept, so a selection of huge changes costs
// no more memory than a small one.
class ChangeText {
 public:
  // `header` bytes at the start of a new file's section precede its content.
  void add(std::string_view section, AiDiffSection::Kind kind = AiDiffSection::Kind::GitDiff, std::string path = {},
           size_t header = 0) {
    if (section.empty()) return;
    count(section.size());
    if (holding_) {
      if (!text_.empty()) text_ += "\n\n";
      sections_.push_back(AiDiffSection{kind, std::move(path), text_.size() + header, text_.size() + section.size()});
      text_.append(section);
    }
  }
  // A section known only by its size.
  void add_counted(size_t bytes) {
    if (bytes == 0) return;
    holding_ = false;
    count(bytes);
  }
  bool holding() const { return holding_; }
  std::string& text() { return text_; }
  std::vector<AiDiffSection>& sections() { return sections_; }
  // Exact while holding; past the bound, the sections' sizes without the final trim.
  size_t size() const { return size_; }

 private:
  void count(size_t bytes) {
    size_ += (count_++ ? 2 : 0) + bytes;
    if (size_ > AI_DIFF_GIT_OUTPUT_KEPT && holding_) {
      holding_ = false;
      std::string().swap(text_);
      sections_.clear();
    }
  }
  std::string text_;
  std::vector<AiDiffSection> sections_;
  size_t size_ = 0;
  size_t count_ = 0;
  bool holding_ = true;
};

std::vector<std::string> validate_selection(const std::vector<SelectionElement>& selection,
                                            const std::vector<AiChangedFile>& entries,
                                            std::unordered_map<std::string, bool>& untracked) {
  if (selection.empty()) throw AiDiffInputError("请选择要处理的文件");
  if (selection.size() > MAX_AI_FILES) throw AiDiffInputError("一次最多处理 200 个文件");
  for (const AiChangedFile& entry : entries) untracked.emplace(entry.path, entry.untracked);
  std::vector<std::string> files;
  std::unordered_set<std::string> seen;
  for (const SelectionElement& element : selection) {
    if (!element.is_text || !untracked.contains(element.text)) {
      throw AiDiffInputError("文件不在当前改动中：" + element.text);
    }
    if (seen.insert(element.text).second) files.push_back(element.text);
  }
  return files;
}

// Git's output as one section, or only its size when the runner did not keep all of it.
void add_git_section(ChangeText& change_text, const GitResult& result) {
  if (result.output_cut) {
    change_text.add_counted(result.output_bytes);
  } else {
    change_text.add(result.out);
  }
}

std::string git_failure(const GitResult& result, const char* fallback) {
  return result.err.empty() ? std::string(fallback) : result.err;
}

void add_tracked_part(ChangeText& change_text, const std::string& repo_path, const std::vector<std::string>& paths,
                      const RunGit& run_git) {
  if (paths.empty()) return;
  const GitResult against_head = run_git(repo_path, with_literal_paths({"diff", "--no-ext-diff", "--no-textconv", "HEAD"}, paths));
  if (against_head.code == 0) {
    add_git_section(change_text, against_head);
    return;
  }
  if (run_git(repo_path, {"rev-parse", "--verify", "HEAD"}).code == 0) {
    throw AiDiffGitError(git_failure(against_head, "无法读取已选择文件的改动"));
  }
  // No commit yet: what is staged, then what the working tree adds to it.
  for (const bool cached : {true, false}) {
    std::vector<std::string> args = {"diff"};
    if (cached) args.push_back("--cached");
    args.insert(args.end(), {"--no-ext-diff", "--no-textconv"});
    const GitResult result = run_git(repo_path, with_literal_paths(std::move(args), paths));
    if (result.code != 0) throw AiDiffGitError(git_failure(result, "无法读取首次提交的文件改动"));
    add_git_section(change_text, result);
  }
}

std::string metadata_only_section(const MetadataOnlyFile& file) {
  return "新增二进制或非文本文件：" + file.path + "\n文件类型：" + file.mime_type + "\n文件大小：" +
         std::to_string(file.size) + " 字节\n仅提供文件信息，未发送文件内容。";
}

// Up to `limit` bytes from the start of the file; false when reading fails.
void add_new_file(ChangeText& change_text, std::vector<MetadataOnlyFile>& metadata_only, const std::string& repo_path,
                  const std::string& path, const ResolveFile& resolve_file) {
  const std::string unreadable = "无法读取未跟踪文件：" + path;
  const std::optional<RepoFile> file = resolve_file(repo_path, path);
  if (!file || file->relative.empty()) throw AiDiffInputError(unreadable);
  // Not blocking: a pipe put in the file's place must not hold the request.
  const unique_fd fd = file_system::open_to_read(paths::from_utf8(file->full));
  const auto info = fd ? file_system::open_file_status(fd) : std::nullopt;
  if (!info || info->kind != file_system::EntryKind::regular) throw AiDiffInputError(unreadable);
  const std::uintmax_t size = info->size;
  const std::string mime_type = ai_mime_type(std::string_view(path).substr(path.rfind('/') + 1));

  std::string content;
  if (!file_system::read_start(fd, BINARY_SAMPLE_BYTES, content)) throw AiDiffInputError(unreadable);
  bool described = looks_binary(mime_type, content, size > content.size());
  if (!described) {
    if (size > MAX_AI_DIFF_BYTES) throw AiDiffInputError("文本文件 " + path + " 超过 300 KB，请取消勾选后重试");
    // Read again whole, one byte beyond the limit at most: the file may have grown meanwhile.
    if (!file_system::read_start(fd, MAX_AI_DIFF_BYTES + 1, content)) throw AiDiffInputError(unreadable);
    described = !text::is_valid_utf8(content);
  }
  if (described) {
    MetadataOnlyFile entry{path, size, mime_type};
    change_text.add(metadata_only_section(entry), AiDiffSection::Kind::Description, path);
    metadata_only.push_back(std::move(entry));
    return;
  }
  if (content.size() > MAX_AI_DIFF_BYTES) throw AiDiffInputError("文本文件 " + path + " 超过 300 KB，请取消勾选后重试");
  const std::string header = "diff --git a/" + path + " b/" + path + "\nnew file mode 100644\n+++ b/" + path + "\n";
  change_text.add(header + content, AiDiffSection::Kind::NewFile, path, header.size());
}

}  // namespace

std::string ai_mime_type(std::string_view file_name) {
  const std::string lower = text::ascii_lower(file_name);
  for (const auto& [suffix, type] : NAME_TYPES) {
    if (lower.ends_with(suffix)) return std::string(type);
  }
  const std::optional<mime_guess::SystemType> guess = mime_guess::by_name(file_name);
  if (!guess || guess->mime_type == FALLBACK_MIME_TYPE) return FALLBACK_MIME_TYPE;
  // Scripts and source files that the system files under "application/" but declares to be text
  // (Ruby, Perl, shell dialects, TOML, …) are text to the AI too.
  if (!is_text_type(guess->mime_type) && guess->declared_text) return "text/plain";
  return guess->mime_type;
}

bool looks_binary(std::string_view mime_type, std::string_view sample, bool cut) {
  if (mime_type != FALLBACK_MIME_TYPE && !is_text_type(mime_type)) return true;
  if (sample.find('\0') != std::string_view::npos) return true;
  if (text::is_valid_utf8(sample)) return false;
  return !(cut && ends_in_cut_character(sample));
}

AiDiff prepare_ai_diff(const std::string& repo_path, const std::vector<SelectionElement>& selection,
                       const std::vector<AiChangedFile>& status_entries, const RunGit& run_git,
                       const ResolveFile& resolve_file) {
  std::unordered_map<std::string, bool> untracked;
  AiDiff result;
  result.files = validate_selection(selection, status_entries, untracked);

  std::vector<std::string> tracked;
  std::vector<std::string> added;
  for (const std::string& path : result.files) (untracked.at(path) ? added : tracked).push_back(path);

  ChangeText change_text;
  add_tracked_part(change_text, repo_path, tracked, run_git);
  for (const std::string& path : added) {
    add_new_file(change_text, result.metadata_only_files, repo_path, path, resolve_file);
  }

  if (change_text.holding()) {
    // The text starts with a header, never with white space: trimming moves no section.
    result.diff_text = text::trim(change_text.text());
    std::string().swap(change_text.text());
    result.diff_bytes = result.diff_text.size();
    result.sections = std::move(change_text.sections());
    for (AiDiffSection& section : result.sections) {
      section.end = std::min(section.end, result.diff_bytes);
      section.begin = std::min(section.begin, section.end);
    }
  } else {
    result.diff_bytes = change_text.size();
  }
  if (result.diff_bytes == 0) throw AiDiffInputError("选中的文件没有可供 AI 分析的内容");
  if (result.diff_bytes > MAX_AI_DIFF_BYTES) {
    throw AiDiffInputError("选中的改动共 " + std::to_string(result.diff_bytes / 1024) + " KB，超过 300 KB，请减少文件后重试");
  }
  result.fingerprint = digest::sha256_hex(result.diff_text);
  return result;
}
