#include "git/stash.h"

#include "base/text.h"
#include "git/git_actions.h"

namespace {

std::string stash_name(int index) { return "stash@{" + std::to_string(index) + "}"; }

// "On main: message" for a stash with a message, "WIP on main: abc1234 subject" without.
void split_subject(const std::string& subject, StashEntry& entry) {
  const size_t colon = subject.find(": ");
  std::string head = subject.substr(0, colon);
  entry.message = colon == std::string::npos ? subject : subject.substr(colon + 2);
  for (const std::string_view prefix : {std::string_view("WIP on "), std::string_view("On ")}) {
    if (colon != std::string::npos && head.starts_with(prefix)) {
      entry.branch = head.substr(prefix.size());
      return;
    }
  }
  entry.message = subject;
}

// The paths of Git's "CONFLICT (...): Merge conflict in <path>" lines.
std::vector<std::string> conflicted_paths(const std::string& output) {
  std::vector<std::string> paths;
  constexpr std::string_view MARK = "Merge conflict in ";
  for (const std::string& line : text::split(output, "\n")) {
    if (!line.starts_with("CONFLICT")) continue;
    const size_t at = line.find(MARK);
    paths.push_back(at == std::string::npos ? line : line.substr(at + MARK.size()));
  }
  return paths;
}

}  // namespace

std::vector<StashEntry> parse_stash_list(std::string_view output) {
  std::vector<StashEntry> entries;
  for (const std::string& line : text::split(output, "\n")) {
    const std::vector<std::string> fields = text::split(line, "\x1f");
    if (fields.size() < 4) continue;
    StashEntry entry;
    const std::string& name = fields[0];
    if (!name.starts_with("stash@{") || !name.ends_with("}")) continue;
    try {
      entry.index = std::stoi(name.substr(7, name.size() - 8));
      entry.time = std::stoll(fields[2]);
    } catch (const std::exception&) {
      continue;
    }
    entry.commit = fields[1];
    // A subject holding the separator is put back together.
    std::vector<std::string> subject(fields.begin() + 3, fields.end());
    split_subject(text::join(subject, "\x1f"), entry);
    entries.push_back(std::move(entry));
  }
  return entries;
}

std::vector<StashEntry> list_stashes(const std::string& repo_path, const RunGit& run_git) {
  const GitResult listed = run_git(repo_path, {"stash", "list", STASH_LIST_FORMAT});
  if (listed.code != 0) {
    throw UndoError("无法读取贮藏列表", ErrorKind::internal, std::nullopt, git_text(listed.out, listed.err));
  }
  return parse_stash_list(listed.out);
}

void stash_changes(const std::string& repo_path, std::string_view message, const RunGit& run_git) {
  const std::string trimmed = text::trim(message);
  // An argument ends at its first NUL: Git would record only the part before it.
  if (trimmed.find('\0') != std::string::npos) throw UndoError("贮藏说明不能包含空字符");
  if (run_git(repo_path, {"rev-parse", "--verify", "-q", "HEAD"}).code != 0) {
    throw UndoError("当前分支还没有提交，无法贮藏改动", ErrorKind::conflict);
  }
  std::vector<std::string> args = {"stash", "push", "--include-untracked"};
  if (!trimmed.empty()) args.insert(args.end(), {"-m", trimmed});
  const GitResult pushed = run_git(repo_path, args);
  if (pushed.code != 0) {
    throw UndoError("贮藏改动失败", ErrorKind::internal, std::nullopt, git_text(pushed.out, pushed.err));
  }
  // Git answers success, with this line, when it had nothing to put aside.
  if (pushed.out.find("No local changes to save") != std::string::npos) {
    throw UndoError("没有可以贮藏的改动", ErrorKind::conflict);
  }
}

std::string stash_step(const std::string& repo_path, int index, std::string_view commit, StashStep step,
                       const RunGit& run_git) {
  const std::string name = stash_name(index);
  const GitResult current = run_git(repo_path, {"rev-parse", "--verify", "-q", name});
  if (index < 0 || commit.empty() || current.code != 0 || current.out != commit) {
    throw UndoError("贮藏列表已变化，请刷新后重试", ErrorKind::conflict, STASH_LIST_CHANGED);
  }
  if (step == StashStep::drop) {
    const GitResult dropped = run_git(repo_path, {"stash", "drop", "-q", name});
    if (dropped.code != 0) {
      throw UndoError("删除贮藏失败", ErrorKind::internal, std::nullopt, git_text(dropped.out, dropped.err));
    }
    return "已删除贮藏";
  }
  const bool pop = step == StashStep::pop;
  const GitResult applied = run_git(repo_path, {"stash", pop ? "pop" : "apply", name});
  if (applied.code == 0) return pop ? "已恢复贮藏并从列表中移除" : "已应用贮藏";
  const std::vector<std::string> conflicts = conflicted_paths(applied.out);
  if (!conflicts.empty()) {
    throw UndoError("应用贮藏时出现冲突：" + path_preview(conflicts) + "。贮藏仍然保留，请解决冲突后再提交",
                    ErrorKind::conflict, STASH_CONFLICT, git_text(applied.out, applied.err));
  }
  throw UndoError(pop ? "恢复贮藏失败" : "应用贮藏失败", ErrorKind::conflict, std::nullopt,
                  git_text(applied.out, applied.err));
}
