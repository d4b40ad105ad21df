/*
 * Builds repositories by running the real git program, with one function that adds fixed settings
 * to each command and turns failure into an exception. The repository methods are short sequences
 * of such commands, so a failing step stops a test's setup at once. Only the merge that is meant
 * to conflict bypasses that function.
 */
#include "tests/support/git_fixture.h"

#include <chrono>
#include <cstdlib>
#include <stdexcept>

#include "base/process.h"
#include "base/utf8_path.h"
#include "tests/support/temp_dir.h"

namespace testing_support {

const std::string& git_executable() {
  // Looked up once per process: a later change of PATH has no effect on the tests' git.
  static const std::string found = [] {
    const char* search_path = std::getenv("PATH");
    std::string git = process::find_on_path("git", search_path ? search_path : "");
    return git.empty() ? std::string("/usr/bin/git") : git;
  }();
  return found;
}

namespace {

// The one identity of every commit the tests make.
constexpr const char* IDENTITY_NAME = "Tessary Test";
constexpr const char* IDENTITY_EMAIL = "test@tessary.invalid";

}  // namespace

std::string git(const std::filesystem::path& folder, const std::vector<std::string>& args) {
  // The -c options must stand before the subcommand. They outrank the configuration files and last
  // for this one command, so nothing is written to the repository.
  std::vector<std::string> full = {"-c", std::string("user.name=") + IDENTITY_NAME,
                                   "-c", std::string("user.email=") + IDENTITY_EMAIL,
                                   "-c", "init.defaultBranch=main", "-c", "commit.gpgsign=false",
                                   "-c", "core.autocrlf=false"};
  full.insert(full.end(), args.begin(), args.end());
  // A git that hangs, for example on a prompt, is given 60 seconds.
  const auto result = process::run(git_executable(), full, paths::to_utf8(folder), std::chrono::seconds(60));
  if (!result.started || result.exit_code != 0) {
    std::string joined;
    for (const auto& a : args) joined += " " + a;
    throw std::runtime_error("git" + joined + " failed in " + paths::to_utf8(folder) + ": " + result.err + result.failure);
  }
  // All final line breaks go, so the output of rev-parse can be compared directly as a commit id.
  std::string out = result.out;
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

GitRepo GitRepo::init(const std::filesystem::path& path) {
  std::filesystem::create_directories(path);
  git(path, {"init", "-q", "-b", "main"});
  return GitRepo(path);
}

GitRepo GitRepo::clone(const std::filesystem::path& source, const std::filesystem::path& clone_path) {
  // git runs in the parent folder, which must exist before the clone does.
  std::filesystem::create_directories(clone_path.parent_path());
  git(clone_path.parent_path(), {"clone", "-q", paths::to_utf8(source), paths::to_utf8(clone_path)});
  return GitRepo(clone_path);
}

GitRepo GitRepo::clone_with_origin(const std::filesystem::path& bare_path, const std::filesystem::path& clone_path) {
  std::filesystem::create_directories(bare_path);
  git(bare_path, {"init", "-q", "--bare", "-b", "main"});
  GitRepo repo = clone(bare_path, clone_path);
  // A new bare repository has no commit, and without one there is no main to push. The -u in the
  // push is what makes main track origin/main.
  repo.commit_file("README.md", "hello\n", "initial");
  repo.run({"push", "-q", "-u", "origin", "main"});
  return repo;
}

void GitRepo::write(const std::string& relative, const std::string& content) const {
  write_file(path_ / paths::from_utf8(relative), content);
}

// Takes whole folders too, and a path that doesn't exist is no error.
void GitRepo::remove(const std::string& relative) const { std::filesystem::remove_all(path_ / paths::from_utf8(relative)); }

void GitRepo::add(const std::vector<std::string>& relatives) const {
  // After the two dashes git reads names as paths, even one that starts with a dash.
  std::vector<std::string> args = {"add", "--"};
  args.insert(args.end(), relatives.begin(), relatives.end());
  run(args);
}

std::string GitRepo::commit_all(const std::string& message) const {
  run({"add", "-A"});
  // Works without changes too, so a test can add commits just to move the history on.
  run({"commit", "-q", "--allow-empty", "-m", message});
  return run({"rev-parse", "HEAD"});
}

std::string GitRepo::commit_file(const std::string& relative, const std::string& content,
                                 const std::string& message) const {
  write(relative, content);
  run({"add", "--", relative});
  // Commits the whole index, so anything staged earlier goes in as well. Without --allow-empty,
  // writing content that is already committed makes git fail and this throw.
  run({"commit", "-q", "-m", message});
  return run({"rev-parse", "HEAD"});
}

// The identity in git() lasts for one command; other programs that commit here see only what is
// stored in the repository.
void GitRepo::set_identity() const {
  run({"config", "user.name", IDENTITY_NAME});
  run({"config", "user.email", IDENTITY_EMAIL});
  run({"config", "commit.gpgsign", "false"});
}

void GitRepo::detach_head() const { run({"checkout", "-q", "--detach", "HEAD"}); }

// Call it on main, in a repository without a branch called other. The file's one line is "base" in
// the common ancestor, "other" on one side and "main" on the other, so git can't choose and leaves
// the merge open.
void GitRepo::make_conflict(const std::string& relative) const {
  commit_file(relative, "base\n", "base");
  run({"checkout", "-q", "-b", "other"});
  commit_file(relative, "other\n", "other side");
  run({"checkout", "-q", "main"});
  commit_file(relative, "main\n", "main side");
  const std::vector<std::string> full = {"-c", std::string("user.name=") + IDENTITY_NAME,
                                         "-c", std::string("user.email=") + IDENTITY_EMAIL, "merge", "-q", "other"};
  // git() would throw on the non-zero exit of a conflicting merge.
  process::run(git_executable(), full, paths::to_utf8(path_), std::chrono::seconds(60));  // fails by design
}

}  // namespace testing_support
