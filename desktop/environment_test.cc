/*
 * Checks the data directory, search path and account address rules with made-up inputs, so the
 * results don't depend on the variables of the machine running them. Each function under test
 * takes its variable as an argument or, for the data directory, through a lookup that env_of
 * builds from a map.
 */
#include "desktop/environment.h"

#include <gtest/gtest.h>

#include <map>

namespace {

// The lambda keeps its own copy of the map, so the lookup outlives the call. A missing name gives
// nullopt while a stored "" comes back as an empty string, which lets the APPDATA cases tell unset
// from empty.
EnvLookup env_of(std::map<std::string, std::string> values) {
  return [values](const std::string& name) -> std::optional<std::string> {
    const auto it = values.find(name);
    return it == values.end() ? std::nullopt : std::optional<std::string>(it->second);
  };
}

}  // namespace

TEST(DataDirectory, PerSystemRules) {
  EXPECT_EQ(get_app_data_directory(os::Kind::MacOS, env_of({}), "/Users/u"), "/Users/u/Library/Application Support/Tessary");
  // APPDATA is on another drive than the home folder, which shows that home is ignored when the
  // variable has a value.
  EXPECT_EQ(get_app_data_directory(os::Kind::Windows, env_of({{"APPDATA", "D:\\Roam"}}), "C:\\Users\\u"), "D:\\Roam\\Tessary");
  EXPECT_EQ(get_app_data_directory(os::Kind::Windows, env_of({{"APPDATA", ""}}), "C:\\Users\\u"),
            "C:\\Users\\u\\AppData\\Roaming\\Tessary");
  EXPECT_EQ(get_app_data_directory(os::Kind::Windows, env_of({}), "C:\\Users\\u"), "C:\\Users\\u\\AppData\\Roaming\\Tessary");
  EXPECT_EQ(get_app_data_directory(os::Kind::Other, env_of({}), "/home/u"), "/home/u/.tessary");
}

TEST(SearchPath, UnsetPathGivesExactlyTheFixedFolders) {
  EXPECT_EQ(build_search_path(os::Kind::Other, std::nullopt), "/opt/homebrew/bin:/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin");
  EXPECT_EQ(build_search_path(os::Kind::Windows, std::nullopt),
            "C:\\Program Files\\Git\\cmd;C:\\Program Files\\Git\\mingw64\\bin;C:\\Program Files\\Git\\usr\\bin;"
            "C:\\Program Files\\Python313;C:\\Program Files\\Python312;C:\\Program Files\\Python311;"
            "C:\\Program Files\\Python310");
}

TEST(SearchPath, DuplicatesAndEmptyEntriesAppearOnceAtTheirFirstPlace) {
  // `inherited` is a plain string, so the "" row tests a PATH that is set but empty; the unset one
  // is covered by the test before.
  struct Case {
    os::Kind system;
    std::string inherited;
    std::string expected;
  };
  // In the first row /usr/bin and /sbin are already in this list, and the empty entry and second
  // /home/u/bin fall away, so one entry is added.
  const std::string unix_fixed = "/opt/homebrew/bin:/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin";
  const Case cases[] = {
      {os::Kind::Other, "/usr/bin:/home/u/bin::/home/u/bin:/sbin", unix_fixed + ":/home/u/bin"},
      // a trailing separator or other letter case makes a different entry
      {os::Kind::Other, "/usr/bin/:/USR/BIN", unix_fixed + ":/usr/bin/:/USR/BIN"},
      {os::Kind::Other, "", unix_fixed},
      {os::Kind::MacOS, "/x:/x", unix_fixed + ":/x"},
      {os::Kind::Windows, "c:\\program files\\git\\cmd;;C:\\Program Files\\Git\\cmd;D:\\t",
       build_search_path(os::Kind::Windows, std::nullopt) + ";c:\\program files\\git\\cmd;D:\\t"},
  };
  for (const Case& c : cases) EXPECT_EQ(build_search_path(c.system, c.inherited), c.expected) << c.inherited;
}

namespace {

TEST(AccountApiBase, VariableOverridesTheBuildDefaultAndLosesTrailingSlashes) {
  // Holds only while the build's default is already in normalized form, without a trailing slash.
  EXPECT_EQ(get_account_api_base(std::nullopt), TESSARY_ACCOUNT_API_BASE_DEFAULT);
  EXPECT_EQ(get_account_api_base("http://127.0.0.1:8080//"), "http://127.0.0.1:8080");
  EXPECT_EQ(get_account_api_base("https://acct.example/v1/"), "https://acct.example/v1");
  // Set but empty stays empty: the address is unusable, not silently the default.
  EXPECT_EQ(get_account_api_base(""), "");
  // Nothing is left once the slashes are removed, and that too doesn't fall back to the default.
  EXPECT_EQ(get_account_api_base("///"), "");
}

}  // namespace
