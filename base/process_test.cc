#include "base/process.h"

#include <gtest/gtest.h>

#include "tests/support/temp_dir.h"

using namespace std::chrono_literals;

TEST(Process, CapturesBothStreamsApartInTheWorkingFolder) {
  testing_support::TempDir dir;
  const auto r = process::run("/bin/sh", {"-c", "pwd; echo err >&2; exit 3"}, dir.path().string(), 10s);
  ASSERT_TRUE(r.started);
  EXPECT_EQ(r.out, dir.path().string() + "\n");
  EXPECT_EQ(r.err, "err\n");
  EXPECT_EQ(r.exit_code, 3);
}

TEST(Process, ArgumentsReachTheProgramUnchanged) {
  const auto r = process::run("/usr/bin/printf", {"%s|", "a b", "$HOME", ";rm -rf x", ""}, "", 10s);
  EXPECT_EQ(r.out, "a b|$HOME|;rm -rf x||");
}

TEST(Process, TimeOutKillsTheWholeGroupIncludingChildrenHoldingThePipes) {
  const auto start = std::chrono::steady_clock::now();
  const auto r = process::run("/bin/sh", {"-c", "sleep 30 & sleep 30"}, "", 300ms);
  EXPECT_TRUE(r.timed_out);
  EXPECT_NE(r.exit_code, 0);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
}

TEST(Process, MissingProgramOrFolderIsAStartFailure) {
  EXPECT_FALSE(process::run("/nonexistent/git", {}, "", 1s).started);
  const auto r = process::run("/bin/true", {}, "/nonexistent-folder", 1s);
  EXPECT_FALSE(r.started);
  EXPECT_FALSE(r.failure.empty());
}
