#include "git/commit_message.h"

#include <gtest/gtest.h>

#include "base/utf8_path.h"
#include "tests/support/git_fixture.h"
#include "tests/support/real_git.h"
#include "tests/support/temp_dir.h"

using testing_support::GitRepo;
using testing_support::TempDir;

namespace {

// What Git makes of `message` in `repo` when it cleans up a commit message the way its editor
// does (`--cleanup=strip`, which is `stripspace --strip-comments`), without the final line break.
std::string stripped_by_git(const GitRepo& repo, const std::string& message) {
  const std::filesystem::path input = repo.path() / ".git" / "message-in";
  testing_support::write_file(input, message);
  repo.run({"commit", "-q", "--allow-empty", "--allow-empty-message", "--cleanup=strip", "-F", paths::to_utf8(input)});
  return repo.run({"log", "-1", "--format=%B"});
}

}  // namespace

TEST(StripCommitMessage, AsGitsEditorLeavesIt) {
  TempDir dir;
  const GitRepo repo = GitRepo::init(dir / "repo");
  const RunGit run_git = real_run_git();
  struct Case {
    const char* comment_char;  // core.commentChar from this case on; nullptr: not set yet
    std::string message;
    std::string expected;
  };
  const Case cases[] = {
      {nullptr, "Merge branch 'other'\n\n# Conflicts:\n#\ta.txt\n#\tb.txt\n", "Merge branch 'other'"},
      {nullptr, "\n\n  \nsubject  \t\n\n\n\nbody line\n\n\n", "subject\n\nbody line"},
      {nullptr, "subject\r\n\r\nbody\r\n", "subject\n\nbody"},
      // Only a comment at the start of a line is one; blank lines around a dropped comment join.
      {nullptr, "fix #12 and # this\n  # indented stays\n\n# gone\n\nend", "fix #12 and # this\n  # indented stays\n\nend"},
      {nullptr, "# only\n#comments\n\n", ""},
      {nullptr, "", ""},
      {";", "subject\n; Conflicts:\n;\ta.txt\n# kept: not this repository's comment\n",
       "subject\n# kept: not this repository's comment"},
      {"auto", "subject\n# Conflicts:\n", "subject"},
  };
  for (const Case& c : cases) {
    if (c.comment_char) repo.run({"config", "core.commentChar", c.comment_char});  // the default cases come first
    const std::string comment = comment_text(run_git, repo.path().string());
    const std::string stripped = strip_commit_message(c.message, comment);
    EXPECT_EQ(stripped, c.expected) << c.message;
    // "auto" chooses per message in Git; elsewhere Git itself agrees.
    if (!c.comment_char || std::string(c.comment_char) != "auto") {
      EXPECT_EQ(stripped, stripped_by_git(repo, c.message)) << c.message;
    }
  }
}
