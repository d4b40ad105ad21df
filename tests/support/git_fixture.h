// Real Git repositories in temporary folders, built with the system's git and a fixed identity.
// Every git test builds its repositories through this one helper.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace testing_support {

// The system's git: the first on the test process's search path, else /usr/bin/git.
const std::string& git_executable();

// Runs git in `folder` with a fixed identity and no user or system configuration; throws when it
// fails. Returns standard output without the final line break.
std::string git(const std::filesystem::path& folder, const std::vector<std::string>& args);

class GitRepo {
 public:
  // Creates a repository at `path` (parents created) with its first branch called "main".
  static GitRepo init(const std::filesystem::path& path);
  // A bare repository ("origin") at `bare_path`, and a clone of it at `clone_path` with one
  // commit pushed, so that main tracks origin/main.
  static GitRepo clone_with_origin(const std::filesystem::path& bare_path, const std::filesystem::path& clone_path);
  static GitRepo clone(const std::filesystem::path& source, const std::filesystem::path& clone_path);

  const std::filesystem::path& path() const { return path_; }

  // Writes the fixture's identity (and no signing) into the repository's own configuration, for
  // commits that the program under test makes with the user's settings.
  void set_identity() const;

  void write(const std::string& relative, const std::string& content) const;
  void remove(const std::string& relative) const;
  void add(const std::vector<std::string>& relatives) const;
  // Stages everything and commits; returns the new commit id.
  std::string commit_all(const std::string& message) const;
  // Writes one file, stages it and commits it.
  std::string commit_file(const std::string& relative, const std::string& content, const std::string& message) const;
  void detach_head() const;
  // Leaves a both-modified conflict on `relative`.
  void make_conflict(const std::string& relative) const;
  std::string run(const std::vector<std::string>& args) const { return git(path_, args); }

 private:
  explicit GitRepo(std::filesystem::path path) : path_(std::move(path)) {}
  std::filesystem::path path_;
};

}  // namespace testing_support
