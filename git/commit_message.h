// A commit message as Git leaves it after the user's editor (`--cleanup=strip`): comment lines
// out, trailing blanks off each line, runs of blank lines made one, none at either end.
#pragma once

#include <string>
#include <string_view>

#include "git/git_network.h"

// `comment` is the text that opens a comment line (core.commentChar / core.commentString). The
// result has no final line break; "" when nothing but comments and blanks was there.
std::string strip_commit_message(std::string_view message, std::string_view comment);

// The repository's comment text: core.commentString, else core.commentChar, else "#". "auto"
// (Git picks a character per message) is taken as "#", the one Git prefers.
std::string comment_text(const RunGit& run_git, const std::string& repo_path);
