// Discovery takes a folder as the top of its repository from Git's files only where `git
// rev-parse --show-toplevel`, run by the real git in the same folder with the same environment,
// prints that folder; everywhere else it must leave the answer to Git.
#include "git/repository_top_files.h"

#include <gtest/gtest.h>

#include <functional>

#include "base/paths.h"
#include "git/git_network.h"
#include "tests/support/git_fixture.h"
#include "tests/support/temp_dir.h"

extern char** environ;

using testing_support::GitRepo;
using testing_support::TempDir;
using testing_support::write_file;
namespace fs = std::filesystem;

namespace {

// This process's environment with HOME at `home` and no Git variables of its own, plus `extra`.
std::vector<std::string> environment_with_home(const fs::path& home, const std::vector<std::string>& extra) {
  std::vector<std::string> entries;
  for (char** entry = environ; entry && *entry; ++entry) {
    const std::string text = *entry;
    if (text.starts_with("HOME=") || text.starts_with("XDG_CONFIG_HOME=") || text.starts_with("GIT_")) continue;
    entries.push_back(text);
  }
  entries.push_back("HOME=" + home.string());
  entries.insert(entries.end(), extra.begin(), extra.end());
  return entries;
}

bool git_says_top(const fs::path& folder, const std::vector<std::string>& environment) {
  const GitResult result = run_git_command(testing_support::git_executable(), folder.string(),
                                           {"rev-parse", "--show-toplevel"}, "",
                                           GitCommandOptions{.environment = environment});
  return result.code == 0 && !result.out.empty() && paths::canonical(result.out) == paths::canonical(folder);
}

GitRepo with_commit(const fs::path& path) {
  GitRepo repo = GitRepo::init(path);
  repo.commit_file("a.txt", "a\n", "one");
  return repo;
}

void append(const fs::path& file, const std::string& text) {
  write_file(file, paths::read_file(file).value_or("") + text);
}

struct TopCase {
  std::string name;
  // Builds the case under `dir` and returns the folder discovery asks about.
  std::function<fs::path(const fs::path& dir)> build;
  std::vector<std::string> environment;  // added to the test's own; "@" stands for the case's folder
  bool by_files = false;                 // answered from the files
  bool git_top = false;                  // what Git says (the fixture is the state it claims)
};

const std::vector<TopCase>& top_cases() {
  static const std::vector<TopCase> all = {
      {"a repository without commits", [](const fs::path& d) { return GitRepo::init(d / "r").path(); }, {}, true, true},
      {"commits and packed references",
       [](const fs::path& d) {
         GitRepo repo = with_commit(d / "r");
         repo.run({"pack-refs", "--all", "--prune"});
         return repo.path();
       },
       {}, true, true},
      {"a detached HEAD",
       [](const fs::path& d) {
         GitRepo repo = with_commit(d / "r");
         repo.detach_head();
         return repo.path();
       },
       {}, true, true},
      {"blanks after ref: and core.bare false written out",
       [](const fs::path& d) {
         GitRepo repo = with_commit(d / "r");
         write_file(repo.path() / ".git" / "HEAD", "ref: \t refs/heads/main\n");
         repo.run({"config", "core.bare", "no"});
         return repo.path();
       },
       {}, true, true},
      {"format version 1 without extensions",
       [](const fs::path& d) {
         GitRepo repo = with_commit(d / "r");
         repo.run({"config", "core.repositoryformatversion", "1"});
         return repo.path();
       },
       {}, true, true},
      {"core.bare true",
       [](const fs::path& d) {
         GitRepo repo = with_commit(d / "r");
         repo.run({"config", "core.bare", "true"});
         return repo.path();
       },
       {}, false, false},
      {"core.worktree elsewhere",
       [](const fs::path& d) {
         GitRepo repo = with_commit(d / "r");
         fs::create_directories(d / "tree");
         repo.run({"config", "core.worktree", (d / "tree").string()});
         return repo.path();
       },
       {}, false, false},
      {"an empty .git folder inside another repository",
       [](const fs::path& d) {
         with_commit(d / "outer");
         fs::create_directories(d / "outer" / "inner" / ".git");
         return d / "outer" / "inner";
       },
       {}, false, false},
      {"HEAD naming no reference under refs/",
       [](const fs::path& d) {
         with_commit(d / "outer");
         GitRepo inner = GitRepo::init(d / "outer" / "inner");
         write_file(inner.path() / ".git" / "HEAD", "ref: heads/main\n");
         return inner.path();
       },
       {}, false, false},
      {"no objects folder",
       [](const fs::path& d) {
         with_commit(d / "outer");
         GitRepo inner = GitRepo::init(d / "outer" / "inner");
         fs::remove_all(inner.path() / ".git" / "objects");
         return inner.path();
       },
       {}, false, false},
      {"a format Git does not know",
       [](const fs::path& d) {
         GitRepo repo = with_commit(d / "r");
         append(repo.path() / ".git" / "config", "[core]\n\trepositoryformatversion = 2\n");
         return repo.path();
       },
       {}, false, false},
      {"a repository extension",
       [](const fs::path& d) {
         GitRepo repo = with_commit(d / "r");
         repo.run({"config", "core.repositoryformatversion", "1"});
         repo.run({"config", "extensions.objectFormat", "sha1"});
         return repo.path();
       },
       {}, false, true},
      {"an include",
       [](const fs::path& d) {
         GitRepo repo = with_commit(d / "r");
         repo.run({"config", "include.path", "absent.config"});
         return repo.path();
       },
       {}, false, true},
      {"a .git file of a linked working tree",
       [](const fs::path& d) {
         GitRepo repo = with_commit(d / "main");
         repo.run({"worktree", "add", "-q", (d / "linked").string()});
         return d / "linked";
       },
       {}, false, true},
      {"GIT_WORK_TREE set", [](const fs::path& d) { return with_commit(d / "r").path(); }, {"GIT_WORK_TREE=/"}, false,
       false},
      {"GIT_DIR set to a bare repository",
       [](const fs::path& d) {
         testing_support::git(d, {"init", "-q", "--bare", "other.git"});
         return with_commit(d / "r").path();
       },
       {"GIT_DIR=@/other.git"}, false, false},
      {"GIT_OBJECT_DIRECTORY set",
       [](const fs::path& d) { return with_commit(d / "r").path(); }, {"GIT_OBJECT_DIRECTORY=/nonexistent"}, false,
       false},
  };
  return all;
}

}  // namespace

TEST(RepositoryTopFiles, SaysTopOnlyWhereGitDoesAndLeavesTheRestToGit) {
  for (const TopCase& top_case : top_cases()) {
    TempDir dir;
    const fs::path folder = top_case.build(dir.path());
    std::vector<std::string> extra = top_case.environment;
    for (std::string& entry : extra) {
      if (const size_t at = entry.find('@'); at != std::string::npos) entry.replace(at, 1, dir.path().string());
    }
    const std::vector<std::string> environment = environment_with_home(dir / "home", extra);

    const bool git_top = git_says_top(folder, environment);
    EXPECT_EQ(git_top, top_case.git_top) << top_case.name;
    const bool by_files = is_repository_top_by_files(folder.string(), git_config_environment(environment));
    EXPECT_EQ(by_files, top_case.by_files) << top_case.name;
    if (by_files) {
      EXPECT_TRUE(git_top) << top_case.name;
    }
  }
}
