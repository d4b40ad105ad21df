/*
 * Turns each message into one finished piece of text and hands it to the sinks that are on: the
 * open file, the in-memory capture, or both. With neither on, the message is dropped. Logger's
 * methods add their level and component and all go through write(), and g_mutex guards the file,
 * the capture flag and the captured text.
 */
#include "base/log.h"

#include <cxxabi.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>
#include <typeinfo>

#include "base/file_system.h"
#include "base/text.h"
#include "base/utf8_path.h"
#include "base/unique_fd.h"

namespace logging {
namespace {

std::mutex g_mutex;
unique_fd g_file;
bool g_capturing = false;
std::string g_captured;

const char* level_name(Level level) {
  switch (level) {
    case Level::Info: return "INFO";
    case Level::Warning: return "WARNING";
    case Level::Error: return "ERROR";
  }
  // Reached only by a value outside the enum.
  return "INFO";
}

// __cxa_demangle allocates its result with malloc, hence std::free as the deleter. A name it can't
// decode is returned as it came.
std::string demangle(const char* name) {
  int status = 0;
  std::unique_ptr<char, void (*)(void*)> out(abi::__cxa_demangle(name, nullptr, nullptr, &status), std::free);
  return status == 0 && out ? std::string(out.get()) : std::string(name);
}

void write(Level level, std::string_view component, std::string_view message, std::string_view trace) {
  // Formatting happens before the lock to keep the locked part short, so lines from two threads
  // can land slightly out of time order.
  const std::string line = format_line(std::chrono::system_clock::now(), level, component, message, trace);
  std::lock_guard lock(g_mutex);
  if (g_file) file_system::write_all(g_file, line);
  if (g_capturing) g_captured += line;
}

}  // namespace

bool open_log_file(const std::string& path, std::string* error) {
  // The log names repositories and what was done in them: for the user alone.
  unique_fd file = file_system::open_private_to_append(paths::from_utf8(path));
  if (!file) {
    if (error) *error = std::string(std::strerror(errno)) + ": " + path;
    return false;
  }
  // The file is opened before the lock is taken, and a failed open has already returned, leaving
  // the current log in use.
  std::lock_guard lock(g_mutex);
  g_file = std::move(file);
  return true;
}

void close_log_file() {
  std::lock_guard lock(g_mutex);
  g_file.reset();
}

void Logger::info(std::string_view message) const { write(Level::Info, component_, message, {}); }
void Logger::warning(std::string_view message) const { write(Level::Warning, component_, message, {}); }
void Logger::error(std::string_view message, std::string_view trace) const {
  write(Level::Error, component_, message, trace);
}

// typeid on a reference to a polymorphic type gives the thrown type: a std::runtime_error("x")
// yields "Traceback: std::runtime_error: x".
std::string exception_trace(const std::exception& e) {
  return "Traceback: " + demangle(typeid(e).name()) + ": " + e.what();
}

std::string current_exception_trace() {
  try {
    // Rethrows the exception in hand just to learn its type; with none being handled, this ends
    // the program through std::terminate.
    throw;
  } catch (const std::exception& e) {
    return exception_trace(e);
  } catch (...) {
    // For exceptions not derived from std::exception only the type is known: throw 42 gives
    // "Traceback: int".
    const std::type_info* type = abi::__cxa_current_exception_type();
    return "Traceback: " + (type ? demangle(type->name()) : std::string("unknown exception"));
  }
}

std::string format_line(std::chrono::system_clock::time_point when, Level level, std::string_view component,
                        std::string_view message, std::string_view trace) {
  const auto since_epoch = when.time_since_epoch();
  const std::time_t seconds = std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count();
  const long millis = static_cast<long>(
      std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count() % 1000);
  const std::tm local = file_system::local_time(seconds);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
  char millis_text[8];
  // Padded to three digits, so 7 ms reads ",007".
  std::snprintf(millis_text, sizeof millis_text, ",%03ld", millis < 0 ? millis + 1000 : millis);
  std::string line;
  line.reserve(64 + message.size() + trace.size());
  line += stamp;
  line += millis_text;
  line += ' ';
  line += level_name(level);
  line += ' ';
  line += component;
  line += ": ";
  line += message;
  line += '\n';
  if (!trace.empty()) {
    line += trace;
    // Adds a line break only if the trace lacks one, so the next entry starts on its own line
    // without a blank one between.
    if (trace.back() != '\n') line += '\n';
  }
  // Messages embed other failures' texts, a file's bytes or a path among them; the log stays
  // UTF-8 whatever they hold.
  if (!text::is_valid_utf8(line)) line = text::make_valid_utf8(line);
  return line;
}

// Drops what an earlier capture held; writing to an open file goes on as before.
void start_capture() {
  std::lock_guard lock(g_mutex);
  g_capturing = true;
  g_captured.clear();
}

// Returns a copy made under the lock, since other threads may still be appending.
std::string captured() {
  std::lock_guard lock(g_mutex);
  return g_captured;
}

}  // namespace logging
