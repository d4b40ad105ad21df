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
#include <cstring>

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

// Kills the child's whole process group (helpers it started included) and reaps the child.
void kill_group_and_wait(pid_t pid) {
  ::kill(-pid, SIGKILL);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

std::chrono::milliseconds time_left(std::chrono::steady_clock::time_point deadline) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
}

}  // namespace

std::vector<std::string> changed_environment(char** base, const std::vector<EnvironmentChange>& changes) {
  std::vector<std::string> entries;
  for (char** entry = base; entry && *entry; ++entry) entries.emplace_back(*entry);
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
      result.failure = "工作目录不存在：" + working_folder;
      return result;
    }
  }
  Pipe out, err;
  if (!make_pipe(out) || !make_pipe(err)) {
    result.failure = std::string("无法创建管道：") + std::strerror(errno);
    return result;
  }

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Nothing may ever wait for the user to type: standard input is empty.
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out.write_end.get(), STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, err.write_end.get(), STDERR_FILENO);
  // Sockets of the HTTP server or files opened by libraries without close-on-exec must not live
  // on in git, its hooks or an ssh that outlives the request.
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
  // helpers) too, which would otherwise keep the pipes open. (POSIX_SPAWN_SETPGROUP can't be
  // combined: a session leader may not change its group.)
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  std::vector<char*> argv;
  argv.reserve(args.size() + 2);
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  std::vector<char*> envp;
  char** child_environment = environ;
  if (options.environment) {
    envp.reserve(options.environment->size() + 1);
    for (const std::string& entry : *options.environment) envp.push_back(const_cast<char*>(entry.c_str()));
    envp.push_back(nullptr);
    child_environment = envp.data();
  }

  pid_t pid = -1;
  const int spawn_error = ::posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(), child_environment);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (spawn_error != 0) {
    result.failure = "无法启动 " + program + "：" + std::strerror(spawn_error);
    return result;
  }
  result.started = true;
  out.write_end.reset();
  err.write_end.reset();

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

  if (result.timed_out || result.output_too_large) {
    kill_group_and_wait(pid);
    result.exit_code = 1;
    return result;
  }
  // The pipes closed; the process may still be finishing. Wait within the time-out: on a
  // process descriptor when the kernel has them (no polling delay on every call), else by polling.
  int status = 0;
  unique_fd pidfd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
  while (true) {
    const pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) break;
    if (done < 0 && errno != EINTR) break;
    const auto left = time_left(deadline);
    if (left.count() <= 0) {
      pidfd.reset();
      kill_group_and_wait(pid);
      result.timed_out = true;
      result.exit_code = 1;
      return result;
    }
    if (pidfd) {
      pollfd exited = {pidfd.get(), POLLIN, 0};
      ::poll(&exited, 1, static_cast<int>(left.count()));
    } else {
      ::usleep(100);
    }
  }
  if (WIFEXITED(status)) {
    result.exit_code = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    result.exit_code = 128 + WTERMSIG(status);
  }
  return result;
}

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
