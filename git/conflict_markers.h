// Whether a file still holds the lines Git writes around a conflict.
#pragma once

#include <filesystem>

// True when some line of the regular file at `file` begins with "<<<<<<< " or ">>>>>>> ".
// Anything that is not a regular file (missing, a folder, a symbolic link) holds none. The file is
// read in blocks, so a large one costs no more memory than a small one.
bool has_conflict_markers(const std::filesystem::path& file);
