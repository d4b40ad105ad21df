#include "git/repo_operation.h"

#include <gtest/gtest.h>

#include <functional>

#include "git/git_actions.h"
#include "http/frame.h"
#include "tests/support/real_git.h"
#include "tests/support/git_fixture.h"
#include "tests/support/temp_dir.h"

namespace {

using testing_support::GitRepo;
using testing_support::TempDir;

// f.txt changed differently on main and on the branch other, nothing merged yet.
GitRepo diverged_repo(const std::filesystem::path& path) {
  GitRepo repo = GitRepo::init(path);
  // Set in the repository itself, so that commits don't depend on an identity configured on the
  // machine.
  repo.run({"config", "user.name", "Tessary Test"});
  repo.run({"config", "user.email", "test@tessary.invalid"});
  repo.commit_file("f.txt", "base\n", "base");
  repo.run({"checkout", "-q", "-b", "other"});
  repo.commit_file("f.txt", "other\n", "other side");
  repo.run({"checkout", "-q", "main"});
  repo.commit_file("f.txt", "main\n", "main side");
  return repo;
}

// Runs a git command that stops at a conflict (and so exits non-zero).
void stop_at_conflict(const std::filesystem::path& folder, const std::vector<std::string>& args) {
  // The helper throws when Git exits non-zero. A command that went through without a conflict
  // fails the expectation, so a scenario can't go on unnoticed with nothing in progress.
  EXPECT_THROW(testing_support::git(folder, args), std::runtime_error) << args.front();
}

struct Scenario {
  std::string name;
  std::function<void(const GitRepo&)> start;
  // What operation_in_progress must return; nullopt stands for no operation.
  std::optional<std::string> operation;
};

// The names are also keys: the abort test looks its scenarios up by them.
const std::vector<Scenario>& scenarios() {
  static const std::vector<Scenario> all = {
      {"merge", [](const GitRepo& r) { stop_at_conflict(r.path(), {"merge", "-q", "other"}); }, "merge"},
      {"rebase",
       [](const GitRepo& r) {
         // The rebased branch is `other`, so the abort has to lead back to it and not to main.
         r.run({"checkout", "-q", "other"});
         stop_at_conflict(r.path(), {"rebase", "main"});
       },
       "rebase"},
      {"apply-style rebase",
       [](const GitRepo& r) {
         r.run({"checkout", "-q", "other"});
         // This backend keeps its state in rebase-apply, where the default one uses rebase-merge,
         // so both folder checks are exercised.
         stop_at_conflict(r.path(), {"rebase", "--apply", "main"});
       },
       "rebase"},
      {"cherry-pick", [](const GitRepo& r) { stop_at_conflict(r.path(), {"cherry-pick", "other"}); }, "cherry_pick"},
      {"revert",
       [](const GitRepo& r) {
         // Reverting the newest commit would succeed. With "later" on top, HEAD~1 is the change
         // from "base" to "main", and undoing it conflicts because the line now reads "later".
         r.commit_file("f.txt", "later\n", "later");
         stop_at_conflict(r.path(), {"revert", "--no-edit", "HEAD~1"});
       },
       "revert"},
      // `git am` keeps its state in rebase-apply too, but is no rebase.
      {"am",
       [](const GitRepo& r) {
         // The patch turns "base" into "other" and can't apply to "main". It is written beside the
         // repository, outside its working tree.
         testing_support::write_file(r.path() / "../p.patch", r.run({"format-patch", "-1", "other", "--stdout"}) + "\n");
         stop_at_conflict(r.path(), {"am", (r.path() / "../p.patch").string()});
       },
       std::nullopt},
      {"nothing", [](const GitRepo&) {}, std::nullopt},
  };
  return all;
}

TEST(OperationInProgress, ReadFromTheMarkersGitLeaves) {
  for (const Scenario& s : scenarios()) {
    SCOPED_TRACE(s.name);
    // Made anew in each round, so no marker of one scenario reaches the next.
    TempDir dir;
    const GitRepo repo = diverged_repo(dir / "repo");
    s.start(repo);
    EXPECT_EQ(operation_in_progress(repo.path().string()), s.operation);
  }
}

TEST(OperationInProgress, FollowsAGitFileToTheRealGitFolder) {
  TempDir dir;
  const GitRepo repo = diverged_repo(dir / "repo");
  // A linked worktree: its .git is a file with an absolute path, and the merge state is its own.
  repo.run({"worktree", "add", "-q", "-b", "side", (dir / "linked").string(), "main"});
  stop_at_conflict(dir / "linked", {"merge", "-q", "other"});
  EXPECT_TRUE(std::filesystem::is_regular_file(dir / "linked" / ".git"));
  EXPECT_EQ(operation_in_progress((dir / "linked").string()), "merge");
  // The main tree shares the repository but not the merge, whose MERGE_HEAD is in the linked
  // tree's own folder.
  EXPECT_EQ(operation_in_progress(repo.path().string()), std::nullopt);

  // A relative path is relative to the folder that holds the .git file.
  const GitRepo moved = diverged_repo(dir / "moved");
  std::filesystem::rename(dir / "moved" / ".git", dir / "store.git");
  testing_support::write_file(dir / "moved" / ".git", "gitdir: ../store.git\n");
  stop_at_conflict(dir / "moved", {"merge", "-q", "other"});
  // The expected path keeps its "..", since git_dir_of joins the two parts without normalizing
  // them.
  EXPECT_EQ(git_dir_of((dir / "moved").string()), dir / "moved" / "../store.git");
  EXPECT_EQ(operation_in_progress((dir / "moved").string()), "merge");

  testing_support::write_file(dir / "broken" / ".git", "not a gitdir line\n");
  // Without the prefix the file points nowhere. The next check goes further and names a folder
  // that doesn't exist.
  EXPECT_EQ(git_dir_of((dir / "broken").string()), std::nullopt);
  EXPECT_EQ(operation_in_progress((dir / "missing").string()), std::nullopt);
}

TEST(AbortOperation, EachOperationIsUndoneByItsOwnAbort) {
  const std::pair<std::string, std::string> messages[] = {
      {"merge", "已中止合并"}, {"rebase", "已中止变基"}, {"apply-style rebase", "已中止变基"},
      {"cherry-pick", "已中止拣选"}, {"revert", "已中止还原"}};
  for (const auto& [name, message] : messages) {
    SCOPED_TRACE(name);
    const Scenario& s = *std::find_if(scenarios().begin(), scenarios().end(),
                                      [&](const Scenario& candidate) { return candidate.name == name; });
    TempDir dir;
    const GitRepo repo = diverged_repo(dir / "repo");
    s.start(repo);
    // Where HEAD stood before: the rebased branch for a rebase, the current commit otherwise.
    const bool rebase = name.find("rebase") != std::string::npos;
    // Taken after the operation has stopped. A rebase detaches HEAD and moves the branch only at
    // its end, so `other` still names the old commit; the other operations haven't moved HEAD.
    const std::string before = repo.run({"rev-parse", rebase ? "other" : "HEAD"});
    EXPECT_EQ(abort_operation(repo.path().string(), real_run_git()), message);
    EXPECT_EQ(operation_in_progress(repo.path().string()), std::nullopt);
    EXPECT_EQ(repo.run({"rev-parse", "HEAD"}), before);
    // This command fails on a detached HEAD, so it also shows that an aborted rebase is back on
    // its branch.
    EXPECT_EQ(repo.run({"symbolic-ref", "--short", "HEAD"}), rebase ? "other" : "main");
    EXPECT_EQ(repo.run({"status", "--porcelain"}), "");
  }
}

TEST(AbortOperation, RefusedWithoutAnOperationAndGitFailuresCarryGitsText) {
  TempDir dir;
  const GitRepo repo = diverged_repo(dir / "repo");
  try {
    abort_operation(repo.path().string(), real_run_git());
    // Without this line the test would pass if nothing were thrown.
    ADD_FAILURE() << "no refusal";
  } catch (const UserError& e) {
    EXPECT_STREQ(e.what(), "当前没有进行中的操作");
    EXPECT_EQ(reply_status(e), 409);
    EXPECT_EQ(e.code_member, UserError::CodeMember::Absent);  // the reply is {"error": …} alone
  }
  // A failure that real Git won't produce on demand.
  testing_support::write_file(repo.path() / ".git" / "REVERT_HEAD", "0000000000000000000000000000000000000000\n");
  // The marker file alone makes this a revert, so the first argument is "revert" and the text
  // becomes "fatal: cannot revert". The exit code 128 turns it into the internal error checked
  // below.
  const RunGit failing = [](const std::string&, const std::vector<std::string>& args) {
    return GitResult{"", "fatal: cannot " + args.front(), 128};
  };
  try {
    abort_operation(repo.path().string(), failing);
    ADD_FAILURE() << "no failure";
  } catch (const UserError& e) {
    EXPECT_STREQ(e.what(), "fatal: cannot revert");
    EXPECT_EQ(reply_status(e), 500);
  }
}

}  // namespace
