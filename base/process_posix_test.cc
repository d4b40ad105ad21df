#include "base/process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <sstream>
#include <thread>

#include "tests/support/temp_dir.h"

using namespace std::chrono_literals;

extern char** environ;

namespace {

// A process is gone once it no longer exists or is only a zombie waiting for its reaper.
bool process_is_gone(pid_t pid) {
  if (::kill(pid, 0) != 0 && errno == ESRCH) return true;
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return true;
  const size_t name_end = line.rfind(')');
  return name_end != std::string::npos && line.size() > name_end + 2 && line[name_end + 2] == 'Z';
}

// Waits a bounded while for a killed process to disappear (the kernel takes a moment).
bool wait_until_gone(pid_t pid) {
  for (int i = 0; i < 500; ++i) {
    if (process_is_gone(pid)) return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

pid_t read_pid(const std::filesystem::path& file) {
  std::ifstream in(file);
  long pid = 0;
  in >> pid;
  return static_cast<pid_t>(pid);
}

}  // namespace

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

// The shell starts a helper in the background that holds the pipes, as ssh does under git. Killing
// only the shell would leave the helper running for ten minutes.
TEST(Process, TimeOutKillsTheWholeGroupIncludingChildrenHoldingThePipes) {
  testing_support::TempDir dir;
  const std::filesystem::path pid_file = dir / "helper.pid";
  const auto r = process::run("/bin/sh", {"-c", "sleep 600 & echo $! > \"$0\"; wait", pid_file.string()}, "", 1s);
  EXPECT_TRUE(r.timed_out);
  EXPECT_NE(r.exit_code, 0);
  const pid_t helper = read_pid(pid_file);
  ASSERT_GT(helper, 1) << "the helper never started";
  const bool gone = wait_until_gone(helper);
  if (!gone) ::kill(helper, SIGKILL);  // leave nothing behind, but fail
  EXPECT_TRUE(gone) << "the background helper " << helper << " outlived the time-out";
}

// Git removes its lock files when asked to end, not when killed: the time-out asks first, and a
// group that does not listen is killed after the grace.
TEST(Process, TimeOutAsksTheGroupToEndBeforeKillingIt) {
  struct Case {
    const char* name;
    const char* on_term;  // the shell's trap for SIGTERM
    bool marker_written;
  };
  const Case cases[] = {
      {"cleans up and ends", "echo cleaned > \"$0\"; exit 143", true},
      {"ignores the request", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing_support::TempDir dir;
    const std::filesystem::path marker = dir / "marker";
    const std::filesystem::path pid_file = dir / "helper.pid";
    process::Options options;
    options.timeout = 300ms;
    options.stop_grace = 500ms;
    const std::string script = std::string("trap '") + c.on_term +
                               "' TERM; sleep 600 & echo $! > \"$1\"; while :; do sleep 0.05; done";
    const auto r = process::run("/bin/sh", {"-c", script, marker.string(), pid_file.string()}, options);
    EXPECT_TRUE(r.timed_out);
    EXPECT_EQ(std::filesystem::exists(marker), c.marker_written);
    const pid_t helper = read_pid(pid_file);
    ASSERT_GT(helper, 1) << "the helper never started";
    const bool gone = wait_until_gone(helper);
    if (!gone) ::kill(helper, SIGKILL);
    EXPECT_TRUE(gone) << "the helper " << helper << " outlived the stop";
  }
}

// Two groups run, one ignoring SIGTERM; the program's stop ends both and starts nothing more.
// Returns how many of those did not hold.
int faults_of_stop_all(const std::filesystem::path& dir) {
  const std::string scripts[] = {"sleep 600 & echo $! > \"$0\"; wait",
                                 "trap '' TERM; sleep 600 & echo $! > \"$0\"; wait"};
  std::vector<std::thread> runners;
  process::Result results[2];
  for (int i = 0; i < 2; ++i) {
    runners.emplace_back([&, i] {
      results[i] = process::run("/bin/sh", {"-c", scripts[i], (dir / std::to_string(i)).string()}, "", 600s);
    });
  }
  for (int i = 0; i < 2; ++i) {
    while (read_pid(dir / std::to_string(i)) <= 1) std::this_thread::sleep_for(10ms);
  }
  process::stop_all(300ms);
  for (std::thread& runner : runners) runner.join();
  int faults = 0;
  for (int i = 0; i < 2; ++i) {
    if (!results[i].started || results[i].timed_out || results[i].exit_code == 0) ++faults;
    if (!wait_until_gone(read_pid(dir / std::to_string(i)))) ++faults;
  }
  if (process::run("/bin/true", {}, "", 10s).started) ++faults;
  return faults;
}

// Run in a child process: the stop can't be undone for the rest of the test program.
TEST(ProcessDeathTest, StopAllEndsRunningGroupsAndStartsNoMore) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  testing_support::TempDir dir;
  EXPECT_EXIT(std::_Exit(faults_of_stop_all(dir.path())), testing::ExitedWithCode(0), "");
}

TEST(Process, OutputBeyondTheCapStopsTheProcessAndIsReported) {
  const size_t cap = process::MIB;
  struct Case {
    const char* script;
    bool too_large;
    size_t out_size;
    size_t err_size;
  };
  const Case cases[] = {
      {"yes", true, cap, 0},             // never ends by itself: only the cap stops it
      {"yes >&2", true, 0, cap},
      {"head -c 1048576 /dev/zero", false, cap, 0},  // exactly the cap is still whole
      {"head -c 1048577 /dev/zero", true, cap, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    process::Options options;
    options.timeout = 60s;
    options.max_output_bytes = cap;
    const auto r = process::run("/bin/sh", {"-c", c.script}, options);
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.output_too_large, c.too_large);
    EXPECT_EQ(r.exit_code == 0, !c.too_large);
    EXPECT_EQ(r.out.size(), c.out_size);
    EXPECT_EQ(r.err.size(), c.err_size);
  }
}

namespace {

// What a shell started by us reports about itself: its standard input, its id, its /proc/PID/stat
// line, the signals it ignores and then its descriptors, one a line. Only simple commands: for a
// pipeline the shell itself would hold the pipe's descriptors while `ls` looks.
constexpr const char* SELF_REPORT =
    "readlink /proc/$$/fd/0; echo $$; cat /proc/$$/stat; grep SigIgn /proc/$$/status; ls /proc/$$/fd";

// A parent that is careless the way a real one is: descriptors opened without close-on-exec, as
// a library might, and SIGPIPE ignored, as the program does. All restored at the end.
class CarelessParent {
 public:
  CarelessParent() : file_(::open("/dev/null", O_RDONLY)), old_pipe_signal_(::signal(SIGPIPE, SIG_IGN)) {
    EXPECT_GE(file_, 3);
    EXPECT_EQ(::pipe(pipe_), 0);
  }
  ~CarelessParent() {
    ::signal(SIGPIPE, old_pipe_signal_);
    ::close(file_);
    ::close(pipe_[0]);
    ::close(pipe_[1]);
  }

 private:
  int file_;
  int pipe_[2] = {-1, -1};
  sighandler_t old_pipe_signal_;
};

// The child got no descriptor of ours beyond the three standard ones, read /dev/null, ran in a
// session of its own with no controlling terminal, and a broken pipe would end it.
void expect_started_alone(const std::string& report) {
  std::istringstream lines(report);
  std::string input, pid, stat, ignored, descriptors;
  std::getline(lines, input);
  std::getline(lines, pid);
  std::getline(lines, stat);
  std::getline(lines, ignored);
  for (std::string descriptor; std::getline(lines, descriptor);) descriptors += descriptor + " ";
  EXPECT_EQ(descriptors, "0 1 2 ");
  EXPECT_EQ(input, "/dev/null");
  // /proc/PID/stat after the name: state, parent, process group, session, terminal.
  ASSERT_NE(stat.rfind(')'), std::string::npos) << report;
  std::istringstream fields(stat.substr(stat.rfind(')') + 2));
  std::string state, parent, group, session, terminal;
  fields >> state >> parent >> group >> session >> terminal;
  EXPECT_EQ(group, pid);
  EXPECT_EQ(session, pid);
  EXPECT_EQ(terminal, "0");
  ASSERT_TRUE(ignored.starts_with("SigIgn:\t")) << report;
  EXPECT_EQ(std::stoull(ignored.substr(ignored.find('\t') + 1), nullptr, 16) & (1ULL << (SIGPIPE - 1)), 0u);
}

}  // namespace

TEST(Process, ChildStartsWithoutOurDescriptorsInputOrTerminal) {
  process::Result r;
  {
    CarelessParent parent;
    r = process::run("/bin/sh", {"-c", SELF_REPORT}, "", 10s);
  }
  ASSERT_EQ(r.exit_code, 0) << r.err;
  expect_started_alone(r.out);
}

// A program left running beside ours starts as alone as one we wait for, in the folder asked for.
TEST(Process, DetachedChildStartsAloneInItsFolder) {
  testing_support::TempDir dir;
  process::Started started;
  {
    CarelessParent parent;
    // The report is written to a file relative to the working folder: the child's output is ours.
    started = process::start_detached(
        "/bin/sh", {"-c", std::string("exec > report.tmp; ") + SELF_REPORT + "; mv report.tmp report"},
        dir.path().string());
  }
  ASSERT_EQ(started.error, 0);
  int status = -1;
  ASSERT_EQ(::waitpid(started.pid, &status, 0), started.pid);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  expect_started_alone(testing_support::read_file(dir / "report"));
}

TEST(Process, DetachedStartFailureCarriesTheError) {
  EXPECT_EQ(process::start_detached("/nonexistent/terminal", {}, "").error, ENOENT);
  EXPECT_EQ(process::start_detached("/bin/true", {}, "/nonexistent-folder").error, ENOENT);
}

TEST(Process, EnvironmentChangesApplyInOrderToTheChildOnly) {
  char a[] = "A=1", b[] = "B=2", ab[] = "AB=3";
  char* base[] = {a, b, ab, nullptr};
  EXPECT_EQ(process::changed_environment(base, {{"A", "x"}, {"B", std::nullopt}, {"C", ""}, {"C", "y"}}),
            (std::vector<std::string>{"AB=3", "A=x", "C=y"}));

  ::setenv("TESSARY_PROCESS_TEST", "parent", 1);
  process::Options options;
  options.environment =
      process::changed_environment(environ, {{"TESSARY_PROCESS_TEST", std::nullopt}, {"TESSARY_PROCESS_SET", "child"}});
  const auto r = process::run("/bin/sh", {"-c", "echo \"${TESSARY_PROCESS_TEST-unset}|$TESSARY_PROCESS_SET\""},
                              options);
  EXPECT_EQ(r.out, "unset|child\n");
  EXPECT_STREQ(std::getenv("TESSARY_PROCESS_TEST"), "parent");
  EXPECT_EQ(std::getenv("TESSARY_PROCESS_SET"), nullptr);
  ::unsetenv("TESSARY_PROCESS_TEST");
}

TEST(Process, MissingProgramOrFolderIsAStartFailure) {
  EXPECT_FALSE(process::run("/nonexistent/git", {}, "", 1s).started);
  const auto r = process::run("/bin/true", {}, "/nonexistent-folder", 1s);
  EXPECT_FALSE(r.started);
  EXPECT_FALSE(r.failure.empty());
}
