/*
 * Checks the history code at two levels: the parsers on literal strings, and get_commit_history on
 * real repositories in temporary folders. The parser tests run through tables of input and
 * expected result. The repository tests set up commits, branches and remotes with Git itself, then
 * compare the hashes and the list with what Git reports.
 */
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

// Builds the expected commit, deriving the short hash by the parser's rule: the first seven
// characters, or all of a shorter hash such as "h1".
CommitRecord record(std::string hash, std::string subject, std::string message, long long timestamp,
                    std::string author) {
  // Taken before hash is moved from in the return statement.
  const std::string short_hash = hash.substr(0, 7);
  return CommitRecord{std::move(hash),    short_hash, std::move(subject),
                      std::move(message), timestamp,  std::move(author)};
}

TEST(ParseCommits, ReadsFiveFieldRecordsAndSkipsTheRest) {
  const std::string full = "0123456789abcdef0123456789abcdef01234567";
  struct Case {
    std::string name;
    std::string output;
    std::vector<CommitRecord> expected;
  };
  // A literal is broken after \x1f or \x1e where a hex digit comes next: a hex escape takes in
  // every hex digit that follows, so "\x1f5" would not be U+001F and a 5.
  const Case cases[] = {
      {"two records, LF between them, none after the last",
       full +
           "\x1f  Fix  \x1f\x1f"
           "1700000000\x1f Ann \x1e\n" +
           "fedcba9\x1f"
           "Add\x1f\nLine one\nLine two\n\n\x1f"
           "5\x1f"
           "Bo\x1e",
       {record(full, "Fix", "Fix", 1700000000, "Ann"), record("fedcba9", "Add", "Add\n\nLine one\nLine two", 5, "Bo")}},
      {"a time that is not digits only is 0",
       "h1\x1fs\x1f\x1f"
       "12a\x1f"
       "a\x1e\nh2\x1fs\x1f\x1f-5\x1f"
       "a\x1e\nh3\x1fs\x1f\x1f\x1f"
       "a\x1e",
       {record("h1", "s", "s", 0, "a"), record("h2", "s", "s", 0, "a"), record("h3", "s", "s", 0, "a")}},
      {"empty author: the record loses its last separator and is skipped",
       "h1\x1fs\x1f\x1f"
       "1\x1f\x1e\nh2\x1fs\x1f\x1f"
       "2\x1f"
       "b\x1e",
       {record("h2", "s", "s", 2, "b")}},
      {"U+001E inside a body splits a record into two short pieces",
       "h1\x1fs\x1f"
       "before\x1e"
       "after\x1f"
       "1\x1f"
       "a\x1e\nh2\x1fs\x1f\x1f"
       "2\x1f"
       "b\x1e",
       {record("h2", "s", "s", 2, "b")}},
      {"U+001F inside a subject gives six fields and is skipped",
       "h1\x1f"
       "bad\x1fsubject\x1f\x1f"
       "1\x1f"
       "a\x1e\nh2\x1fs\x1f\x1f"
       "2\x1f"
       "b\x1e",
       {record("h2", "s", "s", 2, "b")}},
      {"no output", "", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(_parse_commits(c.output), c.expected);
  }
}

TEST(ParseHistoryLimit, ReadsASignedDecimalWholeNumber) {
  constexpr long long max = std::numeric_limits<long long>::max();
  // One sign is taken off and the rest must be digits, so "--5", "+" and "1 0" give the default of
  // 50. -5, 0 and 1000 come back as they are, since clamping happens later; a number too large for
  // long long gives its maximum.
  const std::pair<std::optional<std::string>, long long> cases[] = {
      {std::nullopt, 50}, {"", 50},     {"abc", 50}, {"10.5", 50}, {"1e3", 50},     {"0x10", 50}, {"--5", 50},
      {"+", 50},          {"1 0", 50},  {"7", 7},    {" 12 ", 12}, {"\t-5\n", -5},  {"+3", 3},    {"0", 0},
      {"1000", 1000},     {"\u3000" "8", 8},  // ideographic space is white space too
      {"99999999999999999999999", max},
  };
  for (const auto& [raw, expected] : cases) {
    EXPECT_EQ(parse_history_limit(raw), expected) << raw.value_or("(absent)");
  }
}

TEST(CommitHistory, ListsARealBranchNewestFirstWithOriginsPosition) {
  TempDir dir;
  const GitRepo repo = GitRepo::clone_with_origin(dir / "origin.git", dir / "work");
  // Read before the commits below; none of them is pushed, so origin's copy must still be here at
  // the end.
  const std::string pushed = repo.run({"rev-parse", "HEAD"});
  const std::string fix = repo.commit_file("a.txt", "1\n", "Fix");
  repo.commit_file("b.txt", "1\n", "broken\x1fsubject");
  const std::string with_body = repo.commit_file("c.txt", "1\n", "  Fix again \n\n  Line one\nLine two  \n");
  // Git abbreviates to 12 here; the page still gets 7.
  repo.run({"config", "core.abbrev", "12"});

  const CommitHistory history = get_commit_history(repo.path().string(), real_run_git());
  EXPECT_EQ(history.local_hash, with_body);
  EXPECT_EQ(history.remote_hash, pushed);
  const std::vector<CommitRecord>& commits = history.commits;
  ASSERT_EQ(commits.size(), 3u);  // the U+001F subject is left out
  // The committer time is whatever the clock said, so it is asked of Git; the blanks around
  // subject and body must be gone.
  EXPECT_EQ(commits[0], record(with_body, "Fix again", "Fix again\n\nLine one\nLine two",
                               std::stoll(repo.run({"log", "-1", "--format=%ct", with_body})), "Tessary Test"));
  EXPECT_EQ(commits[1].hash, fix);
  EXPECT_EQ(commits[1].message, "Fix");
  EXPECT_EQ(commits[2].hash, pushed);
  EXPECT_EQ(commits[2].subject, "initial");
}

TEST(CommitHistory, RemoteHashIsOnlyOriginsCopyOfTheCurrentBranch) {
  struct Case {
    std::string name;
    std::function<void(const GitRepo&)> arrange;
    bool has_remote;
  };
  // Only origin's ref for the current branch counts. A detached HEAD gives no branch name to look
  // up, origin/feature was never made, and after the rename the tracking ref sits under upstream/,
  // so those three give no remote hash.
  const Case cases[] = {
      {"branch pushed", [](const GitRepo& r) { r.commit_file("x", "1", "x"); r.run({"push", "-q"}); }, true},
      {"detached HEAD", [](const GitRepo& r) { r.detach_head(); }, false},
      {"branch without a counterpart on origin", [](const GitRepo& r) { r.run({"checkout", "-q", "-b", "feature"}); },
       false},
      {"only remote has another name", [](const GitRepo& r) { r.run({"remote", "rename", "origin", "upstream"}); },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const GitRepo repo = GitRepo::clone_with_origin(dir / "origin.git", dir / "work");
    c.arrange(repo);
    // Read after arrange, which may have added a commit.
    const std::string head = repo.run({"rev-parse", "HEAD"});
    const CommitHistory history = get_commit_history(repo.path().string(), real_run_git());
    EXPECT_EQ(history.local_hash, head);
    EXPECT_EQ(history.remote_hash, c.has_remote ? std::optional<std::string>(head) : std::nullopt);
    ASSERT_FALSE(history.commits.empty());
    EXPECT_EQ(history.commits[0].hash, head);
  }
}

TEST(CommitHistory, NoCommitsGiveAnEmptyList) {
  TempDir dir;
  const GitRepo unborn = GitRepo::init(dir / "unborn");
  const CommitHistory history = get_commit_history(unborn.path().string(), real_run_git());
  EXPECT_EQ(history.local_hash, "HEAD");  // what Git prints for a HEAD that names no commit yet
  EXPECT_EQ(history.remote_hash, std::nullopt);
  EXPECT_TRUE(history.commits.empty());

  std::filesystem::create_directories(dir / "plain");
  // Outside a repository rev-parse prints nothing to standard output, so the local hash is absent
  // here, unlike for the unborn branch above.
  const CommitHistory outside = get_commit_history((dir / "plain").string(), real_run_git());
  EXPECT_EQ(outside.local_hash, std::nullopt);
  EXPECT_EQ(outside.remote_hash, std::nullopt);
  EXPECT_TRUE(outside.commits.empty());
}

}  // namespace
