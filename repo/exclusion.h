// The user's exclusion patterns: which changed files and folders the lists leave out.
#pragma once

#include <string>
#include <vector>

// True when the file name or the whole path matches one of the patterns (wildcard_match).
bool is_scanner_ignored(const std::string& path, const std::vector<std::string>& patterns);
