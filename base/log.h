// One log file for every component, opened for appending at start-up.
// Line format: "2026-12-15 10:00:00,123 INFO app: message", a trace on the following lines.
#pragma once

#include <chrono>
#include <exception>
#include <string>
#include <string_view>

namespace logging {

enum class Level { Info, Warning, Error };

// Opens (appends to) the log file; returns false and fills `error` when it can't be opened.
bool open_log_file(const std::string& path, std::string* error);
void close_log_file();

// The log of one component: its name starts the message of each of its lines. Each component
// declares one constant Logger and logs only through it.
class Logger {
 public:
  constexpr explicit Logger(std::string_view component) : component_(component) {}
  void info(std::string_view message) const;
  void warning(std::string_view message) const;
  void error(std::string_view message, std::string_view trace = {}) const;

 private:
  std::string_view component_;
};

// The trace of the exception being handled (inside a catch block), or of `e`.
std::string current_exception_trace();
std::string exception_trace(const std::exception& e);

// Bytes that are not UTF-8 (in the message, the trace or the component) become U+FFFD.
std::string format_line(std::chrono::system_clock::time_point when, Level level,
                        std::string_view component, std::string_view message,
                        std::string_view trace = {});

// Tests read what was logged without a file: every line is also kept here while capturing.
void start_capture();
std::string captured();

}  // namespace logging
