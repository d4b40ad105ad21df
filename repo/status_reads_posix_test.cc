// Every state of the combined status reads against the separate calls. POSIX only: its fixtures
// make file names Windows refuses (a line break, a tab, names equal but for case), and at a git
// call's cost under wine the test would run for minutes.
// The combined reading of a repository's summary (one `git status --porcelain=v2 --branch`, one
// configuration read, the last commit's time from its loose object) must say exactly what the
// separate calls say, in every state Git can be in.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>

#include "repo/repo_json.h"
#include "repo/status_reads.h"
#include "git/remote_config.h"
#include "git/remote_config_files.h"
#include "git/status_v2.h"
#include "metadata/repository_metadata.h"
#include "tests/support/git_fixture.h"
#include "tests/support/real_git.h"
#include "tests/support/temp_dir.h"

using namespace std::string_literals;
using testing_support::GitRepo;
using testing_support::TempDir;
namespace fs = std::filesystem;

namespace {

// All fixtures are built under one temporary folder, so each needs its own folder names under
// `root` and `origins`. `name` labels a failed comparison.
struct Fixture {
  std::string name;
  // The git processes the combined reading starts: one in ordinary states (status; the last
  // commit's time from its loose object), one more where that commit is packed, more where it
  // falls back on purpose.
  int processes;
  std::function<fs::path(const fs::path& dir)> build;  // returns the repository folder
};

// The origin lands at `origins/<name>.git`, the path push_from_elsewhere clones from, so a fixture
// that uses both must pass the same name and call this one first.
GitRepo tracked(const fs::path& dir, const std::string& name) {
  return GitRepo::clone_with_origin(dir / "origins" / (name + ".git"), dir / "root" / name);
}

// A second clone of the same origin pushes one commit.
void push_from_elsewhere(const fs::path& dir, const std::string& name) {
  // The pushed commit reaches only the origin. The repository under test still has its old
  // tracking ref until it runs `fetch`.
  GitRepo other = GitRepo::clone(dir / "origins" / (name + ".git"), dir / "elsewhere" / name);
  other.commit_file("elsewhere.txt", "e\n", "from elsewhere");
  other.run({"push", "-q"});
}

const std::vector<Fixture>& fixtures() {
  // Filling the list creates no repository: each lambda runs when the test calls `build`.
  static const std::vector<Fixture> all = {
      {"unborn", 1, [](const fs::path& dir) { return GitRepo::init(dir / "root" / "unborn").path(); }},
      {"unborn-with-upstream", 3,
       [](const fs::path& dir) {
         // Wanted only for the origin it leaves at `origins/seed.git`, which gives the unborn
         // repository something to fetch.
         tracked(dir, "seed");
         GitRepo repo = GitRepo::init(dir / "root" / "unborn-up");
         repo.run({"remote", "add", "origin", (dir / "origins" / "seed.git").string()});
         repo.run({"fetch", "-q"});
         // The upstream is written by hand because the branch has no commit yet. After the fetch
         // the tracking ref exists while HEAD resolves to nothing, so there is an upstream but
         // nothing to count from.
         repo.run({"config", "branch.main.remote", "origin"});
         repo.run({"config", "branch.main.merge", "refs/heads/main"});
         return repo.path();
       }},
      {"detached", 2,
       [](const fs::path& dir) {
         GitRepo repo = tracked(dir, "detached");
         repo.commit_file("b", "b\n", "two");
         repo.detach_head();
         return repo.path();
       }},
      {"detached-at-a-tracked-branch", 2,
       [](const fs::path& dir) {
         GitRepo repo = tracked(dir, "detached-main");
         // HEAD sits on the very commit `main` points at, and `main` keeps its upstream, but HEAD
         // is on no branch.
         repo.run({"checkout", "-q", "--detach", "main"});
         return repo.path();
       }},
      {"packed-history", 2,
       [](const fs::path& dir) {
         GitRepo repo = tracked(dir, "packed");
         repo.commit_file("a.txt", "a\n", "local");
         // `gc` moves the last commit from its loose object into a pack, so its time costs the
         // second process.
         repo.run({"gc", "-q"});
         return repo.path();
       }},
      {"no-upstream", 1,
       [](const fs::path& dir) {
         GitRepo repo = GitRepo::init(dir / "root" / "no-upstream");
         repo.commit_file("a", "a\n", "one");
         return repo.path();
       }},
      {"upstream-gone", 2,
       [](const fs::path& dir) {
         GitRepo repo = tracked(dir, "gone");
         // Only the tracking ref goes. The branch's configuration still names an upstream, which
         // no longer resolves.
         repo.run({"update-ref", "-d", "refs/remotes/origin/main"});
         return repo.path();
       }},
      {"upstream-remote-removed", 1,
       [](const fs::path& dir) {
         GitRepo repo = tracked(dir, "removed");
         // Half of the upstream setting stays behind (`branch.main.merge`), and the remote
         // `origin` itself is still configured, so the entry has a remote but no upstream.
         repo.run({"config", "--unset", "branch.main.remote"});
         return repo.path();
       }},
      {"ahead", 1,
       [](const fs::path& dir) {
         GitRepo repo = tracked(dir, "ahead");
         repo.commit_file("a.txt", "a\n", "local");
         return repo.path();
       }},
      {"behind", 1,
       [](const fs::path& dir) {
         GitRepo repo = tracked(dir, "behind");
         push_from_elsewhere(dir, "behind");
         // Without this fetch `origin/main` would stay at the cloned commit and the count behind
         // would be 0 instead of 1.
         repo.run({"fetch", "-q"});
         return repo.path();
       }},
      {"diverged-packed-refs", 1,
       [](const fs::path& dir) {
         GitRepo repo = tracked(dir, "diverged");
         push_from_elsewhere(dir, "diverged");
         repo.run({"fetch", "-q"});
         repo.commit_file("mine.txt", "m\n", "mine");
         repo.commit_file("mine2.txt", "m\n", "mine too");
         // One commit came from elsewhere and two were made here, so the state is 2 ahead and 1
         // behind. Packing with `--prune` removes the loose ref files, so the refs must be found
         // in `packed-refs`.
         repo.run({"pack-refs", "--all", "--prune"});
         return repo.path();
       }},
      {"upstream-is-a-local-branch", 1,
       [](const fs::path& dir) {
         GitRepo repo = GitRepo::init(dir / "root" / "local-upstream");
         repo.commit_file("a", "a\n", "one");
         repo.run({"branch", "base"});
         repo.commit_file("b", "b\n", "two");
         // `base` stayed at the first commit, so the branch is 1 ahead of it. Git records such an
         // upstream with the remote ".", and the repository has no remote at all.
         repo.run({"branch", "--set-upstream-to=base"});
         return repo.path();
       }},
      {"counts-turned-off", 1,  // porcelain output keeps its counts
       [](const fs::path& dir) {
         GitRepo repo = tracked(dir, "no-counts");
         // The local commit makes the count ahead 1, so a reading that lost its counts would
         // differ from the separate calls.
         repo.commit_file("a.txt", "a\n", "local");
         repo.run({"config", "status.aheadBehind", "false"});
         return repo.path();
       }},
      {"tag-named-like-the-branch", 4,
       [](const fs::path& dir) {
         GitRepo repo = tracked(dir, "tagged");
         // The short name `main` now fits both a tag and a branch, and Git may then write the
         // branch as `heads/main`, so the ways of asking for its name can disagree.
         repo.run({"tag", "main"});
         return repo.path();
       }},
      {"branch-named-like-the-upstream", 1,  // the branch is read from status, the upstream not
       [](const fs::path& dir) {
         GitRepo repo = tracked(dir, "shadowed");
         // `origin/main` now fits both `refs/heads/origin/main` and the tracking ref, and Git
         // tries `refs/heads` first when it resolves a short name.
         repo.run({"branch", "origin/main"});
         return repo.path();
       }},
      {"two-remotes-without-origin", 1,
       [](const fs::path& dir) {
         GitRepo repo = GitRepo::init(dir / "root" / "remotes");
         repo.commit_file("a", "a\n", "one");
         // The configuration file holds zeta first, while `git remote` lists names sorted, alpha
         // first. Without an `origin` the first remote is chosen, so both readings must mean the
         // same order.
         repo.run({"remote", "add", "zeta", "git@example.invalid:team/zeta-app.git"});
         repo.run({"remote", "add", "alpha", "git@example.invalid:team/alpha-app.git"});
         return repo.path();
       }},
      {"odd-remotes", 1,
       [](const fs::path& dir) {
         GitRepo repo = tracked(dir, "odd-remotes");
         // Two addresses (the last one counts), a remote without one, a dotted name, a line break
         // at the end of an address.
         repo.run({"config", "--add", "remote.origin.url", "https://example.invalid/second.git"});
         repo.run({"config", "remote.fetch-only.fetch", "+refs/heads/*:refs/remotes/fetch-only/*"});
         // Git splits a key at its first and last dot, so the remote here is called `a.b`.
         repo.run({"config", "remote.a.b.url", "https://example.invalid/dotted.git\n"});
         // Remote names are case-sensitive in the configuration, so `Origin` is a separate remote
         // and must not replace the address of `origin`.
         repo.run({"config", "remote.Origin.url", "https://example.invalid/upper.git"});
         return repo.path();
       }},
      {"remote-without-address", 1,
       [](const fs::path& dir) {
         GitRepo repo = GitRepo::init(dir / "root" / "no-address");
         repo.commit_file("a", "a\n", "one");
         // `origin` exists through its fetch line alone, so the preferred remote has no address
         // while another remote has one.
         repo.run({"config", "remote.origin.fetch", "+refs/heads/*:refs/remotes/origin/*"});
         repo.run({"config", "remote.mirror.url", "/srv/mirror/name.git/"});
         return repo.path();
       }},
      {"remote-name-with-a-blank", 4,
       [](const fs::path& dir) {
         GitRepo repo = GitRepo::init(dir / "root" / "blank-remote");
         repo.commit_file("a", "a\n", "one");
         // Cut at the blank, the name `b c` would read as `b`. The second remote really is called
         // `b`, so such a mix-up would show as a wrong address.
         repo.run({"config", "remote.b c.url", "https://example.invalid/b.git"});
         repo.run({"config", "remote.b.url", "https://example.invalid/plain-b.git"});
         return repo.path();
       }},
      {"renames-and-changes", 1,
       [](const fs::path& dir) {
         GitRepo repo = tracked(dir, "renames");
         repo.commit_file("old name.txt", "a text long enough to be found again after the move\n", "one");
         repo.commit_file("kept.txt", "k\n", "two");
         // A staged rename is one change with two paths, here both containing a blank.
         repo.run({"mv", "old name.txt", "new name.txt"});
         repo.write("kept.txt", "changed\n");
         repo.add({"kept.txt"});
         // Written again after the `add`, so the file differs both between HEAD and the index and
         // between the index and the working tree.
         repo.write("kept.txt", "changed again\n");
         repo.remove("README.md");
         return repo.path();
       }},
      {"copies", 1,
       [](const fs::path& dir) {
         GitRepo repo = GitRepo::init(dir / "root" / "copies");
         repo.commit_file("original.txt", "a line long enough to be recognised as copied\n", "initial");
         // Without this setting status looks for renames only, and `copy.txt` would appear as a
         // plain new file.
         repo.run({"config", "status.renames", "copies"});
         repo.write("copy.txt", "a line long enough to be recognised as copied\n");
         // Git considers a file as the source of a copy only when it changed too, so the original
         // gets another line and is staged with the copy.
         repo.write("original.txt", "a line long enough to be recognised as copied\nand one more\n");
         repo.add({"copy.txt", "original.txt"});
         return repo.path();
       }},
      {"conflict", 1,
       [](const fs::path& dir) {
         GitRepo repo = GitRepo::init(dir / "root" / "conflict");
         repo.make_conflict("both.txt");
         repo.write("untracked.txt", "u\n");
         return repo.path();
       }},
      {"excluded-and-odd-names", 1,
       [](const fs::path& dir) {
         GitRepo repo = tracked(dir, "names");
         repo.write("debug.log", "x\n");
         repo.write("logs/deep/trace.txt", "x\n");
         repo.write("sub/logs/kept.txt", "x\n");
         repo.write("with space.txt", "x\n");
         // In line-based output Git quotes and escapes names with a line break, tab, quote or, by
         // default, non-ASCII letters. Both readings must arrive at the same real name.
         repo.write("line\nbreak.txt", "x\n");
         repo.write("tab\tand \"quote\".txt", "x\n");
         repo.write("目录/文件 名.txt", "x\n");
         repo.write("Émile.txt", "x\n");
         repo.write("émile.txt", "x\n");
         repo.add({"with space.txt", "目录/文件 名.txt"});
         // Staged as new and then changed, so one path counts in the index and in the working
         // tree.
         repo.write("with space.txt", "y\n");
         return repo.path();
       }},
      {"linked-worktree", 1,
       [](const fs::path& dir) {
         GitRepo repo = tracked(dir, "main-tree");
         // In a linked worktree `.git` is a file pointing into the main repository, which holds
         // the shared configuration and refs. The linked folder is returned, not `repo.path()`.
         repo.run({"worktree", "add", "-q", "-b", "topic", (dir / "root" / "linked").string()});
         testing_support::write_file(dir / "root" / "linked" / "new.txt", "n\n");
         return dir / "root" / "linked";
       }},
  };
  return all;
}

}  // namespace

class CombinedStatusReads : public ::testing::Test {
 protected:
  void SetUp() override { fs::create_directories(dir / "root"); }

  // The caller supplies the Git runner, so a test can count the calls made through it.
  Workspace workspace(RunGit run_git) const {
    return Workspace{(dir / "root").string(), {"*.log", "logs/*"}, std::move(run_git), ""};
  }

  TempDir dir;
  // Must stay declared after `dir`, since members are initialised in order and this one uses its
  // path.
  ProjectMetadataStore metadata{dir / "data" / "projects.json"};
};

// Builds each state in turn, reads it both ways through a counting runner and compares the results
// as JSON, which covers the fields to_json writes. It then checks the remotes read directly from
// the files against Git's own answer.
TEST_F(CombinedStatusReads, EveryFieldEqualsTheSeparateCallsInEveryState) {
  for (const Fixture& fixture : fixtures()) {
    const std::string repo = fs::canonical(fixture.build(dir.path())).string();
    std::atomic<int> calls = 0;
    const RunGit real = real_run_git();
    const Workspace counted = workspace([&](const std::string& path, const std::vector<std::string>& args) {
      ++calls;
      return real(path, args);
    });
    // Passing `true` skips the test whether the folder is a repository, which is not part of the
    // expected process count.
    const Json combined = to_json(get_repo_status_read(repo, true, counted, metadata, StatusReads::combined));
    // Takes the count and resets it before the separate calls run through the same counter.
    const int combined_calls = calls.exchange(0);
    const Json separate = to_json(get_repo_status_read(repo, true, counted, metadata, StatusReads::separate));
    EXPECT_EQ(combined, separate) << fixture.name;
    EXPECT_EQ(combined_calls, fixture.processes) << fixture.name;
    // The remotes read from the files are Git's own reading of them, or left to Git.
    const std::optional<RemoteConfig> direct = read_remote_config_files(repo, own_git_config_environment());
    // Uses the uncounted runner, as this call belongs to the check and not to the reading under
    // test.
    const GitResult by_git = real(repo, REMOTE_CONFIG_ARGS);
    // `git config` exits with 1 and prints nothing when no key matches, which means no remotes
    // rather than a failure. Other non-zero results give nullopt.
    const std::optional<RemoteConfig> git_reading =
        by_git.code == 0 ? parse_remote_config(by_git.out)
                         : (by_git.code == 1 && by_git.out.empty() ? std::optional(RemoteConfig{}) : std::nullopt);
    if (direct) {
      EXPECT_EQ(*direct, git_reading) << fixture.name;
    }
    // The file reading may not simply give up: it must have an answer in exactly the states where
    // Git has one.
    EXPECT_EQ(direct.has_value(), git_reading.has_value()) << fixture.name;
  }
}

