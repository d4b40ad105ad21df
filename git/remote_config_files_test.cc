// The remotes read from the configuration files must be what Git's own reading says
// (parse_remote_config of `git config -z --get-regexp ^remote\.`), run by the real git on the
// same files, or nothing at all, so that the caller asks Git.
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>

#include "git/git_network.h"
#include "git/remote_config.h"
#include "git/remote_config_files.h"
#include "tests/support/git_fixture.h"
#include "tests/support/temp_dir.h"

// POSIX leaves this declaration to the program. The array holds NAME=VALUE strings and ends with a
// null pointer, which is what stops the loop in environment_with_home.
extern char** environ;

using testing_support::GitRepo;
using testing_support::TempDir;
using testing_support::write_file;
namespace fs = std::filesystem;

namespace {

// The start of nearly every case's `config`: repository format 0, which real Git accepts as a
// working repository, so that a case differs only in what it appends.
const std::string CORE = "[core]\n\trepositoryformatversion = 0\n\tfilemode = true\n\tbare = false\n";
// The same in format 1, under which Git treats the [extensions] section as binding. One case turns
// worktreeConfig on under format 0 as well.
const std::string CORE_V1 = "[core]\n\trepositoryformatversion = 1\n\tfilemode = true\n\tbare = false\n";
// The three bytes of the UTF-8 byte order mark. They mean that only at the very start of a file,
// so the case that uses them puts them before CORE.
const std::string BOM = "\xEF\xBB\xBF";

// This process's environment with HOME at `home` and no user or configuration variables of its
// own, so that git and the reader see the same files whatever the machine's user has.
std::vector<std::string> environment_with_home(const fs::path& home, const std::vector<std::string>& extra = {}) {
  std::vector<std::string> entries;
  for (char** entry = environ; entry && *entry; ++entry) {
    const std::string text = *entry;
    // The names are compared with their equals sign, so HOMEDRIVE=... stays while HOME=... goes.
    // GIT_ is a bare prefix and drops the whole family, among them GIT_DIR and GIT_CONFIG_*, which
    // would make the reader decline every case.
    if (text.starts_with("HOME=") || text.starts_with("XDG_CONFIG_HOME=") || text.starts_with("GIT_")) continue;
    entries.push_back(text);
  }
  // Added after the filter, so the list holds exactly one HOME. The entries of `extra` come later
  // still and aren't filtered, which lets a setting bring its own GIT_ variables.
  entries.push_back("HOME=" + home.string());
  entries.insert(entries.end(), extra.begin(), extra.end());
  return entries;
}

// Git's answer, read as the list reads it: nullopt where the list would not take it.
std::optional<RemoteConfig> remotes_by_git(const fs::path& repo, const std::vector<std::string>& environment) {
  // Git gets the same environment list the reader is given and runs inside `repo`, so both start
  // from the same home folder and the same repository files.
  const GitResult result = run_git_command(testing_support::git_executable(), repo.string(), REMOTE_CONFIG_ARGS, "",
                                           GitCommandOptions{.environment = environment});
  if (result.code == 0) return parse_remote_config(result.out);
  // `git config --get-regexp` exits with 1 when no key matches. With nothing on either output that
  // is a real answer, no remotes, and must compare equal to an empty configuration rather than
  // count as a failure.
  if (result.code == 1 && result.out.empty() && result.err.empty()) return RemoteConfig{};
  return std::nullopt;
}

// One string for a whole configuration lets a failed comparison print both sides in full. Names
// keep their order, and the brackets make blanks at the ends visible: a remote `a` with address
// `x` gives "names: [a] url[a]=[x]". An absent answer, "(none)", stays distinct from one without
// remotes, "names:".
std::string describe(const std::optional<RemoteConfig>& config) {
  if (!config) return "(none)";
  std::string text = "names:";
  for (const std::string& name : config->names) text += " [" + name + "]";
  for (const auto& [name, url] : config->urls) text += " url[" + name + "]=[" + url + "]";
  return text;
}

// What the reader must do with a case: answer by itself, and then exactly as Git does, or return
// nullopt.
enum class Reading { direct, asks_git };

// A case holds no expected remotes, as Git's own answer on the same files is the reference. A new
// case needs only its text and the kind of reading.
struct ConfigCase {
  std::string name;
  std::string config;           // the whole common `config`
  std::string worktree_config;  // `config.worktree` beside it, when not empty
  Reading reading = Reading::direct;
};

// Built once and returned by reference, which the test needs for numbering the cases by their
// address. The texts pass through two layers of escapes: `\t` in a literal is a tab in the file,
// while `\\t` is a backslash and a t there, which the configuration syntax then turns into a tab.
// A case that expects asks_git may still be valid to Git, as the includes are; it only has to be
// one the reader declines.
const std::vector<ConfigCase>& config_cases() {
  static const std::vector<ConfigCase> all = {
      {"one remote", CORE + "[remote \"origin\"]\n\turl = https://example.invalid/a.git\n"
                            "\tfetch = +refs/heads/*:refs/remotes/origin/*\n", "", Reading::direct},
      {"no remote", CORE + "[branch \"main\"]\n\tremote = origin\n", "", Reading::direct},
      {"section and key names in any case, subsections as written",
       CORE + "[REMOTE \"Up\"]\n\tURL = https://example.invalid/upper.git\n[Remote \"up\"]\n\tUrl = "
              "https://example.invalid/lower.git\n[remote \"Up\"]\n\tPushUrl = https://example.invalid/push.git\n",
       "", Reading::direct},
      {"several addresses, the last counts",
       CORE + "[remote \"origin\"]\n\turl = https://example.invalid/first.git\n\turl = https://example.invalid/last.git\n"
              "[remote \"other\"]\n\turl = https://example.invalid/other.git\n[remote \"origin\"]\n\tfetch = x\n",
       "", Reading::direct},
      {"quoted values with comment characters and blanks",
       CORE + "[remote \"q\"]\n\turl = \"https://example.invalid/a ; b # c.git\"  ; a comment\n"
              "[remote \"r\"]\n\turl = \"  two  \"\"parts\"  \n",
       "", Reading::direct},
      {"escapes", CORE + "[remote \"e\"]\n\turl = a\\tb\\\\c\\\"d\\ne\\bf\n", "", Reading::direct},
      {"comments after values", CORE + "[remote \"c\"]\n\turl = https://example.invalid/c.git ; why\n"
                                       "[remote \"h\"]\n\turl = https://example.invalid/h.git# fragment\n"
                                       "# [remote \"commented\"]\n; url = x\n",
       "", Reading::direct},
      {"continuation lines", CORE + "[remote \"long\"]\n\turl = https://example.invalid/\\\n  long.git\n"
                                    "[remote \"cont\"]\n\turl = \"quoted \\\nacross\" lines\n",
       "", Reading::direct},
      {"blanks inside a value folded, at its ends dropped",
       CORE + "[remote \"s\"]\n\turl =   a   b\t\tc   \t\n", "", Reading::direct},
      {"a key without a value", CORE + "[remote \"bare\"]\n\turl\n[remote \"flag\"]\n\tmirror\n", "", Reading::direct},
      {"an empty value", CORE + "[remote \"empty\"]\n\turl =\n", "", Reading::direct},
      {"a key on the header's line", CORE + "[remote \"same\"] url = https://example.invalid/same.git\n", "",
       Reading::direct},
      {"subsection escapes", CORE + "[remote \"we\\\"ird\"]\n\turl = one\n[remote \"back\\slash\"]\n\turl = two\n", "",
       Reading::direct},
      {"blanks around the key and the equals sign",
       CORE + "[remote \"b\"]\n  \t url\t=\thttps://example.invalid/b.git\n", "", Reading::direct},
      {"line breaks of Windows", CORE + "[remote \"crlf\"]\r\n\turl = https://example.invalid/crlf.git\r\n", "",
       Reading::direct},
      {"a byte order mark", BOM + CORE + "[remote \"bom\"]\n\turl = https://example.invalid/bom.git\n", "",
       Reading::direct},
      {"no line break at the end", CORE + "[remote \"end\"]\n\turl = https://example.invalid/end.git", "",
       Reading::direct},
      {"remote settings that name no remote", CORE + "[remote]\n\tpushDefault = origin\n", "", Reading::direct},
      {"a dotted remote name", CORE + "[remote \"a.b\"]\n\turl = https://example.invalid/dotted.git\n", "",
       Reading::direct},
      {"a name Git's list would not read back", CORE + "[remote \"b c\"]\n\turl = x\n", "", Reading::asks_git},
      {"an include", CORE + "[include]\n\tpath = extra.config\n", "", Reading::asks_git},
      {"a conditional include", CORE + "[includeIf \"gitdir:/\"]\n\tpath = extra.config\n", "", Reading::asks_git},
      {"the old dotted section form", CORE + "[remote.Old]\n\turl = https://example.invalid/old.git\n", "",
       Reading::asks_git},
      {"a dotted section with a subsection", CORE + "[remote.a \"b\"]\n\turl = x\n", "", Reading::asks_git},
      {"an unknown escape", CORE + "[remote \"x\"]\n\turl = a\\qb\n", "", Reading::asks_git},
      {"an unclosed quote", CORE + "[remote \"x\"]\n\turl = \"a\n", "", Reading::asks_git},
      {"a comment right after a key without value", CORE + "[remote \"x\"]\n\turl ; c\n", "", Reading::asks_git},
      {"a broken header", CORE + "[remote \"x\n\turl = a\n", "", Reading::asks_git},
      {"another repository extension", CORE_V1 + "[extensions]\n\tobjectFormat = sha1\n"
                                                 "[remote \"o\"]\n\turl = https://example.invalid/o.git\n",
       "", Reading::asks_git},
      {"worktree configuration on", CORE_V1 + "[extensions]\n\tworktreeConfig = true\n"
                                              "[remote \"origin\"]\n\turl = https://example.invalid/common.git\n",
       "[remote \"origin\"]\n\turl = https://example.invalid/worktree.git\n[remote \"wt\"]\n\turl = wt\n",
       Reading::direct},
      {"worktree configuration on in format 0", CORE + "[extensions]\n\tworktreeConfig\n",
       "[remote \"wt\"]\n\turl = https://example.invalid/wt.git\n", Reading::direct},
      {"worktree configuration off", CORE_V1 + "[extensions]\n\tworktreeConfig = false\n",
       "[remote \"ignored\"]\n\turl = https://example.invalid/ignored.git\n", Reading::direct},
      {"worktree configuration without its file", CORE_V1 + "[extensions]\n\tworktreeConfig = yes\n", "",
       Reading::direct},
      {"an include in the worktree configuration", CORE_V1 + "[extensions]\n\tworktreeConfig = true\n",
       "[include]\n\tpath = extra.config\n", Reading::asks_git},
  };
  return all;
}

// Googletest makes a new fixture object for each test, so every test has a temporary folder and a
// home of its own.
class RemoteConfigFiles : public ::testing::Test {
 protected:
  // The home exists but is empty, so there is no user file unless a test writes one. The system's
  // file is still the machine's: the direct cases presuppose that it defines no remote and
  // includes no other file.
  void SetUp() override { fs::create_directories(dir / "home"); }

  TempDir dir;
};

}  // namespace

TEST_F(RemoteConfigFiles, SaysWhatGitSaysOrLeavesItToGit) {
  const std::vector<std::string> environment = environment_with_home(dir / "home");
  for (const ConfigCase& c : config_cases()) {
    SCOPED_TRACE(c.name);
    // The folder is named by the case's index, 0 for the first, because the case names hold blanks
    // and punctuation. The index is the distance from the start of the vector, so `c` must stay a
    // reference; a copy would have an unrelated address.
    const fs::path repo = dir / "repos" / std::to_string(&c - config_cases().data());
    // Git's folder has to exist before the files are put into it. The `config` written next
    // replaces the one that came with the new repository.
    GitRepo::init(repo);
    write_file(repo / ".git" / "config", c.config);
    // The file the include cases point to; Git resolves their relative path against the folder of
    // the including file. It lies there in every case, so its remote `included` would show up in
    // Git's answer wherever an include is followed.
    write_file(repo / ".git" / "extra.config", "[remote \"included\"]\n\turl = https://example.invalid/inc.git\n");
    // The main working tree keeps its `config.worktree` directly in `.git`. It is written even
    // where the extension is off, as that case checks that the file is then ignored.
    if (!c.worktree_config.empty()) write_file(repo / ".git" / "config.worktree", c.worktree_config);

    const std::optional<RemoteConfig> direct = read_remote_config_files(repo.string(), git_config_environment(environment));
    const std::optional<RemoteConfig> by_git = remotes_by_git(repo, environment);
    if (c.reading == Reading::direct) {
      // Needed before the comparison: if both sides were nullopt, both would be described as
      // "(none)" and pass as equal. An assertion ends the whole test, so the cases after a failing
      // one don't run.
      ASSERT_TRUE(direct.has_value());
      // Since `direct` has a value here, this also fails when Git itself rejected the file, for
      // that side then reads "(none)".
      EXPECT_EQ(describe(direct), describe(by_git));
    } else {
      // Only the absence of an answer is required. Git's reading is there to explain a failure and
      // may well be a valid list.
      EXPECT_FALSE(direct.has_value()) << describe(direct) << " where git says " << describe(by_git);
    }
  }
}

// A linked worktree shares the common `config` and has a `config.worktree` of its own.
TEST_F(RemoteConfigFiles, ALinkedWorktreeReadsTheCommonFileAndItsOwn) {
  const std::vector<std::string> environment = environment_with_home(dir / "home");
  GitRepo repo = GitRepo::init(dir / "main");
  // `git worktree add -b` below starts the new branch from HEAD, so there has to be a commit
  // first.
  repo.commit_file("a", "a\n", "one");
  repo.run({"remote", "add", "origin", "https://example.invalid/common.git"});
  repo.run({"worktree", "add", "-q", "-b", "topic", (dir / "linked").string()});
  // Both settings must be in the common file before the `--worktree` commands below: with more
  // than one working tree, Git refuses that option unless extensions.worktreeConfig is on.
  repo.run({"config", "core.repositoryformatversion", "1"});
  repo.run({"config", "extensions.worktreeConfig", "true"});
  // Run inside the linked tree, so this goes to that tree's own file. It sets an address for a
  // remote the common file defines too, which puts the order of the two files to the test.
  testing_support::git(dir / "linked", {"config", "--worktree", "remote.origin.url", "https://example.invalid/linked.git"});
  // A remote known to the linked tree alone. The main tree must not list it, although both share
  // the common file.
  testing_support::git(dir / "linked", {"config", "--worktree", "remote.own.url", "https://example.invalid/own.git"});

  // The main tree is read with the extension on but with no `config.worktree` written for it here;
  // the linked tree is read with both files.
  for (const fs::path& tree : {dir / "main", dir / "linked"}) {
    const std::optional<RemoteConfig> direct = read_remote_config_files(tree.string(), git_config_environment(environment));
    ASSERT_TRUE(direct.has_value()) << tree;
    EXPECT_EQ(describe(direct), describe(remotes_by_git(tree, environment))) << tree;
  }
  // States the precedence outright instead of only agreeing with Git: `origin` is common.git in
  // the shared file, then linked.git in the tree's own, and the last value counts.
  EXPECT_EQ(read_remote_config_files((dir / "linked").string(), git_config_environment(environment))->urls.at("origin"),
            "https://example.invalid/linked.git");
}

// What Git reads before the repository's files: a remote there, or anything that could bring one,
// leaves the reading to Git, also when the file changes after it was first found harmless.
TEST_F(RemoteConfigFiles, TheUsersFilesOrEnvironmentCanLeaveItToGit) {
  GitRepo repo = GitRepo::init(dir / "repo");
  // The repository has a remote of its own, so a direct reading has something to show, and a
  // reader that overlooked the user's files would return a value and fail the asks_git settings.
  repo.run({"remote", "add", "origin", "https://example.invalid/repo.git"});
  const fs::path home = dir / "home";
  const fs::path xdg = dir / "xdg";

  struct Setting {
    std::string name;
    std::string gitconfig;  // ~/.gitconfig, none when empty
    std::string xdg_config;  // $XDG_CONFIG_HOME/git/config, none when empty
    // Appended after the filter in environment_with_home, so these are the only GIT_ and
    // XDG_CONFIG_HOME entries. The XDG file lies outside the home folder and is found only when a
    // setting names its folder here.
    std::vector<std::string> variables;
    Reading reading = Reading::direct;
  };
  // The order matters, because all settings use the same paths. A harmless ~/.gitconfig comes
  // directly before one with a remote, and the last setting returns to a harmless one, so a
  // verdict kept from an earlier state of the file would show as a failure. The empty [remote]
  // section is left to Git although it sets no key.
  const std::vector<Setting> settings = {
      {"no user files", "", "", {}, Reading::direct},
      {"an empty remote section in ~/.gitconfig", "[user]\n\tname = Someone\n[remote]\n", "", {}, Reading::asks_git},
      {"a user file with settings only", "[user]\n\tname = Someone\n[credential \"https://x\"]\n\thelper = store\n", "",
       {}, Reading::direct},
      {"a remote in ~/.gitconfig", "[remote \"global\"]\n\turl = https://example.invalid/global.git\n", "", {},
       Reading::asks_git},
      {"an include in ~/.gitconfig", "[include]\n\tpath = more\n", "", {}, Reading::asks_git},
      {"an unreadable ~/.gitconfig", "[remote \"x\"\n", "", {}, Reading::asks_git},
      {"a remote in the XDG file", "", "[remote \"xdg\"]\n\turl = https://example.invalid/xdg.git\n",
       {"XDG_CONFIG_HOME=" + xdg.string()}, Reading::asks_git},
      {"settings given through the environment", "", "",
       {"GIT_CONFIG_COUNT=1", "GIT_CONFIG_KEY_0=remote.env.url", "GIT_CONFIG_VALUE_0=https://example.invalid/env.git"},
       Reading::asks_git},
      {"another global file", "", "", {"GIT_CONFIG_GLOBAL=" + (dir / "elsewhere").string()}, Reading::asks_git},
      {"the system's file left out", "", "", {"GIT_CONFIG_NOSYSTEM=1"}, Reading::direct},
      {"back to harmless after a remote", "[user]\n\temail = a@b.invalid\n", "", {}, Reading::direct},
  };
  for (const Setting& setting : settings) {
    SCOPED_TRACE(setting.name);
    // Both folders are cleared so that no file of the previous setting is left to affect this one.
    fs::remove_all(home);
    fs::remove_all(xdg);
    fs::create_directories(home);
    if (!setting.gitconfig.empty()) write_file(home / ".gitconfig", setting.gitconfig);
    if (!setting.xdg_config.empty()) write_file(xdg / "git" / "config", setting.xdg_config);
    const std::vector<std::string> environment = environment_with_home(home, setting.variables);
    const std::optional<RemoteConfig> direct = read_remote_config_files(repo.path().string(), git_config_environment(environment));
    if (setting.reading == Reading::direct) {
      // As in the case test, two missing answers would otherwise compare as equal.
      ASSERT_TRUE(direct.has_value());
      EXPECT_EQ(describe(direct), describe(remotes_by_git(repo.path(), environment)));
    } else {
      // Git isn't run for these settings: what it would say doesn't matter, only that the reader
      // gives no answer.
      EXPECT_FALSE(direct.has_value()) << describe(direct);
    }
  }
}
