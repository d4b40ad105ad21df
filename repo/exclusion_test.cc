/*
 * Checks is_scanner_ignored against a table of patterns and paths, without touching the file
 * system.
 */
#include "repo/exclusion.h"

#include <gtest/gtest.h>

TEST(Exclusion, FileNameOrWholePathMatchesByCharacters) {
  struct Case {
    std::vector<std::string> patterns;
    std::string path;
    bool ignored;
  };
  const Case cases[] = {
      {{"*.log"}, "app.log", true},
      {{"*.log"}, "logs/app.log", true},
      {{"logs/*"}, "logs/a/b/c.txt", true},
      {{"logs/*"}, "sub/logs/x", false},
      {{".DS_Store"}, "a/b/.DS_Store", true},
      {{"a?c"}, "a/c", true},  // "?" matches "/"
      {{"[!a]x"}, "bx", true},
      {{"[!a]x"}, "ax", false},
      {{"[a-c]x"}, "bx", true},
      {{"[ab"}, "[ab", true},  // an unclosed "[" stands for itself
      {{"[ab"}, "a", false},
      {{"?.txt"}, "好.txt", true},  // characters, not bytes
      {{"*.LOG"}, "app.log", false},
      {{"x"}, "dir\\x", true},
      {{}, "anything", false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_scanner_ignored(c.path, c.patterns), c.ignored) << c.path;
}
