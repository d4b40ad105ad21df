#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <set>

#include "base/process.h"
#include "base/text.h"
#include "base/unique_fd.h"

extern char** environ;

namespace process {
namespace {

struct Pipe {
  unique_fd read_end;
  unique_fd write_end;
};

bool make_pipe(Pipe& p) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return false;
  p.read_end.reset(fds[0]);
  p.write_end.reset(fds[1]);
  return true;
}

std::chrono::milliseconds time_left(std::chrono::steady_clock::time_point deadline) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
}

// The groups `run` has started and not yet reaped. A child is reaped only under the lock, so a
// registered id is always a live process or a zombie: its group id can't have been reused.
class RunningGroups {
 public:
  // False once the program is stopping: the caller must stop the group itself.
  bool add(pid_t pid) {
    std::lock_guard lock(mutex_);
    if (stopping_) return false;
    groups_.insert(pid);
    return true;
  }

  bool stopping() {
    std::lock_guard lock(mutex_);
    return stopping_;
  }

  // Reaps a child that has already ended (so this never blocks) and forgets it.
  int reap(pid_t pid) {
    std::lock_guard lock(mutex_);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    groups_.erase(pid);
    changed_.notify_all();
    return status;
  }

  void stop_all(std::chrono::milliseconds grace) {
    std::unique_lock lock(mutex_);
    stopping_ = true;
    for (const pid_t pid : groups_) ::kill(-pid, SIGTERM);
    changed_.wait_for(lock, grace, [this] { return groups_.empty(); });
    for (const pid_t pid : groups_) ::kill(-pid, SIGKILL);
    // SIGKILL can't be refused; this bound only covers a runner thread that is slow to reap.
    changed_.wait_for(lock, std::chrono::milliseconds(500), [this] { return groups_.empty(); });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::set<pid_t> groups_;
  bool stopping_ = false;
};

// Never destroyed: runner threads may still reap while the program exits.
RunningGroups& running_groups() {
  static RunningGroups* groups = new RunningGroups;
  return *groups;
}

// Whether the child has ended, without reaping it.
bool has_ended(pid_t pid) {
  siginfo_t info{};
  while (true) {
    info.si_pid = 0;
    if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0) return info.si_pid == pid;
    if (errno != EINTR) return true;  // not our child any more: nothing left to wait for
  }
}

// Waits until the child has ended or the deadline passes, without reaping it: on a process
// descriptor when the kernel has them (no polling delay on every call), else by polling.
bool wait_for_end(pid_t pid, int pidfd, std::chrono::steady_clock::time_point deadline) {
  while (!has_ended(pid)) {
    const auto left = time_left(deadline);
    if (left.count() <= 0) return false;
    const long long wait_ms = std::min<long long>(left.count(), 1000);
    if (pidfd >= 0) {
      pollfd ended = {pidfd, POLLIN, 0};
      ::poll(&ended, 1, static_cast<int>(wait_ms));
    } else {
      ::usleep(static_cast<useconds_t>(std::min<long long>(wait_ms, 10) * 1000));
    }
  }
  return true;
}

// Stops the child's whole process group (helpers and hooks it started included) and reaps the
// child. SIGTERM first: Git then removes its lock files (index.lock) as it ends, where SIGKILL
// would leave them to block every later command. SIGKILL after the grace, and in any case for
// whatever of the group is still running once the child has ended.
void stop_group_and_reap(pid_t pid, int pidfd, std::chrono::milliseconds grace) {
  ::kill(-pid, SIGTERM);
  wait_for_end(pid, pidfd, std::chrono::steady_clock::now() + grace);
  ::kill(-pid, SIGKILL);
  wait_for_end(pid, pidfd, std::chrono::steady_clock::time_point::max());
  running_groups().reap(pid);
}

// Where a child's standard output and error go: descriptors of ours, or -1 for our own.
struct ChildOutput {
  int out = -1;
  int err = -1;
};

// Starts one child as every child starts (see process.h): 0, or the errno value of the failure.
int spawn_alone(pid_t& pid, const std::string& program, const std::vector<std::string>& args, char** environment,
                const std::string& working_folder, ChildOutput output) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Nothing may ever wait for the user to type: standard input is empty.
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  if (output.out >= 0) posix_spawn_file_actions_adddup2(&actions, output.out, STDOUT_FILENO);
  if (output.err >= 0) posix_spawn_file_actions_adddup2(&actions, output.err, STDERR_FILENO);
  // Sockets of the HTTP server or files opened by libraries without close-on-exec must not live
  // on in git, its hooks, an ssh that outlives the request or a terminal that outlives us.
  posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
  if (!working_folder.empty()) posix_spawn_file_actions_addchdir_np(&actions, working_folder.c_str());

  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t default_signals;
  sigemptyset(&default_signals);
  sigaddset(&default_signals, SIGPIPE);
  posix_spawnattr_setsigdefault(&attributes, &default_signals);
  sigset_t no_signals;
  sigemptyset(&no_signals);
  posix_spawnattr_setsigmask(&attributes, &no_signals);
  // A new session has no controlling terminal, so ssh can't open /dev/tty to ask for a password,
  // and its leader leads a new process group: the time-out kills helpers (ssh, credential
  // helpers) too, which would otherwise keep the pipes open; a program left running beside us
  // gets neither our terminal's signals nor our group's. (POSIX_SPAWN_SETPGROUP can't be
  // combined: a session leader may not change its group.)
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  std::vector<char*> argv;
  argv.reserve(args.size() + 2);
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  const int error = ::posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(), environment);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  return error;
}

}  // namespace

std::vector<std::string> changed_environment(char** base, const std::vector<EnvironmentChange>& changes) {
  std::vector<std::string> entries;
  for (char** entry = base; entry && *entry; ++entry) entries.emplace_back(*entry);
  return changed_environment(std::move(entries), changes);
}

std::vector<std::string> changed_environment(std::vector<std::string> entries,
                                             const std::vector<EnvironmentChange>& changes) {
  for (const auto& [name, value] : changes) {
    const std::string prefix = name + "=";
    std::erase_if(entries, [&prefix](const std::string& entry) { return entry.starts_with(prefix); });
    if (value) entries.push_back(prefix + *value);
  }
  return entries;
}

Result run(const std::string& program, const std::vector<std::string>& args, const std::string& working_folder,
           std::chrono::milliseconds timeout) {
  Options options;
  options.working_folder = working_folder;
  options.timeout = timeout;
  return run(program, args, options);
}

Result run(const std::string& program, const std::vector<std::string>& args, const Options& options) {
  Result result;
  const std::string& working_folder = options.working_folder;
  if (!working_folder.empty()) {
    struct stat st{};
    if (::stat(working_folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
      result.start_failure = StartFailure::no_working_folder;
      result.failure = "no working folder " + working_folder;
      return result;
    }
  }
  Pipe out, err;
  if (!make_pipe(out) || !make_pipe(err)) {
    result.start_failure = StartFailure::no_pipe;
    result.start_errno = errno;
    result.failure = std::string("pipe2: ") + std::strerror(result.start_errno);
    return result;
  }

  std::vector<char*> envp;
  char** child_environment = environ;
  if (options.environment) {
    envp.reserve(options.environment->size() + 1);
    for (const std::string& entry : *options.environment) envp.push_back(const_cast<char*>(entry.c_str()));
    envp.push_back(nullptr);
    child_environment = envp.data();
  }

  if (running_groups().stopping()) {
    result.start_failure = StartFailure::stopping;
    result.failure = "stopping: no new process starts";
    return result;
  }
  pid_t pid = -1;
  const int spawn_error = spawn_alone(pid, program, args, child_environment, working_folder,
                                      {out.write_end.get(), err.write_end.get()});
  if (spawn_error != 0) {
    result.start_failure = StartFailure::not_spawned;
    result.start_errno = spawn_error;
    result.failure = "posix_spawn " + program + ": " + std::strerror(spawn_error);
    return result;
  }
  result.started = true;
  out.write_end.reset();
  err.write_end.reset();
  const unique_fd pidfd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
  // A stop of the program that began while this one was starting has not seen it.
  if (!running_groups().add(pid)) {
    ::kill(-pid, SIGKILL);
    wait_for_end(pid, pidfd.get(), std::chrono::steady_clock::time_point::max());
    running_groups().reap(pid);
    result.exit_code = 128 + SIGKILL;
    return result;
  }

  const auto deadline = std::chrono::steady_clock::now() + options.timeout;
  pollfd fds[2] = {{out.read_end.get(), POLLIN, 0}, {err.read_end.get(), POLLIN, 0}};
  std::string* sinks[2] = {&result.out, &result.err};
  int open_streams = 2;
  char buffer[65536];
  while (open_streams > 0) {
    const auto left = time_left(deadline);
    if (left.count() <= 0) {
      result.timed_out = true;
      break;
    }
    const int ready = ::poll(fds, 2, static_cast<int>(left.count()));
    if (ready < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2 && !result.output_too_large; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        const size_t room = options.max_output_bytes - sinks[i]->size();
        sinks[i]->append(buffer, std::min(room, static_cast<size_t>(n)));
        if (i == 0) result.out_bytes += static_cast<size_t>(n);
        if (static_cast<size_t>(n) > room) {
          if (i == 0 && options.count_beyond_cap) {
            result.out_cut = true;
          } else {
            result.output_too_large = true;
          }
        }
      } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
        fds[i].fd = -1;
        --open_streams;
      }
    }
    if (result.output_too_large) break;
  }

  // The pipes closed; the process may still be finishing. Wait within the time-out.
  if (!result.timed_out && !result.output_too_large && !wait_for_end(pid, pidfd.get(), deadline)) {
    result.timed_out = true;
  }
  if (result.timed_out || result.output_too_large) {
    stop_group_and_reap(pid, pidfd.get(), options.stop_grace);
    result.exit_code = 1;
    return result;
  }
  const int status = running_groups().reap(pid);
  if (WIFEXITED(status)) {
    result.exit_code = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    result.exit_code = 128 + WTERMSIG(status);
  }
  return result;
}

Started start_detached(const std::string& program, const std::vector<std::string>& args,
                       const std::string& working_folder) {
  pid_t pid = -1;
  Started started;
  started.error = spawn_alone(pid, program, args, environ, working_folder, {});
  if (started.error == 0) started.pid = pid;
  return started;
}

void stop_all(std::chrono::milliseconds grace) { running_groups().stop_all(grace); }

std::string find_on_path(const std::string& name, const std::string& search_path) {
  for (const std::string& folder : text::split(search_path, ":")) {
    if (folder.empty()) continue;
    const std::string candidate = folder + "/" + name;
    struct stat st{};
    if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(candidate.c_str(), X_OK) == 0) {
      return candidate;
    }
  }
  return "";
}

}  // namespace process
