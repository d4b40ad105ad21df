// A commit's time read from its loose object must be what `git log -1 --format=%ct <commit>`,
// run by the real git on the same object, prints (as the list reads it), or nothing, so that the
// list asks Git.
#include "git/commit_time_files.h"

#include <gtest/gtest.h>

#include "base/text.h"
#include "git/git_network.h"
#include "tests/support/git_fixture.h"
#include "tests/support/temp_dir.h"

// POSIX leaves this declaration to the program: the process's own environment as "NAME=value"
// strings, ended by a null pointer.
extern char** environ;

using testing_support::GitRepo;
using testing_support::TempDir;
using testing_support::write_file;
namespace fs = std::filesystem;

namespace {

const std::string TREE = "tree 4b825dc642cb6eb9a060e54bf8d69288fbee4904\n";
// The author's time differs from the committer's time in each case below, so a reading taken from
// the wrong line would be caught.
const std::string AUTHOR = "author A U Thor <author@example.invalid> 1600000000 +0000\n";

// Drops the inherited GIT_ variables, which could send Git to another repository or make the
// direct reading refuse. `extra` is added after the filter, so a test can put back the one
// variable it wants to try.
std::vector<std::string> own_environment_without_git(const std::vector<std::string>& extra = {}) {
  std::vector<std::string> entries;
  for (char** entry = environ; entry && *entry; ++entry) {
    const std::string text = *entry;
    if (!text.starts_with("GIT_")) entries.push_back(text);
  }
  entries.insert(entries.end(), extra.begin(), extra.end());
  return entries;
}

// Git's answer, read as the list reads it.
std::optional<int64_t> time_by_git(const fs::path& repo, const std::string& oid,
                                   const std::vector<std::string>& environment) {
  const GitResult result = run_git_command(testing_support::git_executable(), repo.string(),
                                           {"log", "-1", "--format=%ct", oid}, "",
                                           GitCommandOptions{.environment = environment});
  // A failed run becomes nullopt, which can't equal a time read directly, so the comparison fails
  // instead of passing unnoticed.
  if (result.code != 0) return std::nullopt;
  return text::parse_decimal_int64(result.out);
}

// Stores `body` as a commit object as it is, unchecked, and returns its id.
std::string store_commit(const GitRepo& repo, const std::string& body) {
  // Inside .git the scratch file stays out of the working tree; each call overwrites it.
  const fs::path file = repo.path() / ".git" / "object-body";
  write_file(file, body);
  // `-w` writes the object to the store. `--literally` skips Git's format checks, which would
  // reject bodies such as the one with no committer.
  return repo.run({"hash-object", "-t", "commit", "-w", "--literally", file.string()});
}

// What the direct reading must do with a case: give a time, or give nullopt.
enum class Reading { direct, asks_git };

struct ObjectCase {
  std::string name;
  std::string body;
  Reading reading = Reading::direct;
};

}  // namespace

// Stores each body as a real object, then checks two things: that the direct reading answers
// exactly for the cases marked `direct`, and that its answer equals Git's. "time zero", for
// example, must give a present 0, not nullopt.
TEST(CommitTimeFiles, ALooseCommitSaysWhatGitLogSaysOrIsLeftToGit) {
  const std::vector<ObjectCase> cases = {
      {"plain", TREE + AUTHOR + "committer C O Mitter <c@example.invalid> 1700000000 +0100\n\nmessage\n"},
      {"a zone west of Greenwich",
       TREE + AUTHOR + "committer C <c@example.invalid> 1700000001 -0830\n\nmessage\n"},
      {"time zero", TREE + AUTHOR + "committer C <c@example.invalid> 0 +0000\n\nm\n"},
      {"other headers, no message", TREE + AUTHOR + "committer C <c@example.invalid> 42 +0000\nencoding GBK\n"},
      {"a committer line in the message",
       TREE + AUTHOR + "committer C <c@example.invalid> 7 +0000\n\ncommitter X <x@example.invalid> 9 +0000\n"},
      {"an empty name and mail", TREE + AUTHOR + "committer  <> 1234 +0000\n\nm\n"},
      {"a leading zero", TREE + AUTHOR + "committer C <c@example.invalid> 0123 +0000\n\nm\n", Reading::asks_git},
      {"a second >", TREE + AUTHOR + "committer C <c@example.invalid> <x> 55 +0000\n\nm\n", Reading::asks_git},
      {"no zone", TREE + AUTHOR + "committer C <c@example.invalid> 1700000000\n\nm\n", Reading::asks_git},
      {"no time", TREE + AUTHOR + "committer C <c@example.invalid>\n\nm\n", Reading::asks_git},
      {"two blanks before the time", TREE + AUTHOR + "committer C <c@example.invalid>  66 +0000\n\nm\n",
       Reading::asks_git},
      {"no committer", TREE + AUTHOR + "\nm\n", Reading::asks_git},
      {"two committers",
       TREE + AUTHOR + "committer C <c@example.invalid> 1 +0000\ncommitter D <d@example.invalid> 2 +0000\n\nm\n",
       Reading::asks_git},
      {"a signature",
       TREE + AUTHOR + "committer C <c@example.invalid> 3 +0000\ngpgsig -----BEGIN PGP SIGNATURE-----\n x\n"
                       " -----END PGP SIGNATURE-----\n\nm\n",
       Reading::asks_git},
      {"a merged tag", TREE + AUTHOR + "committer C <c@example.invalid> 4 +0000\nmergetag object x\n type commit\n\nm\n",
       Reading::asks_git},
  };
  TempDir dir;
  const GitRepo repo = GitRepo::init(dir / "r");
  const std::vector<std::string> environment = own_environment_without_git();
  for (const ObjectCase& object_case : cases) {
    const std::string oid = store_commit(repo, object_case.body);
    const std::optional<int64_t> direct =
        loose_commit_time(repo.path().string(), oid, git_config_environment(environment));
    const std::optional<int64_t> by_git = time_by_git(repo.path(), oid, environment);
    EXPECT_EQ(direct.has_value(), object_case.reading == Reading::direct) << object_case.name;
    // Git's answer isn't compared for the `asks_git` cases: there only the refusal counts.
    if (direct) {
      EXPECT_EQ(direct, by_git) << object_case.name;
    }
  }
}

// Where the object or the repository keeps the files from telling, Git is asked.
TEST(CommitTimeFiles, PackedReplacedOrRedirectedCommitsAreLeftToGit) {
  TempDir dir;
  GitRepo repo = GitRepo::init(dir / "r");
  // `second` is the commit under test; `first` serves later as its replacement.
  const std::string first = repo.commit_file("a.txt", "a\n", "one");
  const std::string second = repo.commit_file("b.txt", "b\n", "two");
  const std::vector<std::string> environment = own_environment_without_git();
  const GitConfigEnvironment plain = git_config_environment(environment);
  // Read while the commit is loose and not replaced. It shows that the later refusals come from
  // the changes made below, and is the value expected again once the replacement is gone.
  const std::optional<int64_t> loose = loose_commit_time(repo.path().string(), second, plain);
  ASSERT_TRUE(loose);
  EXPECT_EQ(loose, time_by_git(repo.path(), second, environment));

  // The object stays loose throughout this loop, so only the added variable can cause the refusal.
  for (const std::string variable : {"GIT_REPLACE_REF_BASE=refs/other/", "GIT_OBJECT_DIRECTORY=/nonexistent",
                                     "GIT_DIR=/nonexistent"}) {
    EXPECT_FALSE(loose_commit_time(repo.path().string(), second,
                                   git_config_environment(own_environment_without_git({variable}))))
        << variable;
  }
  // 39 digits, one fewer than a full SHA-1 id.
  EXPECT_FALSE(loose_commit_time(repo.path().string(), second.substr(0, 39), plain)) << "a short id";

  // A replacement makes Git read another commit in the second one's place.
  testing_support::git(repo.path(), {"replace", second, first});
  EXPECT_FALSE(loose_commit_time(repo.path().string(), second, plain)) << "loose replacement";
  // Moves the replacement from its own file under refs/replace into packed-refs. Removing the
  // folder as well leaves packed-refs as the only place that names it.
  repo.run({"pack-refs", "--all", "--prune"});
  ASSERT_FALSE(fs::exists(repo.path() / ".git" / "refs" / "replace" / second));
  fs::remove_all(repo.path() / ".git" / "refs" / "replace");
  EXPECT_FALSE(loose_commit_time(repo.path().string(), second, plain)) << "packed replacement";
  repo.run({"replace", "-d", second});
  ASSERT_TRUE(fs::is_directory(repo.path() / ".git" / "refs" / "replace"));  // left behind, empty
  EXPECT_EQ(loose_commit_time(repo.path().string(), second, plain), loose) << "replacement removed";

  repo.run({"gc", "-q"});
  // A loose object lies in a folder named by its id's first two digits, in a file named by the
  // rest. Its absence shows that the refusal below is about a packed commit.
  ASSERT_FALSE(fs::exists(repo.path() / ".git" / "objects" / second.substr(0, 2) / second.substr(2)));
  EXPECT_FALSE(loose_commit_time(repo.path().string(), second, plain)) << "packed";
}
