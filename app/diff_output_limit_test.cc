// A diff larger than the runner reads is refused as a whole, never shown cut as if complete.
#include <gtest/gtest.h>

#include "app/api_test_support.h"
#include "base/process.h"
#include "tests/support/git_fixture.h"
#include "tests/support/temp_dir.h"

TEST(DiffOutputLimit, DiffEndpointsRefuseADiffBeyondTheCap) {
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
  for (const std::string path : {"/api/repo/app/diff", "/api/repo/app/diff-file?path=big.txt&stage=unstaged"}) {
    SCOPED_TRACE(path);
    const auto response = api.get(path);
    EXPECT_EQ(response.status, 500);
    EXPECT_EQ(response.json(), (Json{{"error", "Git 输出过大（超过 32 MB），已停止读取"}}));
  }
}
