// The rules that read HOME and XDG_DATA_HOME; the account's home comes from the user database.
#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <optional>
#include <string>

#include "base/system_environment.h"
#include "base/utf8_path.h"

namespace {

// Sets (or, with nullopt, removes) a variable for one scope and puts the old value back after.
class ScopedVariable {
 public:
  ScopedVariable(std::string name, const std::optional<std::string>& value)
      : name_(std::move(name)), old_(system_environment::variable(name_)) {
    apply(value);
  }
  ~ScopedVariable() { apply(old_); }
  ScopedVariable(const ScopedVariable&) = delete;
  ScopedVariable& operator=(const ScopedVariable&) = delete;

 private:
  void apply(const std::optional<std::string>& value) {
    if (value)
      system_environment::set_variable(name_, *value);
    else
      system_environment::remove_variable(name_);
  }
  std::string name_;
  std::optional<std::string> old_;
};

}  // namespace

TEST(SystemEnvironmentPosix, HomeIsTheVariableElseTheAccountsHome) {
  const passwd* pw = ::getpwuid(::getuid());
  ASSERT_NE(pw, nullptr);
  const std::string account_home = pw->pw_dir;
  struct Case {
    std::optional<std::string> home;
    std::string expected;
  };
  const Case cases[] = {
      {"/srv/家", "/srv/家"},
      {"", account_home},
      {std::nullopt, account_home},
  };
  for (const Case& c : cases) {
    ScopedVariable home("HOME", c.home);
    EXPECT_EQ(paths::to_utf8(system_environment::home_folder()), c.expected) << c.home.value_or("(unset)");
  }
}

TEST(SystemEnvironmentPosix, DataBaseIsAnAbsoluteXdgDataHomeElseUnderHome) {
  struct Case {
    std::optional<std::string> data_home;
    std::string expected;
  };
  const Case cases[] = {
      {"/data/用户", "/data/用户"},
      {"relative/share", "/home/u/.local/share"},  // not absolute: ignored, as the XDG rules say
      {"", "/home/u/.local/share"},
      {std::nullopt, "/home/u/.local/share"},
  };
  ScopedVariable home("HOME", "/home/u");
  for (const Case& c : cases) {
    ScopedVariable data_home("XDG_DATA_HOME", c.data_home);
    EXPECT_EQ(paths::to_utf8(system_environment::user_data_base()), c.expected) << c.data_home.value_or("(unset)");
  }
}
