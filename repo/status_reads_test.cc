// The combined reading of a repository's summary (one `git status --porcelain=v2 --branch`, one
// configuration read, the last commit's time from its loose object) leaves it to the separate
// calls when its own answers fail.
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

GitRepo tracked(const fs::path& dir, const std::string& name) {
  return GitRepo::clone_with_origin(dir / "origins" / (name + ".git"), dir / "root" / name);
}

}  // namespace

class CombinedStatusReads : public ::testing::Test {
 protected:
  void SetUp() override { fs::create_directories(dir / "root"); }

  Workspace workspace(RunGit run_git) const {
    return Workspace{(dir / "root").string(), {"*.log", "logs/*"}, std::move(run_git), ""};
  }

  TempDir dir;
  ProjectMetadataStore metadata{dir / "data" / "projects.json"};
};

// When the combined calls fail or answer something unexpected, the separate calls decide.
TEST_F(CombinedStatusReads, AFailedOrUnreadableAnswerFallsBackToTheSeparateCalls) {
  GitRepo repo = tracked(dir.path(), "fallback");
  repo.commit_file("a.txt", "a\n", "local");
  repo.write("a.txt", "changed\n");
  repo.run({"remote", "add", "backup", "https://example.invalid/backup.git"});
  // An include (of a file that does not exist) leaves the configuration to Git's reading.
  repo.run({"config", "include.path", "absent.config"});
  const std::string path = fs::canonical(repo.path()).string();
  const Json expected = to_json(get_repo_status_read(path, true, workspace(real_run_git()), metadata, StatusReads::separate));
  ASSERT_EQ(expected["ahead"], 1);
  ASSERT_EQ(expected["modified"], 1);

  const std::vector<std::pair<std::string, GitResult>> answers = {
      {"status fails", {"", "fatal: unknown option", 129}},
      {"status unreadable", {"# branch.oid abc\0x y"s, "", 0}},
      {"config fails", {"", "fatal: bad config line 3", 128}},
      {"config warns", {"", "warning: something", 1}},
  };
  for (const auto& [name, answer] : answers) {
    const RunGit real = real_run_git();
    const bool on_status = name.rfind("status", 0) == 0;
    const Workspace faulty = workspace([&](const std::string& p, const std::vector<std::string>& args) {
      if (args == (on_status ? STATUS_V2_ARGS : REMOTE_CONFIG_ARGS)) return answer;
      return real(p, args);
    });
    EXPECT_EQ(to_json(get_repo_status_read(path, true, faulty, metadata, StatusReads::combined)), expected) << name;
  }
}
