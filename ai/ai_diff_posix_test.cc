// New files that are symbolic links: POSIX only (no links made without privileges on Windows).
#include "ai/ai_diff.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "base/repo_paths.h"
#include "base/text.h"
#include "tests/support/git_fixture.h"
#include "tests/support/real_git.h"
#include "tests/support/temp_dir.h"

namespace {

using testing_support::GitRepo;
using testing_support::TempDir;

// The repository's changes as the status list gives them (path and whether it is new).
std::vector<AiChangedFile> changes_of(const GitRepo& repo) {
  // With -z git ends each record with a NUL byte and leaves paths unquoted, so a name with spaces
  // or non-ASCII letters arrives as it is on disk.
  const std::string out = repo.run({"status", "--porcelain=v1", "-z", "--untracked-files=all"});
  std::vector<AiChangedFile> entries;
  for (const std::string& record : text::split(out, std::string_view("\0", 1))) {
    if (record.size() < 4) continue;  // the end
    entries.push_back(AiChangedFile{record.substr(3), record.starts_with("??")});
  }
  return entries;
}

AiDiff prepare(const GitRepo& repo, const std::vector<std::string>& files, const RunGit& run_git = real_run_git()) {
  std::vector<SelectionElement> selection;
  for (const std::string& file : files) selection.push_back(SelectionElement{file, true});
  return prepare_ai_diff(repo.path().string(), selection, changes_of(repo), run_git, resolve_repo_file);
}

// Catches just the given Error type; another exception escapes and fails the test by itself.
template <typename Error>
std::string error_of(const GitRepo& repo, const std::vector<std::string>& files,
                     const RunGit& run_git = real_run_git()) {
  try {
    prepare(repo, files, run_git);
  } catch (const Error& e) {
    return e.what();
  }
  ADD_FAILURE() << "no refusal";
  return "";
}

GitRepo committed_repo(const TempDir& dir) {
  GitRepo repo = GitRepo::init(dir / "repo");
  repo.commit_file("a.txt", "one\ntwo\n", "initial");
  repo.commit_file("b.txt", "b\n", "second");
  return repo;
}

const std::string NEW_HEADER = "diff --git a/n.txt b/n.txt\nnew file mode 100644\n+++ b/n.txt\n";

// The link is followed when its target lies in the repository and refused when it lies elsewhere.
TEST(AiDiff, NewSymbolicLinkIsReadOnlyWhenItStaysInside) {
  TempDir dir;
  GitRepo repo = committed_repo(dir);
  testing_support::write_file(dir / "outside.txt", "outside\n");
  // A relative target is resolved from the link's own folder, so this one reaches the tracked
  // a.txt.
  std::filesystem::create_symlink("a.txt", repo.path() / "inside-link");
  std::filesystem::create_symlink(dir / "outside.txt", repo.path() / "outside-link");
  // The text carries the target's content under the link's name, with the mode of a plain file and
  // the last newline trimmed.
  EXPECT_EQ(prepare(repo, {"inside-link"}).diff_text,
            "diff --git a/inside-link b/inside-link\nnew file mode 100644\n+++ b/inside-link\none\ntwo");
  EXPECT_EQ(error_of<AiDiffInputError>(repo, {"outside-link"}), "无法读取未跟踪文件：outside-link");
}

}  // namespace
