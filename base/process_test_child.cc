#include "base/process_test_child.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "base/utf8_path.h"

namespace test_child {

// Modes:
//   args A...              each argument on its own line, between < and >
//   env NAME...            NAME=VALUE or "NAME unset", a line each
//   cwd                    the working folder
//   streams OUT ERR CODE   OUT to standard output, ERR to standard error, exit with CODE
//   fill out|err COUNT     COUNT bytes ("y"), or without end for -1
//   sleep MS
//   grandchild FILE        starts a copy of itself that sleeps, writes the copy's id to FILE,
//                          and sleeps without end
//   alive ID               exits 0 while the process ID runs, else 1
//   end ID                 ends the process ID; exits 0 when it could
int run(const std::vector<std::string>& args) {
  if (args.empty()) return 100;
  const std::string& mode = args[0];
  if (mode == "args") {
    for (size_t i = 1; i < args.size(); ++i) write_to(1, "<" + args[i] + ">\n");
    return 0;
  }
  if (mode == "env") {
    for (size_t i = 1; i < args.size(); ++i) {
      const auto value = environment_value(args[i]);
      write_to(1, value ? args[i] + "=" + *value + "\n" : args[i] + " unset\n");
    }
    return 0;
  }
  if (mode == "cwd") {
    write_to(1, paths::to_utf8(std::filesystem::current_path()));
    return 0;
  }
  if (mode == "streams" && args.size() == 4) {
    write_to(1, args[1]);
    write_to(2, args[2]);
    return std::stoi(args[3]);
  }
  if (mode == "fill" && args.size() == 3) {
    const int stream = args[1] == "err" ? 2 : 1;
    long long left = std::stoll(args[2]);
    const std::string chunk(65536, 'y');
    while (left != 0) {
      const size_t size = left < 0 ? chunk.size() : std::min<size_t>(chunk.size(), static_cast<size_t>(left));
      write_to(stream, std::string_view(chunk).substr(0, size));
      if (left > 0) left -= static_cast<long long>(size);
    }
    return 0;
  }
  if (mode == "sleep" && args.size() == 2) {
    std::this_thread::sleep_for(std::chrono::milliseconds(std::stoll(args[1])));
    return 0;
  }
  if (mode == "grandchild" && args.size() == 2) {
    const long long pid = start_copy({"sleep", "600000"});
    if (pid < 0) return 101;
    // Written whole under a second name, then renamed: a reader never sees half an id.
    const std::filesystem::path file = paths::from_utf8(args[1]);
    std::filesystem::path partial = file;
    partial += ".partial";
    std::ofstream(partial) << pid;
    std::filesystem::rename(partial, file);
    std::this_thread::sleep_for(std::chrono::hours(1));
    return 0;
  }
  if (mode == "alive" && args.size() == 2) return is_running(std::stoll(args[1])) ? 0 : 1;
  if (mode == "end" && args.size() == 2) return end_process(std::stoll(args[1])) ? 0 : 1;
  return 100;
}

}  // namespace test_child
