#include "git/commit_message.h"

#include <gtest/gtest.h>

#include <cstdio>

#include "tests/support/git_fixture.h"
#include "tests/support/real_git.h"
#include "tests/support/temp_dir.h"

using testing_support::GitRepo;
using testing_support::TempDir;

namespace {

// What Git's own `stripspace --strip-comments` makes of `message` in `repo`, without the final
// line break it adds.
std::string stripped_by_git(const GitRepo& repo, const std::string& message) {
  const std::filesystem::path input = repo.path() / ".git" / "message-in";
  testing_support::write_file(input, message);
  const std::string command = "'" + testing_support::git_executable() + "' -C '" + repo.path().string() +
                              "' stripspace --strip-comments < '" + input.string() + "'";
  std::string out;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return "(could not run git)";
  char buffer[4096];
  for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
  ::pclose(pipe);
  if (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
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
