/*
 * Runs selection checking, staging and committing against a real Git in a throwaway repository,
 * and reads the outcome back from Git itself. The cases go from the checks that need no repository
 * to staging and then committing. Refusals are pinned by message, reply status and machine code
 * together, since the page receives all three. Tests that change the index or HEAD build a
 * repository of their own, so their order does not matter.
 */
#include "git/git_actions.h"

#include <gtest/gtest.h>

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
  // Both files end up tracked and unchanged, so a later write shows as M and a removal as D, and
  // what a test finds in the index is its own doing.
  repo.commit_file("a.txt", "a\n", "initial");
  repo.commit_file("b.txt", "b\n", "second");
  return repo;
}

using Paths = std::set<std::string>;
using Files = std::vector<std::string>;

// Runs `action` and returns the GitActionError it raised; fails the test when none was raised.
template <typename Action>
GitActionError error_of(Action action) {
  // Only GitActionError is caught; an exception of another type leaves the helper and fails the
  // test by itself.
  try {
    action();
  } catch (const GitActionError& e) {
    return e;
  }
  // FAIL() returns from the function without a value and so can't be used here. ADD_FAILURE
  // records the failure and goes on, and the blank error below gives the caller something to
  // compare.
  ADD_FAILURE() << "no GitActionError";
  return GitActionError("");
}

TEST(SelectedPaths, KeepsFirstOccurrencesAndRefusesBadSelections) {
  TempDir dir;
  const std::string repo = (dir / "repo").string();
  std::filesystem::create_directories(repo);
  struct Case {
    Files files;
    Files expected;  // empty: refused with `error`
    std::string error;
  };
  // The size is counted before duplicates go: 500 times "a" passes and shrinks to one path, 501
  // times is refused. "dir\c" and "dir/c" become the same path, as do "a" and "./a". Nothing
  // exists in the folder, so "gone.txt" shows that a missing file may be selected, as a deletion
  // requires. One bad element refuses the whole selection.
  const Case cases[] = {
      {{"a", "a", "b"}, {"a", "b"}, ""},
      {{"./a", "dir\\c", "a", "dir/c", "gone.txt"}, {"a", "dir/c", "gone.txt"}, ""},
      {Files(500, "a"), {"a"}, ""},
      {Files(501, "a"), {}, "一次最多处理 500 个文件"},
      {{}, {}, "请先选择文件"},
      {{"a", "../x"}, {}, "选择中包含无效文件"},
      {{"/etc/passwd"}, {}, "选择中包含无效文件"},
      {{"a", ""}, {}, "选择中包含无效文件"},
      {{"."}, {}, "选择中包含无效文件"},
  };
  for (const Case& c : cases) {
    // Cut to 60 characters, or the lists of 500 names would drown the failure message.
    SCOPED_TRACE(testing::PrintToString(c.files).substr(0, 60));
    if (c.error.empty()) {
      EXPECT_EQ(selected_paths(repo, c.files, resolve_repo_file), c.expected);
    } else {
      const GitActionError e = error_of([&] { selected_paths(repo, c.files, resolve_repo_file); });
      EXPECT_STREQ(e.what(), c.error.c_str());
      EXPECT_EQ(reply_status(e), 400);
      EXPECT_EQ(e.code, std::nullopt);
    }
  }
}

TEST(RejectFilesNoLongerChanged, NamesUpToThreeMissingPaths) {
  const std::vector<std::string> abcd = {"a", "b", "c", "d"};
  struct Case {
    std::vector<std::string> paths;
    std::optional<Paths> current;
    std::string error;  // "" when accepted
  };
  // An empty set and nullopt are opposites: the first says nothing is changed now, so all four
  // paths are refused, while the second skips the comparison. With only "b" changed, three of four
  // are missing and all are named, so no "等 … 个文件" follows.
  const Case cases[] = {
      {abcd, Paths{}, "待提交文件已变化，请确认刷新后的列表：a、b、c 等 4 个文件"},
      {{"a", "b"}, Paths{"x"}, "待提交文件已变化，请确认刷新后的列表：a、b"},
      {abcd, Paths{"b"}, "待提交文件已变化，请确认刷新后的列表：a、c、d"},
      {abcd, Paths{"a", "b", "c", "d", "e"}, ""},
      {abcd, std::nullopt, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    if (c.error.empty()) {
      EXPECT_NO_THROW(reject_files_no_longer_changed(c.paths, c.current));
    } else {
      const GitActionError e = error_of([&] { reject_files_no_longer_changed(c.paths, c.current); });
      EXPECT_EQ(e.what(), c.error);
      EXPECT_EQ(reply_status(e), 409);
      EXPECT_EQ(e.code, "file_list_changed");
    }
  }
}

TEST(IsMissingPathError, NeedsPathspecAndOneOfTheMissingPhrases) {
  // The word "pathspec" and a missing phrase are both needed, in any letter case. The fourth and
  // fifth entries each have just one of them.
  const std::pair<std::string, bool> cases[] = {
      {"fatal: pathspec 'x.txt' did not match any files", true},
      {"error: PATHSPEC 'X' DID NOT MATCH any file(s) known to git", true},
      {"fatal: Pathspec 'x' does not exist", true},
      {"error: did not match any files", false},
      {"fatal: pathspec magic not supported by this command", false},
      {"", false},
  };
  for (const auto& [err, expected] : cases) EXPECT_EQ(is_missing_path_error(err), expected) << err;
}

TEST(StageFiles, StagesChangesDeletionsAndNewFiles) {
  TempDir dir;
  const GitRepo repo = make_repo(dir);
  // One change of each kind: modified, deleted, and untracked in a folder whose name has a space.
  repo.write("a.txt", "changed\n");
  repo.remove("b.txt");
  repo.write("new dir/c.txt", "new\n");
  const Paths current = {"a.txt", "b.txt", "new dir/c.txt"};
  const std::vector<std::string> staged =
      stage_files(repo.path().string(), Files{"a.txt", "b.txt", "a.txt", "new dir/c.txt"},
                  real_run_git(), resolve_repo_file, current);
  // "a.txt" was selected twice but is returned once, at its first place.
  EXPECT_EQ(staged, (std::vector<std::string>{"a.txt", "b.txt", "new dir/c.txt"}));
  EXPECT_EQ(repo.run({"diff", "--cached", "--name-status"}), "M\ta.txt\nD\tb.txt\nA\tnew dir/c.txt");
}

TEST(StageFiles, RefusalsLeaveTheIndexUntouched) {
  TempDir dir;
  const GitRepo repo = make_repo(dir);
  repo.write("a.txt", "changed\n");
  repo.write("b.txt", "changed\n");
  const std::string repo_path = repo.path().string();
  struct Case {
    std::string name;
    std::function<void()> action;
    int status;
    std::optional<std::string> code;
    std::string error;
  };
  // The NUL case passes the length 3 explicitly; built from the bare literal, the string would end
  // at the NUL and be the acceptable message "a".
  const Case cases[] = {
      {"selection made on an old list",
       [&] { stage_files(repo_path, Files{"a.txt", "b.txt"}, real_run_git(), resolve_repo_file, Paths{"a.txt"}); },
       409, "file_list_changed", "待提交文件已变化，请确认刷新后的列表：b.txt"},
      // Listed as changed when the status was read, gone by the time git add runs.
      {"file vanished after the check",
       [&] { stage_files(repo_path, Files{"a.txt", "vanished.txt"}, real_run_git(), resolve_repo_file,
                         Paths{"a.txt", "vanished.txt"}); },
       409, "file_list_changed", "待提交文件在核对后又发生了变化，请刷新列表后重试"},
      {"blank commit message", [&] { checked_commit_message(repo_path, " \n\t"); }, 400, std::nullopt,
       "提交信息不能为空"},
      {"empty message", [&] { checked_commit_message(repo_path, ""); }, 400, std::nullopt, "提交信息不能为空"},
      {"message holding NUL", [&] { checked_commit_message(repo_path, std::string("a\0b", 3)); }, 400, std::nullopt,
       "提交信息不能包含空字符"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const GitActionError e = error_of(c.action);
    EXPECT_EQ(e.what(), c.error);
    EXPECT_EQ(reply_status(e), c.status);
    EXPECT_EQ(e.code, c.code);
    // The cases share one repository, so this must hold after each. In the vanished case a.txt is
    // a valid change, yet it stays unstaged too, because git add stops at a pathspec that matches
    // nothing.
    EXPECT_EQ(repo.run({"diff", "--cached", "--name-only"}), "");
  }
}

TEST(StageFiles, OtherGitFailuresAreServerErrorsWithGitsText) {
  TempDir dir;
  const GitRepo repo = make_repo(dir);
  repo.write("a.txt", "changed\n");
  // Another git process holding the index.
  testing_support::write_file(repo.path() / ".git/index.lock", "");
  const GitActionError e = error_of([&] {
    stage_files(repo.path().string(), Files{"a.txt"}, real_run_git(), resolve_repo_file, Paths{"a.txt"});
  });
  // The full path of the lock stands in the middle of Git's message and differs per run, so only
  // its start and the file name are compared.
  EXPECT_TRUE(std::string(e.what()).starts_with("暂存失败：fatal: Unable to create")) << e.what();
  EXPECT_NE(std::string(e.what()).find("index.lock"), std::string::npos) << e.what();
  EXPECT_EQ(reply_status(e), 500);
  EXPECT_EQ(e.code, std::nullopt);

  // A failure without any text from git still says what failed.
  const RunGit silent_failure = [](const std::string&, const std::vector<std::string>&) { return GitResult{"", "", 1}; };
  // With nullopt for the current paths no comparison comes first, and the refusal stems from the
  // exit code 1 alone. The expected text is the fallback of git_failure_text.
  const GitActionError silent = error_of([&] {
    stage_files(repo.path().string(), Files{"a.txt"}, silent_failure, resolve_repo_file, std::nullopt);
  });
  EXPECT_STREQ(silent.what(), "暂存失败：Git 未返回具体原因");
  EXPECT_EQ(reply_status(silent), 500);
}

TEST(CommitFiles, RecordsOnlyTheSelectionAndLeavesEarlierStagingAlone) {
  struct Case {
    std::string message;
    std::string recorded;
  };
  // Only the ends are trimmed; the blank line between subject and body has to survive.
  const Case cases[] = {{"  Update b\n\nWhy it changed  \n", "Update b\n\nWhy it changed"}, {"\t2024", "2024"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    TempDir dir;
    const GitRepo repo = make_repo(dir);
    repo.write("a.txt", "staged earlier\n");
    // Puts a.txt in the index before the commit of b.txt. A plain `git commit` would record both;
    // the pathspec keeps a.txt out, and the last check finds it still staged.
    repo.add({"a.txt"});
    repo.write("b.txt", "changed\n");
    const std::vector<std::string> committed =
        commit_files(repo.path().string(), checked_commit_message(repo.path().string(), c.message), Files{"b.txt"},
                     real_run_git(), resolve_repo_file, Paths{"a.txt", "b.txt"});
    EXPECT_EQ(committed, std::vector<std::string>{"b.txt"});
    EXPECT_EQ(repo.run({"show", "--name-status", "--format=", "HEAD"}), "M\tb.txt");
    EXPECT_EQ(repo.run({"log", "-1", "--format=%B"}), c.recorded);
    EXPECT_EQ(repo.run({"show", "HEAD:b.txt"}), "changed");
    EXPECT_EQ(repo.run({"diff", "--cached", "--name-only"}), "a.txt");
  }
}

TEST(CommitFiles, RecordsADeletion) {
  TempDir dir;
  const GitRepo repo = make_repo(dir);
  repo.remove("b.txt");
  // The file is gone from the disk and, once staged, from the index as well, yet the commit must
  // still accept its name as a path.
  commit_files(repo.path().string(), checked_commit_message(repo.path().string(), "Remove b"), Files{"b.txt"},
               real_run_git(), resolve_repo_file, Paths{"b.txt"});
  EXPECT_EQ(repo.run({"show", "--name-status", "--format=", "HEAD"}), "D\tb.txt");
  // An empty status shows that the deletion was recorded whole, with nothing left staged or
  // unstaged.
  EXPECT_EQ(repo.run({"status", "--porcelain"}), "");
}

}  // namespace
