#include "repo/repo_messages.h"

#include "git/read_failure.h"

std::string read_failure_reason(const GitResult& result, const std::string& repo_path) {
  const ReadFailure failure = read_failure_of(result, repo_path);
  switch (failure.kind) {
    case ReadFailure::Kind::ownership_refused:
      return "Git 拒绝读取：该文件夹属于其他用户。如信任它，可运行 git config --global --add safe.directory " +
             failure.text;
    case ReadFailure::Kind::git_said: return failure.text;
    case ReadFailure::Kind::nothing_said: break;
  }
  return "Git 未返回具体原因（退出码 " + std::to_string(failure.exit_code) + "）";
}

const char* network_action_word(NetworkAction action) {
  switch (action) {
    case NetworkAction::push: return "推送";
    case NetworkAction::pull: return "拉取";
    case NetworkAction::fetch: return "获取";
  }
  return "获取";
}
