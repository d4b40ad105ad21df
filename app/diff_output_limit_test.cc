// A diff larger than the runner reads is never shown cut as if complete: the combined view leaves
// it out with a note, the single-file view refuses it.
#include <gtest/gtest.h>

#include "app/api_test_support.h"
#include "base/process.h"
#include "tests/support/git_fixture.h"
#include "tests/support/temp_dir.h"
#include "tests/support/under_wine.h"

TEST(DiffOutputLimit, ADiffBeyondTheCapIsLeftOutOfTheOverviewAndRefusedForTheFile) {
  if (testing_support::under_wine()) {
    // Measured: git.exe under wine had not written the 32 MB through its pipe within the runner's
    // 30 s, so the time-out answered ("Git 命令超时（30 秒）") before the cap could.
    GTEST_SKIP() << "under wine git.exe writes 32 MB through a pipe slower than the runner's 30 s time-out";
  }
  testing_support::TempDir dir;
  testing_support::GitRepo repo = testing_support::GitRepo::init(dir / "root" / "app");
  repo.commit_file("big.txt", "one\n", "initial");
  const std::string line(63, 'x');
  std::string content;
  content.reserve(process::MAX_OUTPUT_BYTES + process::MIB);
  while (content.size() < process::MAX_OUTPUT_BYTES + process::MIB) content += line + "\n";
  repo.write("big.txt", content);
  content.clear();
  content.shrink_to_fit();

  ApiServer api(dir / "root", dir / "data");
  // The combined view never fails because of a diff: the large one is left out, and said so.
  const auto combined = api.get("/api/repo/app/diff");
  EXPECT_EQ(combined.status, 200);
  const Json body = combined.json();
  EXPECT_EQ(body["staged_diff"], "");
  EXPECT_EQ(body["unstaged_diff"], "");
  EXPECT_EQ(body["note"], "差异过大（超过 32 MB），未显示");
  EXPECT_EQ(body["changed_files"].size(), 1u);

  const auto single = api.get("/api/repo/app/diff-file?path=big.txt&stage=unstaged");
  EXPECT_EQ(single.status, 500);
  EXPECT_EQ(single.json(), (Json{{"error", "Git 输出过大（超过 32 MB），已停止读取"}}));
}
