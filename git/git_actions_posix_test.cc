// Commits through pre-commit hooks that are shell scripts, and a hook's process after a time-out:
// POSIX only (Git for Windows runs hooks through its own shell).
#include "git/git_actions.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <cstdlib>
#include <fstream>
#include <thread>

#include "base/process.h"
#include "http/frame.h"
#include "tests/support/git_fixture.h"
#include "tests/support/real_git.h"
#include "tests/support/temp_dir.h"

namespace {

using testing_support::GitRepo;
using testing_support::TempDir;

// The runner uses the user's own git settings; the repository carries an identity so that
// commits work on a machine without one.
GitRepo make_repo(const TempDir& dir) {
  GitRepo repo = GitRepo::init(dir / "repo");
  repo.set_identity();
  repo.commit_file("a.txt", "a\n", "initial");
  repo.commit_file("b.txt", "b\n", "second");
  return repo;
}

using Paths = std::set<std::string>;
using Files = std::vector<std::string>;

// Whether a process has ended within a few seconds: gone, or a zombie its new parent has not
// collected yet (a hook whose git ended first is handed to another parent).
bool has_ended(pid_t pid) {
  for (int i = 0; i < 500; ++i) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return true;
    const size_t name_end = line.rfind(')');
    if (name_end != std::string::npos && line.size() > name_end + 2 && line[name_end + 2] == 'Z') return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// Runs `action` and returns the GitActionError it raised; fails the test when none was raised.
template <typename Action>
GitActionError error_of(Action action) {
  try {
    action();
  } catch (const GitActionError& e) {
    return e;
  }
  ADD_FAILURE() << "no GitActionError";
  return GitActionError("");
}

TEST(CommitFiles, FailedCommitReportsGitsTextAndLeavesTheSelectionStaged) {
  TempDir dir;
  const GitRepo repo = make_repo(dir);
  testing_support::write_file(repo.path() / ".git/hooks/pre-commit", "#!/bin/sh\necho 'hook says no' >&2\nexit 1\n");
  std::filesystem::permissions(repo.path() / ".git/hooks/pre-commit", std::filesystem::perms::owner_all);
  repo.write("a.txt", "changed\n");
  const std::string head = repo.run({"rev-parse", "HEAD"});
  const GitActionError e = error_of([&] {
    commit_files(repo.path().string(), checked_commit_message(repo.path().string(), "Change a"), Files{"a.txt"},
                 real_run_git(), resolve_repo_file, Paths{"a.txt"});
  });
  EXPECT_STREQ(e.what(), "提交失败：hook says no");
  EXPECT_EQ(reply_status(e), 500);
  EXPECT_EQ(e.code, std::nullopt);
  EXPECT_EQ(repo.run({"rev-parse", "HEAD"}), head);
  EXPECT_EQ(repo.run({"diff", "--cached", "--name-only"}), "a.txt");
}

// A pre-commit hook that runs past the runner's 30 s, as test suites and linters do. Git is asked to
// end, removes its index lock, and the next commit works, here or in a terminal.
TEST(CommitFiles, AHookPastTheTimeOutEndsTheCommitWithoutLeavingTheIndexLocked) {
  TempDir dir;
  const GitRepo repo = make_repo(dir);
  const std::filesystem::path hook = repo.path() / ".git/hooks/pre-commit";
  testing_support::write_file(hook, "#!/bin/sh\necho $$ > .git/hook.pid\nsleep 40\n");
  std::filesystem::permissions(hook, std::filesystem::perms::owner_all);
  repo.write("a.txt", "changed\n");
  const GitActionError e = error_of([&] {
    commit_files(repo.path().string(), checked_commit_message(repo.path().string(), "Change a"), Files{"a.txt"},
                 real_run_git(), resolve_repo_file, Paths{"a.txt"});
  });
  EXPECT_TRUE(std::string(e.what()).starts_with("提交失败：Git 命令超时（30 秒）：git commit")) << e.what();
  EXPECT_EQ(std::string(e.what()).find("锁文件"), std::string::npos) << e.what();
  for (const auto& entry : std::filesystem::directory_iterator(repo.path() / ".git")) {
    EXPECT_FALSE(entry.path().filename().string().ends_with(".lock")) << entry.path();
  }
  std::ifstream pid_file(repo.path() / ".git/hook.pid");
  pid_t hook_pid = 0;
  pid_file >> hook_pid;
  ASSERT_GT(hook_pid, 1);
  EXPECT_TRUE(has_ended(hook_pid)) << "the hook outlived the commit";

  std::filesystem::remove(hook);
  commit_files(repo.path().string(), checked_commit_message(repo.path().string(), "Change a"), Files{"a.txt"},
               real_run_git(), resolve_repo_file, Paths{"a.txt"});
  EXPECT_EQ(repo.run({"log", "-1", "--format=%s"}), "Change a");
}

}  // namespace
