// Starting a program with an argument vector (never a shell), in a given folder, capturing its
// standard output and standard error apart, with a time-out after which it is stopped together
// with everything it started. One file per system (process_posix.cc, process_windows.cc).
//
// On POSIX systems posix_spawn is used because fork would copy the address space of a process
// that has a web engine loaded. Every child starts alone: standard input from /dev/null, no
// descriptor of ours above standard error, and a session of its own without a controlling
// terminal (so nothing it starts, ssh included, can stop and wait on the user's terminal). Being
// a session leader also makes it the leader of its own process group, which the time-out and the
// output cap stop as a whole: asked to end first (SIGTERM), so Git can remove its lock files,
// then killed.
//
// On Windows every child starts suspended inside a job object of its own and only then runs, so
// everything it starts is in the job too; standard input from NUL, and of our handles it inherits
// only its two output pipes. A console program without a console has no polite stop on Windows
// (no signal, no console to send Ctrl+C to): the time-out, the output cap and stop_all end the
// whole job at once, and what a child left running in its job when it ends is ended with it. A
// program is found only as an `.exe`; batch files would run through cmd.exe, whose quoting
// rules are not the ones the arguments are written for.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace process {

// How much of each output stream is read before the process is given up: a diff of a huge
// generated file must not take the service's memory with it.
inline constexpr size_t MIB = 1024 * 1024;
inline constexpr size_t MAX_OUTPUT_BYTES = 32 * MIB;

// How long a stopped process group has after SIGTERM before SIGKILL: enough for Git to remove
// its lock files and for a hook to end, short enough that nothing waits on it for long. (Unused
// on Windows, which has no polite stop.)
inline constexpr std::chrono::milliseconds STOP_GRACE{2000};

// Why a program could not be started; the caller words it for whoever reads it.
enum class StartFailure {
  none,
  no_working_folder,  // the working folder does not exist or is not a folder
  no_pipe,            // the pipes for its output could not be made (`start_errno`)
  stopping,           // the program is stopping: stop_all was called
  not_spawned,        // the system refused to start it (`start_errno`: no such file, not executable, ...)
};

struct Result {
  bool started = false;            // false: the program could not be started (see `start_failure`)
  bool timed_out = false;          // stopped at the time-out
  bool output_too_large = false;   // killed when a stream passed `max_output_bytes`; out/err are cut
  bool out_cut = false;            // with count_beyond_cap: standard output passed the cap, `out` is its head
  size_t out_bytes = 0;            // bytes read from standard output, kept or not
  int exit_code = -1;              // exit status; 128 + signal number when ended by a signal
  std::string out;
  std::string err;
  StartFailure start_failure = StartFailure::none;
  int start_errno = 0;             // the errno value of the failure, for no_pipe and not_spawned
  std::string failure;             // the same facts in a line for a developer, when !started
};

// One change to the inherited environment: a value sets the variable, none removes it.
using EnvironmentChange = std::pair<std::string, std::optional<std::string>>;

struct Options {
  std::string working_folder;  // empty: the caller's current folder
  std::chrono::milliseconds timeout{30000};
  // The child's whole environment as NAME=VALUE entries; none: the program's own.
  std::optional<std::vector<std::string>> environment;
  size_t max_output_bytes = MAX_OUTPUT_BYTES;  // per stream
  // Standard output past the cap is read to its end and counted but not kept, and the process
  // runs on: for a caller that needs the size of an output it must not hold. Standard error
  // keeps the cap.
  bool count_beyond_cap = false;
  // Between the polite signal and the hard one when the process is stopped.
  std::chrono::milliseconds stop_grace = STOP_GRACE;
};

Result run(const std::string& program, const std::vector<std::string>& args, const Options& options);

// The inherited environment, unchanged.
Result run(const std::string& program, const std::vector<std::string>& args,
           const std::string& working_folder, std::chrono::milliseconds timeout);

// A program started by `start_detached`: its process id, or why it could not be started. On
// Windows nothing is left to reap: the id is for reports only.
struct Started {
  int pid = -1;
  int error = 0;  // the errno value when it could not be started, else 0
};

// Starts `program` in `working_folder` the way `run` starts its children (standard input from
// /dev/null, no descriptor of ours above standard error, a session of its own, default signals;
// on Windows without a console of its own and outside any job of ours) and returns at once: the child writes to our standard output and error, is not stopped by
// `stop_all`, and the caller reaps it. For programs that live on beside ours, a terminal say.
Started start_detached(const std::string& program, const std::vector<std::string>& args,
                       const std::string& working_folder);

// Stops every process group that `run` has started and not yet reaped, on any thread: SIGTERM,
// up to `grace` for them to end, then SIGKILL (on Windows: their jobs are ended at once); returns once their runners have reaped them (or,
// should a group outlive SIGKILL's delivery, after a further short bound). From then on `run`
// starts nothing more: it answers as if the program could not be started. For the program's
// stop, so no git it started outlives it.
void stop_all(std::chrono::milliseconds grace);

// The environment `base` with `changes` applied, as NAME=VALUE entries. Names are matched as the
// system matches them: exactly, or on Windows regardless of case.
std::vector<std::string> changed_environment(std::vector<std::string> base, const std::vector<EnvironmentChange>& changes);
std::vector<std::string> changed_environment(char** base, const std::vector<EnvironmentChange>& changes);

// First executable file called `name` on the search path `search_path` (":"-separated; on Windows
// ";"-separated), or "". On Windows only a `name.exe` (or `name` itself when it ends in .exe) is
// found, never a batch file, and a name with a folder in it is taken as given when it is a file.
std::string find_on_path(const std::string& name, const std::string& search_path);

}  // namespace process
