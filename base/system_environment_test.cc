/*
 * Runs the environment functions against the test process's real environment, checking rules that
 * hold on each system. What is set gets read back both by name and as a whole entry, then removed
 * again. The folder checks ask for absolute paths rather than fixed ones, since the places depend
 * on the machine.
 */
#include "base/system_environment.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>

#include "base/utf8_path.h"

namespace {

// Compares the whole NAME=VALUE text, from a fresh copy of the environment, so changes made since
// the last call are seen.
bool has_entry(const std::string& entry) {
  const std::vector<std::string> all = system_environment::entries();
  return std::find(all.begin(), all.end(), entry) != all.end();
}

}  // namespace

TEST(SystemEnvironment, ValuesCrossAsUtf8AndShowInTheWholeEnvironment) {
  struct Case {
    std::string name;
    std::string value;
  };
  // In the entry for "a=b=c" the first equals sign ends the name and the rest belong to the value.
  // The empty value must come back as "", not as nullopt.
  const Case cases[] = {
      {"TESSARY_ENV_TEST_ASCII", "plain value"},
      // Outside any ANSI code page: a narrow C runtime call would turn these into question marks.
      {"TESSARY_ENV_TEST_WIDE", "项目/文件夹 ✓ ümlaut 😀"},
      {"TESSARY_ENV_TEST_EQUALS", "a=b=c"},
      {"TESSARY_ENV_TEST_EMPTY", ""},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(system_environment::set_variable(c.name, c.value)) << c.name;
    EXPECT_EQ(system_environment::variable(c.name), std::optional<std::string>(c.value)) << c.name;
    EXPECT_TRUE(has_entry(c.name + "=" + c.value)) << c.name;
  }
  // Set again: the new value replaces the old one, in the whole environment too.
  ASSERT_TRUE(system_environment::set_variable("TESSARY_ENV_TEST_ASCII", "second"));
  EXPECT_EQ(system_environment::variable("TESSARY_ENV_TEST_ASCII"), "second");
  EXPECT_FALSE(has_entry("TESSARY_ENV_TEST_ASCII=plain value"));

  for (const Case& c : cases) {
    EXPECT_TRUE(system_environment::remove_variable(c.name)) << c.name;
    EXPECT_EQ(system_environment::variable(c.name), std::nullopt) << c.name;
    // The "=" in the prefix keeps a longer name with the same beginning from matching.
    for (const std::string& entry : system_environment::entries())
      EXPECT_FALSE(entry.starts_with(c.name + "=")) << entry;
  }
  // Removing what is not set is no failure.
  EXPECT_TRUE(system_environment::remove_variable("TESSARY_ENV_TEST_NEVER_SET"));
}

TEST(SystemEnvironment, RefusesNamesTheSystemCannotHold) {
  // Neither fits the NAME=VALUE form: "TESSARY=ENV" set to "x" would read back as TESSARY with the
  // value "ENV=x".
  for (const std::string name : {"", "TESSARY=ENV"}) {
    EXPECT_FALSE(system_environment::set_variable(name, "x")) << name;
    EXPECT_FALSE(system_environment::remove_variable(name)) << name;
  }
}

TEST(SystemEnvironment, EveryEntryHasANameBeforeItsEqualsSign) {
  const std::vector<std::string> all = system_environment::entries();
  ASSERT_FALSE(all.empty());
  for (const std::string& entry : all) {
    const size_t equals = entry.find('=');
    ASSERT_NE(equals, std::string::npos) << entry;
    // An equals sign at 0 means an empty name, as in Windows' per-drive entries, which entries()
    // must drop.
    EXPECT_GT(equals, 0u) << entry;
  }
}

TEST(SystemEnvironment, ProgramFileIsThisTestProgram) {
  const std::filesystem::path self = system_environment::program_file();
  ASSERT_FALSE(self.empty());
  EXPECT_TRUE(self.is_absolute()) << paths::to_utf8(self);
  // Tied to the name the test program is built under; stem() drops ".exe" on Windows.
  EXPECT_EQ(paths::to_utf8(self.stem()), "base_tests");
  EXPECT_TRUE(std::filesystem::is_regular_file(self)) << paths::to_utf8(self);
}

TEST(SystemEnvironment, HomeAndDataBaseAreAbsoluteFolders) {
  const std::filesystem::path home = system_environment::home_folder();
  EXPECT_TRUE(home.is_absolute()) << paths::to_utf8(home);
  EXPECT_TRUE(std::filesystem::is_directory(home)) << paths::to_utf8(home);
  EXPECT_TRUE(system_environment::user_data_base().is_absolute())
      << paths::to_utf8(system_environment::user_data_base());
}
