/*
 * Lists the lock files in a repository's Git folders and words the difference between two such
 * listings, one taken before a Git call and one after.
 */
#include "git/git_locks.h"

#include <vector>

#include "base/file_system.h"
#include "base/text.h"
#include "base/utf8_path.h"
#include "git/ref_files.h"

namespace {

void add_locks_in(const std::filesystem::path& folder, std::set<std::string>& locks) {
  const auto entries = file_system::list_folder(folder);
  // A folder that can't be listed adds nothing.
  if (!entries) return;
  for (const file_system::ListedEntry& entry : *entries) {
    const std::string_view name = entry.name;
    // The size check skips a file named just ".lock", which locks no other file.
    if (name.size() > 5 && name.ends_with(".lock")) locks.insert(paths::to_utf8(folder / paths::from_utf8(entry.name)));
  }
}

}  // namespace

std::set<std::string> git_lock_files(const std::string& repo_path) {
  std::set<std::string> locks;
  const auto folders = git_folders(repo_path);
  if (!folders) return locks;
  add_locks_in(folders->first, locks);
  // The two differ in a linked worktree; otherwise one listing is enough.
  if (folders->second != folders->first) add_locks_in(folders->second, locks);
  return locks;
}

std::string locks_left_note(const std::set<std::string>& before, const std::set<std::string>& after) {
  std::vector<std::string> left;
  for (const std::string& lock : after) {
    if (!before.contains(lock)) left.push_back(lock);
  }
  if (left.empty()) return "";
  return "Git 超时被停止，留下了锁文件 " + text::join(left, "、") + "，确认没有其他 Git 进程在运行后请删除它";
}
