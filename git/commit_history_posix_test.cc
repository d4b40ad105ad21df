// 205 commits made in one git process, fed through /bin/sh: POSIX only.
#include "git/commit_history.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <limits>

#include "base/process.h"
#include "tests/support/git_fixture.h"
#include "tests/support/real_git.h"
#include "tests/support/temp_dir.h"

namespace {

using testing_support::GitRepo;
using testing_support::TempDir;

// `count` commits on main in one git process (each commit continues the branch's tip), commit i with subject "commit i"
// and committer time 1700000000 + i.
void import_commits(const GitRepo& repo, const TempDir& scratch, int count) {
  std::string stream;
  for (int i = 1; i <= count; ++i) {
    const std::string subject = "commit " + std::to_string(i) + "\n";
    stream += "commit refs/heads/main\n";
    stream += "committer Importer <i@tessary.invalid> " + std::to_string(1700000000 + i) + " +0000\n";
    // The number after "data" is the byte count of the message, its LF included: 9 for "commit 1"
    // and its LF. A wrong count would make fast-import misread what follows.
    stream += "data " + std::to_string(subject.size()) + "\n" + subject;
    stream += "\n";
  }
  testing_support::write_file(scratch / "stream", stream);
  // The path goes in as $0, the first argument after the script, so the shell never parses it and
  // a space or quote in it does no harm.
  const auto result = process::run("/bin/sh", {"-c", "git fast-import --quiet < \"$0\"", (scratch / "stream").string()},
                                   repo.path().string(), std::chrono::seconds(60));
  // A fatal failure here returns from this helper alone, so the caller wraps the call in
  // ASSERT_NO_FATAL_FAILURE.
  ASSERT_EQ(result.exit_code, 0) << result.err;
}

TEST(CommitHistory, LimitIsClampedToOneToTwoHundred) {
  TempDir dir;
  const GitRepo repo = GitRepo::init(dir / "repo");
  // More than the upper limit of 200, so that the cap shows in the count.
  ASSERT_NO_FATAL_FAILURE(import_commits(repo, dir, 205));
  const RunGit run_git = real_run_git();
  // 0 and -5 rise to 1, 1000 falls to 200.
  const std::pair<long long, size_t> cases[] = {{0, 1}, {-5, 1}, {1, 1}, {3, 3}, {200, 200}, {1000, 200}};
  for (const auto& [limit, expected] : cases) {
    const CommitHistory history = get_commit_history(repo.path().string(), run_git, limit);
    ASSERT_EQ(history.commits.size(), expected) << "limit " << limit;
    EXPECT_EQ(history.commits[0].subject, "commit 205");
    EXPECT_EQ(history.commits[0].timestamp, 1700000205);
  }
  EXPECT_EQ(get_commit_history(repo.path().string(), run_git).commits.size(), 50u);
}

}  // namespace
