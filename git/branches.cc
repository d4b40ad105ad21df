/*
 * Lists branches, switches to or creates them, and works out how to publish one, with run_git
 * running each Git command. No list is kept between calls: switching and creating read the
 * branches again and check the name against them. Whatever moves the working tree then passes
 * refuse_during_operation before run_switch. Publishing is only prepared here: publish_target
 * picks branch and remote, and publish_args turns them into a push command. Refusals and Git
 * failures leave as exceptions carrying text for the user.
 */
#include "git/branches.h"

#include <algorithm>

#include "base/text.h"
#include "git/remote_config.h"
#include "git/repo_operation.h"

// One line per ref with four fields split by NUL, which no ref name can contain. parse_branch_list
// reads the fields by position, so a change in order or number must be made there too.
const std::vector<std::string> BRANCH_LIST_ARGS = {
    "for-each-ref", "--format=%(refname)%00%(upstream:short)%00%(HEAD)%00%(symref)", "refs/heads", "refs/remotes"};

namespace {

constexpr std::string_view LOCAL_PREFIX = "refs/heads/";
constexpr std::string_view REMOTE_PREFIX = "refs/remotes/";

// Git's own text for a failure: standard error, else standard output, else a sentence of our own.
std::vector<std::string> remote_names(const std::string& repo_path, const RunGit& run_git) {
  const GitResult result = run_git(repo_path, REMOTE_CONFIG_ARGS);
  // An empty list has consequences for both callers: parse_branch_list then drops every
  // remote-tracking ref, and publish_target reports that there is no remote.
  if (result.code != 0) return {};  // 1 with nothing said: no remote at all
  const std::optional<RemoteConfig> config = parse_remote_config(result.out);
  return config ? config->names : std::vector<std::string>{};
}

// The pointer returned points into `list`, so it is good only while that list lives unchanged.
const LocalBranch* find_local(const BranchList& list, const std::string& name) {
  const auto found =
      std::find_if(list.local.begin(), list.local.end(), [&name](const LocalBranch& b) { return b.name == name; });
  return found == list.local.end() ? nullptr : &*found;
}

// Switching moves the working tree: Git refuses it in the middle of a merge or the like, and
// the user has to finish that first.
void refuse_during_operation(const std::string& repo_path) {
  const std::optional<std::string> operation = operation_in_progress(repo_path);
  if (!operation) return;
  const char* noun = *operation == "merge" ? "合并" : *operation == "rebase" ? "变基"
                     : *operation == "cherry_pick" ? "拣选" : "还原";
  throw UserError(std::string("有进行中的") + noun + "，请先完成或中止后再切换分支", ErrorKind::conflict);
}

std::string run_switch(const std::string& repo_path, const RunGit& run_git, const std::vector<std::string>& args,
                       const std::string& done) {
  const GitResult result = run_git(repo_path, args);
  if (result.code == 0) return done;
  const std::string said = git_failure_text(result);
  // Git uses these words both for changed tracked files and for untracked files in the way, so one
  // test covers both.
  if (said.find("would be overwritten") != std::string::npos) {
    throw DetailedUserError("本地改动会被切换覆盖，请先提交或暂存这些改动后再切换分支", ErrorKind::conflict, said);
  }
  throw DetailedUserError("切换分支失败", ErrorKind::internal, said);
}

}  // namespace

BranchList parse_branch_list(const std::string& output, const std::vector<std::string>& names) {
  BranchList list;
  for (const std::string& line : text::split(output, "\n")) {
    // The length 1 is needed: built from "\0" alone, the view would be empty, as its length would
    // stop at the NUL.
    const std::vector<std::string> fields = text::split(line, std::string_view("\0", 1));
    if (fields.size() != 4) continue;
    const std::string& ref = fields[0];
    if (ref.starts_with(LOCAL_PREFIX)) {
      LocalBranch branch;
      branch.name = ref.substr(LOCAL_PREFIX.size());
      if (!fields[1].empty()) branch.upstream = fields[1];
      branch.current = fields[2] == "*";
      // With a detached HEAD no branch carries the star, and list.current keeps its initial value.
      if (branch.current) list.current = branch.name;
      list.local.push_back(std::move(branch));
    } else if (ref.starts_with(REMOTE_PREFIX) && fields[3].empty()) {  // a symbolic ref: the remote's HEAD
      const std::string short_name = ref.substr(REMOTE_PREFIX.size());
      const std::string* remote = nullptr;
      for (const std::string& name : names) {
        // Remote names may contain slashes, so the longest match wins: with remotes "team" and
        // "team/eu", the ref "team/eu/main" belongs to "team/eu" and its branch is "main". The
        // size test demands at least one character after the slash.
        if (short_name.size() > name.size() + 1 && short_name.starts_with(name + "/") &&
            (!remote || name.size() > remote->size())) {
          remote = &name;
        }
      }
      if (!remote) continue;
      list.remote.push_back(RemoteBranch{short_name, *remote, short_name.substr(remote->size() + 1)});
    }
  }
  return list;
}

BranchList list_branches(const std::string& repo_path, const RunGit& run_git) {
  const GitResult result = run_git(repo_path, BRANCH_LIST_ARGS);
  if (result.code != 0) throw DetailedUserError("无法读取分支列表", ErrorKind::internal, git_failure_text(result));
  return parse_branch_list(result.out, remote_names(repo_path, run_git));
}

std::string switch_to_local_branch(const std::string& repo_path, const RunGit& run_git, const std::string& name) {
  const BranchList list = list_branches(repo_path, run_git);
  // Without this check, git switch could take a name that exists only on a remote and create a
  // local branch for it.
  if (!find_local(list, name)) throw UserError("找不到分支：" + name, ErrorKind::not_found);
  refuse_during_operation(repo_path);
  return run_switch(repo_path, run_git, {"switch", name}, "已切换到分支 " + name);
}

std::string switch_to_remote_branch(const std::string& repo_path, const RunGit& run_git,
                                    const std::string& remote_branch) {
  const BranchList list = list_branches(repo_path, run_git);
  const auto found = std::find_if(list.remote.begin(), list.remote.end(),
                                  [&](const RemoteBranch& b) { return b.name == remote_branch; });
  if (found == list.remote.end()) throw UserError("找不到远端分支：" + remote_branch, ErrorKind::not_found);
  const std::string& name = found->branch;
  if (const LocalBranch* local = find_local(list, name)) {
    // A local branch without an upstream counts as different too, so it is never switched to as if
    // it tracked the remote one.
    if (local->upstream != remote_branch) {
      throw UserError("本地已有同名分支 " + name + "，它没有跟踪 " + remote_branch + "，请直接切换到本地分支",
                      ErrorKind::conflict);
    }
    refuse_during_operation(repo_path);
    return run_switch(repo_path, run_git, {"switch", name}, "已切换到分支 " + name);
  }
  refuse_during_operation(repo_path);
  // For "origin/feature/x" under the remote "origin", this creates "feature/x" and sets
  // "origin/feature/x" as its upstream.
  return run_switch(repo_path, run_git, {"switch", "-c", name, "--track", remote_branch},
                    "已创建分支 " + name + " 并跟踪 " + remote_branch);
}

std::string create_branch(const std::string& repo_path, const RunGit& run_git, const std::string& requested,
                          bool switch_to_it) {
  const std::string name = text::trim(requested);
  if (name.empty()) throw UserError("分支名称不能为空");
  // Git answers a name such as "@{-1}" with the branch it stands for: only a name that comes
  // back as itself is a new name.
  const GitResult checked = run_git(repo_path, {"check-ref-format", "--branch", name});
  if (checked.code != 0 || checked.out != name) {
    throw DetailedUserError("分支名称无效：" + name, ErrorKind::invalid_input,
                               checked.code != 0 ? git_failure_text(checked) : "");
  }
  if (find_local(list_branches(repo_path, run_git), name)) {
    throw UserError("分支 " + name + " 已存在", ErrorKind::conflict);
  }
  // Creating without switching leaves the working tree alone, so it is allowed even during a merge
  // or rebase.
  if (!switch_to_it) {
    const GitResult created = run_git(repo_path, {"branch", name});
    if (created.code != 0) throw DetailedUserError("创建分支失败", ErrorKind::internal, git_failure_text(created));
    return name;
  }
  refuse_during_operation(repo_path);
  // Failure arrives as an exception, so the returned text can be ignored.
  run_switch(repo_path, run_git, {"switch", "-c", name}, "");
  return name;
}

PublishTarget publish_target(const std::string& repo_path, const RunGit& run_git) {
  // With -q a detached HEAD gives a non-zero code and no message, which the next test turns into
  // our own.
  const GitResult head = run_git(repo_path, {"symbolic-ref", "--short", "-q", "HEAD"});
  if (head.code != 0 || head.out.empty()) {
    throw UserError("当前不在任何分支上（分离的 HEAD），无法发布", ErrorKind::conflict);
  }
  const GitResult upstream = run_git(repo_path, {"rev-parse", "--abbrev-ref", "--symbolic-full-name", "@{u}"});
  // Failure is the expected answer here: Git can't resolve @{u} for a branch that has no upstream.
  if (upstream.code == 0 && !upstream.out.empty()) {
    throw UserError("分支 " + head.out + " 已有上游分支 " + upstream.out, ErrorKind::conflict);
  }
  const std::string remote = preferred_remote(remote_names(repo_path, run_git));
  if (remote.empty()) throw UserError("这个仓库没有配置远端，无法发布分支", ErrorKind::conflict);
  return PublishTarget{head.out, remote};
}

std::vector<std::string> publish_args(const PublishTarget& target) {
  // -u records the upstream, so after a successful push publish_target refuses the same branch.
  return {"push", "-u", target.remote, target.branch};
}
