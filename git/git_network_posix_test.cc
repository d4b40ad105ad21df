// The runner against a stand-in git written as a shell script (bytes, signals, hangs, locks left
// behind), under a POSIX locale, and with file names Windows does not allow: POSIX only.
#include "git/git_network.h"

#include <gtest/gtest.h>
#include <locale.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>

#include "base/log.h"
#include "base/process.h"
#include "tests/support/real_git.h"
#include "tests/support/git_fixture.h"
#include "tests/support/temp_dir.h"

extern char** environ;

namespace {

using testing_support::GitRepo;
using testing_support::TempDir;
using testing_support::write_file;

// Stands in for git where real git can't show the behaviour: echoes its arguments, emits
// chosen bytes, dies by a signal, or hangs.
const char* FAKE_GIT = R"(#!/bin/sh
case "$1" in
  emit) printf "$2"; printf "$2" >&2; exit "$3" ;;
  flood) exec yes ;;
  bytes) head -c "$2" /dev/zero | tr '\0' x; exit "$3" ;;
  die) kill -KILL $$ ;;
  where) pwd; exit 0 ;;
  locks) touch .git/index.lock .git/next-index-7.lock; trap "$2" TERM; while :; do sleep 0.05; done ;;
esac
for a in "$@"; do
  if [ "$a" = hang ]; then echo started; exec sleep 600; fi
done
printf '%s\n' "$@"
)";

std::string make_fake_git(const TempDir& dir) {
  const std::filesystem::path path = dir / "bin/git";
  write_file(path, FAKE_GIT);
  std::filesystem::permissions(path, std::filesystem::perms::owner_all);
  return path.string();
}

TEST(RunGitCommand, NormalisesLineBreaksAndDecodesLeniently) {
  TempDir dir;
  const std::string git = make_fake_git(dir);
  struct Case {
    const char* printed;  // printf format
    std::string expected;
  };
  const Case cases[] = {
      {"a\\r\\nb\\r\\n\\r\\n", "a\nb"},
      {"a\\rb\\r", "a\nb"},
      {"x\\r\\r\\n", "x"},
      {"\\n  x \\t\\n", "\n  x \t"},  // only line breaks go, and only at the end
      {"\\377ok\\n", "\xEF\xBF\xBDok"},
      {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.printed);
    const GitResult result = run_git_command(git, dir.path().string(), {"emit", c.printed, "3"});
    EXPECT_EQ(result.out, c.expected);
    EXPECT_EQ(result.err, c.expected);
    EXPECT_EQ(result.code, 3);
  }
  EXPECT_NE(run_git_command(git, dir.path().string(), {"die"}).code, 0);
  EXPECT_EQ(run_git_command(git, (dir / "bin").string(), {"where"}).out, (dir / "bin").string());
}

TEST(RunGitCommand, ProxyGoesOnlyToNetworkCommands) {
  TempDir dir;
  const std::string git = make_fake_git(dir);
  const std::string proxy = "http://127.0.0.1:7897";
  struct Case {
    std::vector<std::string> args;
    std::string proxy;
    std::string expected;  // the arguments git received, one per line
  };
  const Case cases[] = {
      {{"push"}, proxy, "-c\nhttp.proxy=http://127.0.0.1:7897\npush"},
      {{"pull", "--rebase"}, proxy, "-c\nhttp.proxy=http://127.0.0.1:7897\npull\n--rebase"},
      {{"fetch"}, proxy, "-c\nhttp.proxy=http://127.0.0.1:7897\nfetch"},
      {{"ls-remote", "origin"}, proxy, "-c\nhttp.proxy=http://127.0.0.1:7897\nls-remote\norigin"},
      {{"status", "--porcelain=v1"}, proxy, "status\n--porcelain=v1"},
      {{"commit", "-m", "push"}, proxy, "commit\n-m\npush"},
      {{"push"}, "", "push"},
      {{}, proxy, ""},
      // No shell: quotes, globs and substitutions arrive as written.
      {{"commit", "-m", "a b; $(echo x) * 'q'"}, "", "commit\n-m\na b; $(echo x) * 'q'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    const GitResult result = run_git_command(git, dir.path().string(), c.args, c.proxy);
    EXPECT_EQ(result.code, 0);
    EXPECT_EQ(result.out, c.expected);
  }
}

TEST(RunGitCommand, TimeOutKillsTheCommandAndLogsOnlyItsArguments) {
  TempDir dir;
  const std::string git = make_fake_git(dir);
  logging::start_capture();
  GitCommandOptions options;
  options.timeout = std::chrono::milliseconds(300);
  const GitResult result =
      run_git_command(git, dir.path().string(), {"fetch", "hang"}, "http://secret-proxy.example:3128", options);
  EXPECT_EQ(result.code, 1);
  EXPECT_TRUE(result.timed_out);
  EXPECT_EQ(result.out, "");  // what it printed before the time-out is not a result
  EXPECT_NE(result.err.find("git fetch hang"), std::string::npos) << result.err;
  const std::string log = logging::captured();
  EXPECT_NE(log.find(" ERROR git_network: Git 命令执行失败：fetch hang\n"), std::string::npos) << log;
  EXPECT_EQ(log.find(git), std::string::npos) << log;
  EXPECT_EQ(log.find("secret-proxy"), std::string::npos) << log;
}

// After a stopped call, the user is told of the lock files it left, and only those: a lock that
// was there before may be another process's. Nothing is removed.
TEST(RunGitCommand, AStoppedCallNamesOnlyTheLocksItLeft) {
  struct Case {
    const char* name;
    const char* on_term;
    bool locks_left;
  };
  const Case cases[] = {
      {"git removes its locks when asked", "rm -f .git/index.lock .git/next-index-7.lock; exit 143", false},
      {"git can't remove them", "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string git = make_fake_git(dir);
    const std::filesystem::path repo = dir / "repo";
    write_file(repo / ".git/config.lock", "");
    GitCommandOptions options;
    options.timeout = std::chrono::milliseconds(300);
    const GitResult result = run_git_command(git, repo.string(), {"locks", c.on_term}, "", options);
    EXPECT_EQ(result.code, 1);
    const std::string note = "Git 超时被停止，留下了锁文件 " + (repo / ".git/index.lock").string() + "、" +
                             (repo / ".git/next-index-7.lock").string() + "，确认没有其他 Git 进程在运行后请删除它";
    EXPECT_EQ(result.err, "Git 命令超时（300 毫秒）：git locks " + std::string(c.on_term) +
                              (c.locks_left ? "；" + note : std::string()));
    EXPECT_EQ(std::filesystem::exists(repo / ".git/index.lock"), c.locks_left);
    EXPECT_TRUE(std::filesystem::exists(repo / ".git/config.lock"));
  }
}

// Endless output is cut at the cap and reported as a failure, never handed on as a whole result.
TEST(RunGitCommand, OutputBeyondTheCapIsAFailureWithItsOwnMessage) {
  TempDir dir;
  const std::string git = make_fake_git(dir);
  logging::start_capture();
  const GitResult result = run_git_command(git, dir.path().string(), {"flood"});
  EXPECT_TRUE(result.output_too_large);
  EXPECT_FALSE(result.timed_out);
  EXPECT_EQ(result.code, 1);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, "Git 输出过大（超过 32 MB），已停止读取");
  EXPECT_NE(logging::captured().find(" ERROR git_network: Git 命令执行失败：flood\n"), std::string::npos);
  EXPECT_FALSE(run_git_command(git, dir.path().string(), {"emit", "x", "0"}).output_too_large);
}

TEST(RunGitCommand, CountingBeyondTheCapKeepsNothingButTheSizeAndGitsOwnExit) {
  TempDir dir;
  const std::string git = make_fake_git(dir);
  GitCommandOptions options;
  options.max_output_bytes = 1000;
  options.count_beyond_cap = true;
  struct Case {
    int bytes;
    bool cut;
    size_t kept;
  };
  for (const Case c : {Case{1000, false, 1000}, Case{1001, true, 0}, Case{300000, true, 0}}) {
    SCOPED_TRACE(c.bytes);
    const GitResult result = run_git_command(git, dir.path().string(), {"bytes", std::to_string(c.bytes), "3"}, "", options);
    EXPECT_FALSE(result.output_too_large);
    EXPECT_EQ(result.output_cut, c.cut);
    EXPECT_EQ(result.out.size(), c.kept);
    EXPECT_EQ(result.code, 3);
    EXPECT_EQ(result.output_bytes, c.cut ? static_cast<size_t>(c.bytes) : 0u);
  }
}

// The push/pull wording and the stale-selection refusal look for Git's English phrases; users
// run zh_CN, for which Git ships a translation.
// A desktop session set up for Chinese, given to git through the runner only.
std::vector<std::string> chinese_desktop_environment() {
  return process::changed_environment(
      environ, {{"LANG", "zh_CN.UTF-8"}, {"LC_ALL", "zh_CN.UTF-8"}, {"LANGUAGE", "zh_CN:zh"}});
}

TEST(RunGitCommand, GitSpeaksEnglishUnderAChineseLocaleWhileHooksKeepItsCharacterSet) {
  locale_t chinese = ::newlocale(LC_ALL_MASK, "zh_CN.UTF-8", nullptr);
  ASSERT_NE(chinese, nullptr) << "the zh_CN.UTF-8 locale is not installed; scripts/install-deps --test generates it";
  ::freelocale(chinese);
  const std::string git = testing_support::git_executable();
  TempDir dir;
  const GitRepo repo = GitRepo::init(dir / "repo");

  // Without the runner git answers in Chinese here; otherwise this test would prove nothing.
  process::Options plain;
  plain.working_folder = repo.path().string();
  plain.environment = chinese_desktop_environment();
  const process::Result translated = process::run(git, {"add", "--", "missing"}, plain);
  ASSERT_EQ(translated.err.find("did not match"), std::string::npos)
      << "git's zh_CN translation is not installed: " << translated.err;

  GitCommandOptions options;
  options.environment = chinese_desktop_environment();
  const std::string folder = repo.path().string();
  const GitResult added = run_git_command(git, folder, {"add", "--", "missing"}, "", options);
  EXPECT_NE(added.code, 0);
  EXPECT_EQ(added.err, "fatal: pathspec 'missing' did not match any files");
  const GitResult pushed = run_git_command(git, folder, {"push"}, "", options);
  EXPECT_NE(pushed.code, 0);
  EXPECT_NE(pushed.err.find("No configured push destination"), std::string::npos) << pushed.err;

  // What a hook started by git sees: the user's character set and pathspec rules, no prompt.
  const GitResult hook = run_git_command(
      git, folder,
      {"-c",
       "alias.show-env=!locale charmap; echo \"$LC_CTYPE|${LC_ALL-unset}|$LANG|$GIT_TERMINAL_PROMPT|"
       "${GIT_LITERAL_PATHSPECS-unset}\"",
       "show-env"},
      "", options);
  EXPECT_EQ(hook.out, "UTF-8\nzh_CN.UTF-8|unset|zh_CN.UTF-8|0|unset") << hook.err;
}

// A file may be called "*.txt", "[ab].txt" or ":!a.txt"; staging, committing or diffing it must
// touch that file alone, never a.txt and b.txt, and a name starting with "-" is no option.
TEST(WithLiteralPaths, EachPathIsThatFileAndNeverAPatternMagicOrOption) {
  TempDir dir;
  const GitRepo repo = GitRepo::init(dir / "repo");
  repo.set_identity();
  const std::vector<std::string> plain = {"a.txt", "b.txt"};
  const std::vector<std::string> special = {"*.txt", "?.txt", "[ab].txt", ":!a.txt", ":(glob)*", "-n.txt"};
  for (const auto& names : {plain, special}) {
    for (const std::string& name : names) repo.write(name, "one\n");
  }
  repo.commit_all("first");
  const RunGit run_git = real_run_git();
  const std::string folder = repo.path().string();

  for (const std::string& name : special) {
    SCOPED_TRACE(name);
    for (const auto& names : {plain, special}) {
      for (const std::string& other : names) repo.write(other, "two " + name + "\n");
    }
    const GitResult diff = run_git(folder, with_literal_paths({"diff", "--name-only"}, {name}));
    ASSERT_EQ(diff.code, 0) << diff.err;
    EXPECT_EQ(diff.out, name);

    ASSERT_EQ(run_git(folder, with_literal_paths({"add"}, {name})).code, 0);
    EXPECT_EQ(repo.run({"diff", "--cached", "--name-only"}), name);

    const GitResult committed = run_git(folder, with_literal_paths({"commit", "-m", "only " + name}, {name}));
    ASSERT_EQ(committed.code, 0) << committed.err;
    EXPECT_EQ(repo.run({"show", "--name-only", "--format="}), name);
    EXPECT_EQ(repo.run({"diff", "--cached", "--name-only"}), "");
    repo.run({"checkout", "--", "."});
  }
}

TEST(RunGitCommand, StartFailuresReturnADescriptionAndLogWithoutTheGitPath) {
  TempDir dir;
  const std::string fake = make_fake_git(dir);
  struct Case {
    std::string git;
    std::string folder;
  };
  const Case cases[] = {
      {(dir / "nowhere/git").string(), dir.path().string()},
      {fake, (dir / "missing-folder").string()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.git + " in " + c.folder);
    logging::start_capture();
    const GitResult result = run_git_command(c.git, c.folder, {"push", "origin"}, "http://user-proxy.example:3128");
    EXPECT_EQ(result.code, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_FALSE(result.err.empty());
    EXPECT_EQ(result.err.find(c.git), std::string::npos) << result.err;
    const std::string log = logging::captured();
    // The message line, then the trace, which carries the description.
    const std::string line = " ERROR git_network: Git 命令执行失败：push origin\n";
    const size_t at = log.find(line);
    ASSERT_NE(at, std::string::npos) << log;
    EXPECT_NE(log.find(result.err, at + line.size()), std::string::npos) << log;
    EXPECT_EQ(log.find(c.git), std::string::npos) << log;
    EXPECT_EQ(log.find("user-proxy"), std::string::npos) << log;
  }
}

}  // namespace
