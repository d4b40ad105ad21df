#include <windows.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <set>
#include <thread>

#include "base/file_system.h"
#include "base/process.h"
#include "base/text.h"
#include "base/utf8_path.h"
#include "base/windows_text.h"

namespace process {
namespace {

using windows_text::command_line;
using windows_text::from_wide;
using windows_text::to_wide;

// A handle that closes itself.
class Handle {
 public:
  Handle() = default;
  explicit Handle(HANDLE handle) : handle_(handle == INVALID_HANDLE_VALUE ? nullptr : handle) {}
  ~Handle() { reset(); }
  Handle(Handle&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
  Handle& operator=(Handle&& other) noexcept {
    if (this != &other) {
      reset();
      handle_ = std::exchange(other.handle_, nullptr);
    }
    return *this;
  }
  HANDLE get() const { return handle_; }
  explicit operator bool() const { return handle_ != nullptr; }
  void reset() {
    if (handle_) ::CloseHandle(handle_);
    handle_ = nullptr;
  }

 private:
  HANDLE handle_ = nullptr;
};

int last_errno() { return windows_text::errno_of(::GetLastError()); }

// The name of a NAME=VALUE entry; Windows' own "=C:=C:\x" entries keep their leading "=".
std::wstring_view name_of(std::wstring_view entry) {
  const size_t equals = entry.find(L'=', 1);
  return entry.substr(0, equals == std::wstring_view::npos ? entry.size() : equals);
}

bool names_equal(std::wstring_view a, std::wstring_view b) {
  return ::CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(), static_cast<int>(b.size()), TRUE) ==
         CSTR_EQUAL;
}

// The block CreateProcessW takes: entries sorted by name regardless of case, as the system keeps
// its own, each ended by a zero and the block by one more.
std::wstring environment_block(const std::vector<std::string>& entries) {
  std::vector<std::wstring> wide;
  wide.reserve(entries.size());
  for (const std::string& entry : entries) wide.push_back(to_wide(entry));
  std::stable_sort(wide.begin(), wide.end(), [](const std::wstring& a, const std::wstring& b) {
    const std::wstring_view x = name_of(a), y = name_of(b);
    return ::CompareStringOrdinal(x.data(), static_cast<int>(x.size()), y.data(), static_cast<int>(y.size()), TRUE) ==
           CSTR_LESS_THAN;
  });
  std::wstring block;
  for (const std::wstring& entry : wide) {
    block += entry;
    block += L'\0';
  }
  if (wide.empty()) block += L'\0';
  block += L'\0';
  return block;
}

Handle inheritable_null_input() {
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  return Handle(::CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0,
                              nullptr));
}

// A copy of `handle` the child may inherit; none when there is nothing to copy.
Handle inheritable_copy(HANDLE handle) {
  HANDLE copy = nullptr;
  if (!handle || handle == INVALID_HANDLE_VALUE ||
      !::DuplicateHandle(::GetCurrentProcess(), handle, ::GetCurrentProcess(), &copy, 0, TRUE, DUPLICATE_SAME_ACCESS)) {
    return Handle();
  }
  return Handle(copy);
}

struct Spawned {
  Handle process;
  Handle thread;
  DWORD id = 0;
  int error = 0;  // errno value; 0 when started
};

// Starts `program` with standard input, output and error from `handles` (those that are set),
// inheriting nothing else of ours.
Spawned spawn(const std::string& program, const std::vector<std::string>& args, const std::wstring* environment,
              const std::string& working_folder, HANDLE input, HANDLE output, HANDLE error, DWORD flags) {
  Spawned spawned;
  std::vector<HANDLE> inherited;
  for (const HANDLE h : {input, output, error}) {
    if (h && std::find(inherited.begin(), inherited.end(), h) == inherited.end()) inherited.push_back(h);
  }
  SIZE_T size = 0;
  ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
  std::vector<char> storage(size);
  auto* attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage.data());
  if (!::InitializeProcThreadAttributeList(attributes, 1, 0, &size)) {
    spawned.error = last_errno();
    return spawned;
  }
  // Only these handles reach the child, whatever else of ours is inheritable: sockets of the
  // HTTP server or files a library opened must not live on in git, its hooks or an ssh.
  if (!inherited.empty() &&
      !::UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited.data(),
                                   inherited.size() * sizeof(HANDLE), nullptr, nullptr)) {
    spawned.error = last_errno();
    ::DeleteProcThreadAttributeList(attributes);
    return spawned;
  }
  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof startup;
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = input;
  startup.StartupInfo.hStdOutput = output;
  startup.StartupInfo.hStdError = error;
  startup.lpAttributeList = attributes;

  const std::wstring application = paths::from_utf8(program).make_preferred().wstring();
  std::wstring line = command_line(program, args);
  const std::wstring folder = paths::from_utf8(working_folder).make_preferred().wstring();
  PROCESS_INFORMATION info{};
  BOOL created = FALSE;
  // Under load wine now and then fails a start of a program that started a moment before and after
  // with an error that names no cause (EIO here): that failure alone is tried twice more. A start
  // refused for a reason about the program, the folder or memory would be refused again.
  for (int attempt = 0; attempt < 3 && !created; ++attempt) {
    if (attempt > 0) ::Sleep(static_cast<DWORD>(100 * attempt));
    created = ::CreateProcessW(
        application.c_str(), line.data(), nullptr, nullptr, inherited.empty() ? FALSE : TRUE,
        flags | CREATE_UNICODE_ENVIRONMENT | EXTENDED_STARTUPINFO_PRESENT,
        environment ? const_cast<wchar_t*>(environment->c_str()) : nullptr, working_folder.empty() ? nullptr : folder.c_str(),
        &startup.StartupInfo, &info);
    spawned.error = created ? 0 : last_errno();
    if (spawned.error != EIO) break;
  }
  ::DeleteProcThreadAttributeList(attributes);
  if (created) {
    spawned.process = Handle(info.hProcess);
    spawned.thread = Handle(info.hThread);
    spawned.id = info.dwProcessId;
  }
  return spawned;
}

// The jobs `run` has started and not yet closed. A job leaves the set under the lock before its
// handle is closed, so stop_all never ends a handle that has been reused.
class RunningJobs {
 public:
  // False once the program is stopping: the caller must end the job itself.
  bool add(HANDLE job) {
    std::lock_guard lock(mutex_);
    if (stopping_) return false;
    jobs_.insert(job);
    return true;
  }

  bool stopping() {
    std::lock_guard lock(mutex_);
    return stopping_;
  }

  void remove(HANDLE job) {
    std::lock_guard lock(mutex_);
    jobs_.erase(job);
    changed_.notify_all();
  }

  void stop_all(std::chrono::milliseconds grace) {
    std::unique_lock lock(mutex_);
    stopping_ = true;
    for (const HANDLE job : jobs_) ::TerminateJobObject(job, 1);
    // Ending a job can't be refused; this bound only covers a runner thread that is slow to
    // notice.
    changed_.wait_for(lock, grace + std::chrono::milliseconds(500), [this] { return jobs_.empty(); });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::set<HANDLE> jobs_;
  bool stopping_ = false;
};

// Never destroyed: runner threads may still finish while the program exits.
RunningJobs& running_jobs() {
  static RunningJobs* jobs = new RunningJobs;
  return *jobs;
}

// Reads both output pipes at once on threads of their own: a child that fills one pipe while we
// wait on the other would otherwise stop for good.
class OutputReaders {
 public:
  OutputReaders(Result& result, const Options& options) : result_(result), options_(options) {}
  ~OutputReaders() {
    for (std::thread& reader : readers_) {
      if (reader.joinable()) reader.join();
    }
  }

  void start(Handle out, Handle err) {
    pipes_[0] = std::move(out);
    pipes_[1] = std::move(err);
    for (int i = 0; i < 2; ++i) readers_[i] = std::thread([this, i] { read(i); });
  }

  // True when both pipes closed before the deadline; false at the deadline or at the cap.
  bool wait_for_end(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock lock(mutex_);
    changed_.wait_until(lock, deadline, [this] { return open_ == 0 || too_large_; });
    result_.output_too_large = too_large_;
    return open_ == 0 && !too_large_;
  }

  void join() {
    for (std::thread& reader : readers_) reader.join();
  }

 private:
  void read(int stream) {
    std::string& sink = stream == 0 ? result_.out : result_.err;
    std::vector<char> buffer(65536);
    while (true) {
      DWORD n = 0;
      if (!::ReadFile(pipes_[stream].get(), buffer.data(), static_cast<DWORD>(buffer.size()), &n, nullptr) || n == 0) {
        break;
      }
      const size_t room = options_.max_output_bytes - sink.size();
      sink.append(buffer.data(), std::min(room, static_cast<size_t>(n)));
      if (stream == 0) result_.out_bytes += n;
      if (n > room) {
        if (stream == 0 && options_.count_beyond_cap) {
          result_.out_cut = true;
        } else {
          std::lock_guard lock(mutex_);
          too_large_ = true;
          changed_.notify_all();
          break;
        }
      }
    }
    std::lock_guard lock(mutex_);
    --open_;
    changed_.notify_all();
  }

  Result& result_;
  const Options& options_;
  Handle pipes_[2];
  std::thread readers_[2];
  std::mutex mutex_;
  std::condition_variable changed_;
  int open_ = 2;
  bool too_large_ = false;
};

std::chrono::milliseconds time_left(std::chrono::steady_clock::time_point deadline) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
}

bool wait_for_process(HANDLE process, std::chrono::steady_clock::time_point deadline) {
  const long long left = std::max<long long>(time_left(deadline).count(), 0);
  return ::WaitForSingleObject(process, static_cast<DWORD>(std::min<long long>(left, INFINITE - 1))) == WAIT_OBJECT_0;
}

bool ends_with_ignoring_case(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text::to_lower(text.substr(text.size() - end.size())) == end;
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
    const std::wstring wide_name = to_wide(name);
    std::erase_if(entries, [&wide_name](const std::string& entry) {
      const std::wstring wide = to_wide(entry);
      return names_equal(name_of(wide), wide_name) && wide.size() > wide_name.size();
    });
    if (value) entries.push_back(name + "=" + *value);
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
    const auto status = file_system::target_status(paths::from_utf8(working_folder));
    if (!status || status->kind != file_system::EntryKind::directory) {
      result.start_failure = StartFailure::no_working_folder;
      result.failure = "no working folder " + working_folder;
      return result;
    }
  }
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE ends[4] = {};
  const bool piped = ::CreatePipe(&ends[0], &ends[1], &inherit, 0) && ::CreatePipe(&ends[2], &ends[3], &inherit, 0);
  const int pipe_error = piped ? 0 : last_errno();
  Handle out_read(ends[0]), out_write(ends[1]), err_read(ends[2]), err_write(ends[3]);
  Handle input = piped ? inheritable_null_input() : Handle();
  if (!piped || !input) {
    result.start_failure = StartFailure::no_pipe;
    result.start_errno = piped ? last_errno() : pipe_error;
    result.failure = std::string("CreatePipe: ") + std::strerror(result.start_errno);
    return result;
  }
  // Our ends stay ours: a child must not hold the read end open.
  ::SetHandleInformation(out_read.get(), HANDLE_FLAG_INHERIT, 0);
  ::SetHandleInformation(err_read.get(), HANDLE_FLAG_INHERIT, 0);

  std::wstring block;
  if (options.environment) block = environment_block(*options.environment);

  if (running_jobs().stopping()) {
    result.start_failure = StartFailure::stopping;
    result.failure = "stopping: no new process starts";
    return result;
  }
  Handle job(::CreateJobObjectW(nullptr, nullptr));
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  if (!job || !::SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &limits, sizeof limits)) {
    result.start_failure = StartFailure::not_spawned;
    result.start_errno = last_errno();
    result.failure = "CreateJobObject: " + std::string(std::strerror(result.start_errno));
    return result;
  }
  // Suspended until it is in the job: nothing it starts can escape the time-out.
  Spawned child = spawn(program, args, options.environment ? &block : nullptr, working_folder, input.get(),
                        out_write.get(), err_write.get(), CREATE_NO_WINDOW | CREATE_SUSPENDED);
  if (child.error == 0 && !::AssignProcessToJobObject(job.get(), child.process.get())) {
    child.error = last_errno();
    ::TerminateProcess(child.process.get(), 1);
  }
  if (child.error != 0) {
    result.start_failure = StartFailure::not_spawned;
    result.start_errno = child.error;
    result.failure = "CreateProcess " + program + ": " + std::strerror(child.error);
    return result;
  }
  result.started = true;
  out_write.reset();
  err_write.reset();
  input.reset();
  // A stop of the program that began while this one was starting has not seen it.
  if (!running_jobs().add(job.get())) {
    ::TerminateJobObject(job.get(), 1);
    result.exit_code = 1;
    return result;
  }
  ::ResumeThread(child.thread.get());
  child.thread.reset();

  const auto deadline = std::chrono::steady_clock::now() + options.timeout;
  {
    OutputReaders readers(result, options);
    readers.start(std::move(out_read), std::move(err_read));
    bool ended = readers.wait_for_end(deadline);
    if (!ended && !result.output_too_large) result.timed_out = true;
    // The pipes closed; the process may still be finishing. Wait within the time-out.
    if (ended && !wait_for_process(child.process.get(), deadline)) {
      result.timed_out = true;
      ended = false;
    }
    // Ending the job closes every write end, so the readers finish.
    if (!ended) ::TerminateJobObject(job.get(), 1);
    readers.join();
  }
  running_jobs().remove(job.get());
  if (result.timed_out || result.output_too_large) {
    result.exit_code = 1;
    return result;
  }
  DWORD code = 1;
  ::GetExitCodeProcess(child.process.get(), &code);
  result.exit_code = static_cast<int>(code);
  return result;
}

Started start_detached(const std::string& program, const std::vector<std::string>& args,
                       const std::string& working_folder) {
  Started started;
  if (!working_folder.empty()) {
    const auto status = file_system::target_status(paths::from_utf8(working_folder));
    if (!status || status->kind != file_system::EntryKind::directory) {
      started.error = status ? ENOTDIR : errno;
      return started;
    }
  }
  Handle input = inheritable_null_input();
  const Handle output = inheritable_copy(::GetStdHandle(STD_OUTPUT_HANDLE));
  const Handle error = inheritable_copy(::GetStdHandle(STD_ERROR_HANDLE));
  // Outside any job of ours (a job of the program's own would end it with us) where the system
  // allows it; in a job that does not, it stays in it.
  Spawned child = spawn(program, args, nullptr, working_folder, input.get(), output.get(), error.get(),
                        DETACHED_PROCESS | CREATE_NEW_PROCESS_GROUP | CREATE_BREAKAWAY_FROM_JOB);
  if (child.error == EACCES) {
    child = spawn(program, args, nullptr, working_folder, input.get(), output.get(), error.get(),
                  DETACHED_PROCESS | CREATE_NEW_PROCESS_GROUP);
  }
  started.error = child.error;
  if (child.error == 0) started.pid = static_cast<int>(child.id);
  return started;
}

void stop_all(std::chrono::milliseconds grace) { running_jobs().stop_all(grace); }

std::string find_on_path(const std::string& name, const std::string& search_path) {
  const bool is_exe = ends_with_ignoring_case(name, ".exe");
  const auto is_file = [](const std::string& candidate) {
    const auto status = file_system::target_status(paths::from_utf8(candidate));
    return status && status->kind == file_system::EntryKind::regular;
  };
  // Never a batch file: CreateProcessW would run it through cmd.exe.
  if (ends_with_ignoring_case(name, ".bat") || ends_with_ignoring_case(name, ".cmd")) return "";
  if (name.find_first_of("/\\") != std::string::npos) return is_file(name) ? name : "";
  const std::string file_name = is_exe ? name : name + ".exe";
  for (std::string folder : text::split(search_path, ";")) {
    // A folder may be written in quotes, as Windows allows for one holding a ";".
    if (folder.size() >= 2 && folder.front() == '"' && folder.back() == '"') folder = folder.substr(1, folder.size() - 2);
    if (folder.empty()) continue;
    const std::string candidate = folder + (folder.back() == '\\' || folder.back() == '/' ? "" : "\\") + file_name;
    if (is_file(candidate)) return candidate;
  }
  return "";
}

}  // namespace process
