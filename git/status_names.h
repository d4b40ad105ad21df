// The exact bytes of the file names that `git status` reports. The runner hands Git's output on
// as valid UTF-8, so a name that is not (Linux allows any bytes but "/" and NUL in a name)
// reaches the rest of the program with U+FFFD in place of its bad bytes, and that text names no
// file Git knows. Git's quoted form spells every byte above 0x7F as an octal escape, which passes
// through the runner unchanged, so the real name can be recovered from it.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "git/git_network.h"

// Every name in `git -c core.quotepath=on status --porcelain=v1 --untracked-files=all` output:
// each record's path, and a rename's or copy's former name, as raw bytes in the output's order.
// A record that can't be read is skipped.
std::vector<std::string> parse_quoted_status_names(std::string_view output);

// Runs that status and parses it; nullopt when git fails.
std::optional<std::vector<std::string>> read_exact_status_names(const std::string& repo_path, const RunGit& run_git);
