#include <gtest/gtest.h>

#include "app/api_test_support.h"
#include "tests/support/git_fixture.h"
#include "tests/support/temp_dir.h"

using testing_support::GitRepo;
using testing_support::TempDir;

TEST(RepoRoutes, ListsRepositoriesOverHttp) {
  TempDir dir;
  GitRepo::init(dir / "root" / "a").commit_file("x.txt", "x\n", "first");
  ApiServer api(dir / "root", dir / "data");
  const auto response = api.get("/api/repos");
  ASSERT_EQ(response.status, 200);
  const Json body = response.json();
  EXPECT_EQ(body["total"], 1);
  EXPECT_EQ(body["git_total"], 1);
  EXPECT_EQ(body["repos"][0]["id"], "a");
}
