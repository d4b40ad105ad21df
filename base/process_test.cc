// The cases every system shares, run against a small program of our own (process_test_child);
// process groups, signals and what a POSIX child inherits are in process_posix_test.cc.
#include "base/process.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "base/system_environment.h"
#include "base/utf8_path.h"
#include "tests/support/temp_dir.h"

using namespace std::chrono_literals;

namespace {

const std::string CHILD = TESSARY_PROCESS_TEST_CHILD;

process::Result run_child(const std::vector<std::string>& args, process::Options options = {}) {
  return process::run(CHILD, args, options);
}

long long read_id(const std::filesystem::path& file) {
  std::ifstream in(file);
  long long id = 0;
  in >> id;
  return id;
}

// Asks the child program whether a process still runs, for a bounded while (ending one takes the
// system a moment).
bool ends_soon(long long id) {
  for (int i = 0; i < 100; ++i) {
    const auto r = run_child({"alive", std::to_string(id)});
    if (r.exit_code == 1) return true;
    std::this_thread::sleep_for(50ms);
  }
  return false;
}

}  // namespace

// Quotes, backslashes before quotes and at the end, white space, Chinese and empty arguments
// arrive as they were given: on Windows they cross a single command line and back.
TEST(ProcessPortable, ArgumentsArriveByteExact) {
  const std::vector<std::vector<std::string>> cases = {
      {"plain", "two words", ""},
      {"\"quoted\"", "in\"side", "\"", "\"\""},
      {"C:\\folder\\", "a\\\\b", "\\\"", "ends with \\", "\\\\\"x\\\\"},
      {"中文 参数", "ä", "tab\tand\vmore"},
      {"$HOME", "%PATH%", ";rm -rf x", "a^b&c|d<e>f"},
      {},
  };
  for (const auto& args : cases) {
    std::vector<std::string> full = {"args"};
    full.insert(full.end(), args.begin(), args.end());
    std::string expected;
    for (const std::string& arg : args) expected += "<" + arg + ">\n";
    const auto r = run_child(full);
    ASSERT_TRUE(r.started) << r.failure;
    EXPECT_EQ(r.out, expected);
    EXPECT_EQ(r.exit_code, 0);
  }
}

TEST(ProcessPortable, StreamsComeApartWithTheExitCodeFromTheWorkingFolder) {
  testing_support::TempDir dir;
  const std::filesystem::path folder = dir.path() / paths::from_utf8("工作 目录");
  std::filesystem::create_directory(folder);
  process::Options options;
  options.working_folder = paths::to_utf8(folder);
  const auto streams = run_child({"streams", "输出\nline 2\n", "错误\n", "7"}, options);
  ASSERT_TRUE(streams.started) << streams.failure;
  EXPECT_EQ(streams.out, "输出\nline 2\n");
  EXPECT_EQ(streams.err, "错误\n");
  EXPECT_EQ(streams.exit_code, 7);
  EXPECT_EQ(streams.out_bytes, streams.out.size());
  EXPECT_FALSE(streams.timed_out);

  const auto cwd = run_child({"cwd"}, options);
  ASSERT_EQ(cwd.exit_code, 0) << cwd.err;
  EXPECT_TRUE(std::filesystem::equivalent(paths::from_utf8(cwd.out), folder)) << cwd.out;
}

// The child starts a copy of itself that holds the pipes, as ssh does under git: the time-out
// must end it too, or the copy would run for ten minutes.
TEST(ProcessPortable, TimeOutEndsTheChildAndEverythingItStarted) {
  testing_support::TempDir dir;
  const std::filesystem::path id_file = dir / "grandchild.id";
  process::Options options;
  options.timeout = 5s;
  options.stop_grace = 300ms;
  const auto r = run_child({"grandchild", paths::to_utf8(id_file)}, options);
  EXPECT_TRUE(r.started);
  EXPECT_TRUE(r.timed_out);
  EXPECT_NE(r.exit_code, 0);
  const long long grandchild = read_id(id_file);
  ASSERT_GT(grandchild, 0) << "the copy never started: " << r.err;
  EXPECT_TRUE(ends_soon(grandchild)) << "the copy " << grandchild << " outlived the time-out";
}

TEST(ProcessPortable, OutputBeyondTheCapStopsTheProcessUnlessCountedOnly) {
  const size_t cap = process::MIB;
  struct Case {
    std::vector<std::string> args;
    bool count_beyond_cap;
    bool too_large;
    size_t out_size;
    size_t err_size;
    bool out_cut;
    size_t out_bytes;
  };
  const Case cases[] = {
      {{"fill", "out", "-1"}, false, true, cap, 0, false, 0},  // never ends by itself
      {{"fill", "err", "-1"}, false, true, 0, cap, false, 0},
      {{"fill", "out", "1048576"}, false, false, cap, 0, false, cap},  // exactly the cap is still whole
      {{"fill", "out", "1048577"}, false, true, cap, 0, false, 0},
      {{"fill", "out", "3000000"}, true, false, cap, 0, true, 3000000},  // read to the end, counted
      {{"fill", "err", "1048577"}, true, true, 0, cap, false, 0},        // standard error keeps the cap
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[1] + " " + c.args[2] + (c.count_beyond_cap ? " counted" : ""));
    process::Options options;
    options.timeout = 60s;
    options.max_output_bytes = cap;
    options.count_beyond_cap = c.count_beyond_cap;
    const auto r = run_child(c.args, options);
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.output_too_large, c.too_large);
    EXPECT_EQ(r.exit_code == 0, !c.too_large);
    EXPECT_EQ(r.out.size(), c.out_size);
    EXPECT_EQ(r.err.size(), c.err_size);
    EXPECT_EQ(r.out_cut, c.out_cut);
    if (!c.too_large) {
      EXPECT_EQ(r.out_bytes, c.out_bytes);
    }
  }
}

TEST(ProcessPortable, EnvironmentChangesReachTheChildOnly) {
  const std::vector<std::string> own = system_environment::entries();
  ASSERT_FALSE(own.empty());
  const auto set = process::changed_environment(own, {{"TESSARY_GONE", "1"}, {"TESSARY_KEPT", "值 \"=\" x"}});
  process::Options options;
  options.environment = process::changed_environment(set, {{"TESSARY_GONE", std::nullopt}, {"TESSARY_EMPTY", ""}});
  const auto r = run_child({"env", "TESSARY_GONE", "TESSARY_KEPT", "TESSARY_EMPTY"}, options);
  ASSERT_EQ(r.exit_code, 0) << r.err << r.failure;
  EXPECT_EQ(r.out, "TESSARY_GONE unset\nTESSARY_KEPT=值 \"=\" x\nTESSARY_EMPTY=\n");
  // Without an environment of its own the child has ours, which none of the changes touched.
  const auto inherited = run_child({"env", "TESSARY_KEPT"});
  EXPECT_EQ(inherited.out, "TESSARY_KEPT unset\n");
  EXPECT_EQ(system_environment::entries(), own);
}

TEST(ProcessPortable, MissingProgramOrFolderIsAStartFailureWithItsReason) {
  testing_support::TempDir dir;
  const std::string missing_program = paths::to_utf8(dir / "missing-program");
  const std::string missing_folder = paths::to_utf8(dir / "missing-folder");
  const auto no_program = process::run(missing_program, {}, "", 10s);
  EXPECT_FALSE(no_program.started);
  EXPECT_EQ(no_program.start_failure, process::StartFailure::not_spawned);
  EXPECT_EQ(no_program.start_errno, ENOENT);
  EXPECT_FALSE(no_program.failure.empty());

  const auto no_folder = process::run(CHILD, {"args"}, missing_folder, 10s);
  EXPECT_FALSE(no_folder.started);
  EXPECT_EQ(no_folder.start_failure, process::StartFailure::no_working_folder);
  EXPECT_FALSE(no_folder.failure.empty());

  EXPECT_EQ(process::start_detached(missing_program, {}, "").error, ENOENT);
  EXPECT_EQ(process::start_detached(CHILD, {"args"}, missing_folder).error, ENOENT);
}

// A detached program runs on its own after the call returns: it is seen to finish its work.
TEST(ProcessPortable, DetachedProgramRunsInItsFolder) {
  testing_support::TempDir dir;
  const process::Started started = process::start_detached(CHILD, {"grandchild", "copy.id"}, paths::to_utf8(dir.path()));
  ASSERT_EQ(started.error, 0);
  EXPECT_GT(started.pid, 0);
  long long copy = 0;
  for (int i = 0; i < 200 && copy <= 0; ++i) {
    std::this_thread::sleep_for(50ms);
    copy = read_id(dir / "copy.id");
  }
  ASSERT_GT(copy, 0) << "the detached program did not write its copy's id in its folder";
  // Both run on by design; ended here so that nothing outlives the test.
  for (const long long id : {static_cast<long long>(started.pid), copy}) {
    EXPECT_EQ(run_child({"alive", std::to_string(id)}).exit_code, 0) << id;
    EXPECT_EQ(run_child({"end", std::to_string(id)}).exit_code, 0) << id;
  }
}

namespace {

// Two children run (each has started a copy of itself when its file holds the copy's id); the
// program's stop ends both and starts nothing more. Returns how many of those did not hold.
int faults_of_stop_all(const std::filesystem::path& dir) {
  std::vector<std::thread> runners;
  process::Result results[2];
  for (int i = 0; i < 2; ++i) {
    runners.emplace_back([&, i] {
      process::Options options;
      options.timeout = 600s;
      results[i] = run_child({"grandchild", paths::to_utf8(dir / std::to_string(i))}, options);
    });
  }
  for (int i = 0; i < 2; ++i) {
    while (read_id(dir / std::to_string(i)) <= 0) std::this_thread::sleep_for(10ms);
  }
  process::stop_all(300ms);
  for (std::thread& runner : runners) runner.join();
  int faults = 0;
  for (int i = 0; i < 2; ++i) {
    if (!results[i].started || results[i].timed_out || results[i].exit_code == 0) ++faults;
  }
  const auto refused = run_child({"args"});
  if (refused.started || refused.start_failure != process::StartFailure::stopping) ++faults;
  return faults;
}

}  // namespace

// Run in a child process: the stop can't be undone for the rest of the test program. (That what a
// child started ends with it is the time-out's test: the stop ends the same way.)
TEST(ProcessPortableDeathTest, StopAllEndsEveryRunningChildAndStartsNoMore) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  testing_support::TempDir dir;
  EXPECT_EXIT(std::_Exit(faults_of_stop_all(dir.path())), testing::ExitedWithCode(0), "");
}
