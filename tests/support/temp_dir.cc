/*
 * Gives tests a private scratch folder and whole-file reads and writes. The constructor claims an
 * unused name, narrows its permissions and keeps the resolved path; the destructor deletes the
 * tree.
 */
#include "tests/support/temp_dir.h"

#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

#include "base/utf8_path.h"

namespace testing_support {

TempDir::TempDir() {
  // A fresh name until one is free, for the user alone, as mkdtemp would make it on every system.
  std::random_device random;
  std::filesystem::path made;
  for (int attempt = 0; made.empty(); ++attempt) {
    if (attempt == 100) throw std::runtime_error("no free temporary folder name");
    const std::filesystem::path candidate =
        std::filesystem::temp_directory_path() / ("tessary-test-" + std::to_string(random()));
    // create_directory returns false for a folder that already exists, so a taken name leaves
    // `made` empty and the loop draws another, 100 tries in all.
    if (std::filesystem::create_directory(candidate)) made = candidate;
  }
  std::filesystem::permissions(made, std::filesystem::perms::owner_all);
  path_ = std::filesystem::canonical(made);
}

TempDir::~TempDir() {
  std::error_code ec;
  // Gives back owner access a test may have taken away, since removal needs it. Errors go to `ec`
  // because a destructor must not throw.
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
  std::filesystem::remove_all(path_, ec);
}

void write_file(const std::filesystem::path& path, const std::string& content) {
  if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
  if (!out) throw std::runtime_error("cannot write " + paths::to_utf8(path));
}

// A file that cannot be opened reads as "".
std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

std::filesystem::path source_resources() { return TESSARY_SOURCE_RESOURCES; }

}  // namespace testing_support
