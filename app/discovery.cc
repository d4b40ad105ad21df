/*
 * Finds Git repositories by walking the folders below a scan root one level at a time, and
 * translates between those folders and repository ids. list_folder yields both the sub-folders to
 * enter and a cheap hint about .git; in the walk, git runs only where that hint is present. Worker
 * threads take a level's folders from parallel_for and share the result list under a mutex, and a
 * final sort removes the effect of their timing. resolve_repo turns an id back into a folder and
 * checks containment and repository status before returning it.
 */
#include "app/discovery.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>

#include "base/paths.h"
#include "base/text.h"

const std::vector<std::string> EXCLUDED_SCAN_DIRS = {".hg",   "build",  "target",      "__pycache__",
                                                     ".svn",  ".tox",   ".venv",       "dist",
                                                     "venv",  "node_modules", ".git"};

namespace {

bool is_excluded(const std::string& name) {
  return std::find(EXCLUDED_SCAN_DIRS.begin(), EXCLUDED_SCAN_DIRS.end(), name) != EXCLUDED_SCAN_DIRS.end();
}

// Depth-first order with sub-folders sorted by name is the order of the component lists.
bool walk_order(const std::string& a, const std::string& b) {
  // Plain string order would differ: "." sorts before "/", so "a.b" would precede "a/z", whereas
  // by components "a" is a prefix of "a.b" and "a/z" comes first.
  const std::vector<std::string> ca = text::split(a, "/");
  const std::vector<std::string> cb = text::split(b, "/");
  return std::lexicographical_compare(ca.begin(), ca.end(), cb.begin(), cb.end());
}

}  // namespace

unsigned default_worker_count() {
  const unsigned cores = std::thread::hardware_concurrency();
  return std::clamp(cores == 0 ? 2u : cores, 2u, 8u);
}

void parallel_for(size_t count, unsigned workers, const std::function<void(size_t)>& fn) {
  // No more threads than items, and workers == 0 counts as 1. With count == 0 this is 0, and the
  // plain loop below runs no item.
  const size_t threads = std::min<size_t>(std::max(1u, workers), count);
  if (threads <= 1) {
    for (size_t i = 0; i < count; ++i) fn(i);
    return;
  }
  std::atomic<size_t> next{0};
  std::exception_ptr failure;
  std::mutex failure_mutex;
  auto work = [&] {
    for (size_t i = next++; i < count; i = next++) {
      try {
        fn(i);
      } catch (...) {
        // An exception that escaped a std::thread would end the process, so it is held here; the
        // first one caught is kept and later ones are dropped.
        std::lock_guard lock(failure_mutex);
        if (!failure) failure = std::current_exception();
      }
    }
  };
  std::vector<std::thread> pool;
  pool.reserve(threads - 1);
  for (size_t t = 1; t < threads; ++t) pool.emplace_back(work);
  work();
  for (auto& thread : pool) thread.join();
  if (failure) std::rethrow_exception(failure);
}

std::optional<FolderListing> list_folder(const std::filesystem::path& folder) {
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return std::nullopt;
  FolderListing listing;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    unsigned char type = entry->d_type;
    if (type == DT_UNKNOWN) {
      struct stat st{};
      // Some file systems leave d_type unknown. Not following links keeps the answer the same as
      // d_type would give, so a link to a folder is still a link.
      if (::fstatat(dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
      type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISLNK(st.st_mode) ? DT_LNK : S_ISREG(st.st_mode) ? DT_REG : DT_UNKNOWN;
    }
    if (name == ".git") {
      if (type == DT_DIR || type == DT_REG) {
        listing.has_git_entry = true;
      } else if (type == DT_LNK) {
        struct stat st{};
        listing.has_git_entry = ::fstatat(dirfd(dir), entry->d_name, &st, 0) == 0 &&
                                (S_ISDIR(st.st_mode) || S_ISREG(st.st_mode));
      }
    }
    // Links carry DT_LNK and are left out, which keeps the walk from looping or leaving the scan
    // root.
    if (type == DT_DIR && !is_excluded(name)) listing.sub_folders.push_back(name);
  }
  ::closedir(dir);
  std::sort(listing.sub_folders.begin(), listing.sub_folders.end());
  return listing;
}

namespace {

bool is_repository_top(const std::string& path, const RunGit& run_git) {
  // git searches upwards, so in a plain folder inside a repository this succeeds with the outer
  // folder; comparing the reported top with path rejects that case.
  const GitResult result = run_git(path, {"rev-parse", "--show-toplevel"});
  if (result.code != 0 || result.out.empty()) return false;
  return paths::canonical(result.out) == paths::canonical(path);
}

}  // namespace

bool is_git_repo(const std::string& path, const RunGit& run_git) {
  if (path.find('\0') != std::string::npos || !paths::is_directory(path)) return false;
  const std::filesystem::path git_entry = std::filesystem::path(path) / ".git";
  if (!paths::is_directory(git_entry) && !paths::is_regular_file(git_entry)) return false;
  return is_repository_top(path, run_git);
}

std::vector<std::string> discover_git_repos(const Workspace& workspace, unsigned workers,
                                            const std::function<void(const std::string&)>& on_found) {
  const std::string root = paths::canonical(workspace.scan_root).string();
  if (is_git_repo(root, workspace.run_git)) {
    if (on_found) on_found(root);
    return {root};
  }
  std::vector<std::string> found;
  std::mutex found_mutex;
  std::optional<FolderListing> root_listing = list_folder(root);
  if (!root_listing) return found;

  const std::string prefix = root == "/" ? "/" : root + "/";
  std::vector<std::string> level;
  for (const std::string& name : root_listing->sub_folders) level.push_back(prefix + name);
  // Level by level, each level's folders in parallel: a folder's test decides whether its
  // sub-folders are entered, so a level is complete before the next begins.
  while (!level.empty()) {
    // One slot per folder, so each task writes only children[i] and needs no lock for it.
    std::vector<std::vector<std::string>> children(level.size());
    parallel_for(level.size(), workers, [&](size_t i) {
      const std::string& folder = level[i];
      const std::optional<FolderListing> listing = list_folder(folder);
      if (!listing) return;
      if (listing->has_git_entry && is_repository_top(folder, workspace.run_git)) {
        // Called outside the lock, so with several workers on_found may run on several threads at
        // once.
        if (on_found) on_found(folder);
        std::lock_guard lock(found_mutex);
        found.push_back(folder);
        return;
      }
      for (const std::string& name : listing->sub_folders) children[i].push_back(folder + "/" + name);
    });
    std::vector<std::string> next;
    for (auto& group : children) {
      for (auto& child : group) next.push_back(std::move(child));
    }
    level = std::move(next);
  }
  // Levels are searched top down, so "b" is recorded before "a/z". Sorting the paths without their
  // common prefix puts "a/z" first again.
  std::sort(found.begin(), found.end(), [&](const std::string& a, const std::string& b) {
    return walk_order(a.substr(prefix.size()), b.substr(prefix.size()));
  });
  return found;
}

std::string repo_id_for(const std::string& path, const std::string& scan_root) {
  const std::string relative = std::filesystem::path(path).lexically_relative(scan_root).string();
  if (relative == "." || relative.empty()) return ROOT_REPOSITORY_ID;
  return relative;
}

std::optional<std::string> resolve_repo(const Workspace& workspace, const std::string& repo_id) {
  // A leading slash would make root / id drop root altogether.
  if (repo_id.empty() || repo_id.front() == '/' || repo_id.find('\0') != std::string::npos) return std::nullopt;
  const std::filesystem::path root = paths::canonical(workspace.scan_root);
  std::string id = repo_id;
  // The root id means the scan root only while that is a repository; otherwise it is taken as a
  // folder name.
  if (id == "." || (id == ROOT_REPOSITORY_ID && is_git_repo(root.string(), workspace.run_git))) id = ".";
  // Links and ".." are resolved before the containment test, so the test judges the final
  // location.
  const std::filesystem::path candidate = paths::canonical(root / id);
  if (!paths::is_within(root, candidate)) return std::nullopt;
  if (!is_git_repo(candidate.string(), workspace.run_git)) return std::nullopt;
  return candidate.string();
}

// Greedy, with one point to return to: on a mismatch the last "*" takes one more character and
// matching resumes behind it. "*ab" on "aab" fails at the second "a", then retries from index 1
// and matches. Earlier stars need no retry.
bool wildcard_match(std::u32string_view pattern, std::u32string_view text) {
  size_t p = 0, t = 0;
  size_t star_p = std::u32string_view::npos, star_t = 0;
  // Matches one bracket set at pattern[p] against c; returns the index after the set, or npos
  // when "[" is unclosed (then it stands for itself).
  auto match_set = [&](size_t at, char32_t c, bool& matched) -> size_t {
    size_t i = at + 1;
    bool negate = false;
    if (i < pattern.size() && pattern[i] == U'!') {
      negate = true;
      ++i;
    }
    const size_t first = i;
    bool hit = false;
    // A "]" standing first is a member, not the end: "[]a]" matches "]" or "a".
    while (i < pattern.size() && (pattern[i] != U']' || i == first)) {
      // A "-" just before the closing "]" makes no range, so "[a-]" matches "a" or "-".
      if (i + 2 < pattern.size() && pattern[i + 1] == U'-' && pattern[i + 2] != U']') {
        if (pattern[i] <= c && c <= pattern[i + 2]) hit = true;
        i += 3;
      } else {
        if (pattern[i] == c) hit = true;
        ++i;
      }
    }
    if (i >= pattern.size()) return std::u32string_view::npos;
    matched = hit != negate;
    return i + 1;
  };
  while (t < text.size()) {
    if (p < pattern.size()) {
      const char32_t pc = pattern[p];
      if (pc == U'*') {
        star_p = p++;
        star_t = t;
        continue;
      }
      if (pc == U'?') {
        ++p;
        ++t;
        continue;
      }
      if (pc == U'[') {
        bool matched = false;
        const size_t after = match_set(p, text[t], matched);
        if (after == std::u32string_view::npos) {
          if (text[t] == U'[') {
            ++p;
            ++t;
            continue;
          }
        } else if (matched) {
          p = after;
          ++t;
          continue;
        }
      } else if (pc == text[t]) {
        ++p;
        ++t;
        continue;
      }
    }
    if (star_p == std::u32string_view::npos) return false;
    p = star_p + 1;
    t = ++star_t;
  }
  while (p < pattern.size() && pattern[p] == U'*') ++p;
  // The text is used up here, so only trailing stars may have remained: "a*" matches "a", "a?"
  // does not.
  return p == pattern.size();
}

bool is_scanner_ignored(const std::string& path, const std::vector<std::string>& patterns) {
  if (patterns.empty()) return false;
  std::string normalised = path;
  std::replace(normalised.begin(), normalised.end(), '\\', '/');
  const std::u32string whole = text::to_u32(normalised);
  const size_t slash = whole.rfind(U'/');
  const std::u32string name = slash == std::u32string::npos ? whole : whole.substr(slash + 1);
  for (const std::string& pattern : patterns) {
    const std::u32string p = text::to_u32(pattern);
    if (wildcard_match(p, name) || wildcard_match(p, whole)) return true;
  }
  return false;
}
