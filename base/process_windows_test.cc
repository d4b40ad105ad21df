// What only Windows does: the program search and environment names without case.
#include <gtest/gtest.h>

#include "base/process.h"
#include "base/utf8_path.h"
#include "tests/support/temp_dir.h"

// Only a program is found: a batch file would run through cmd.exe, with quoting rules of its own.
TEST(ProcessWindows, SearchFindsOnlyExeFilesOnThePath) {
  testing_support::TempDir empty, tools;
  for (const char* name : {"tool.exe", "tool.bat", "script.bat", "script.cmd", "plain"}) {
    testing_support::write_file(tools / name, "");
  }
  std::filesystem::create_directory(tools / "folder.exe");
  const std::string tools_folder = paths::to_utf8(std::filesystem::path(tools.path()).make_preferred());
  const std::string search_path = paths::to_utf8(empty.path()) + ";;\"" + tools_folder + "\"";
  const std::string found_tool = tools_folder + "\\tool.exe";
  struct Case {
    std::string name;
    std::string found;
  };
  const Case cases[] = {
      {"tool", found_tool},  {"tool.exe", found_tool}, {"TOOL.EXE", tools_folder + "\\TOOL.EXE"},
      {"tool.bat", ""},      {"script", ""},          {"script.cmd", ""},
      {"plain", ""},         {"folder", ""},          {"missing", ""},
      {paths::to_utf8(tools / "tool.exe"), paths::to_utf8(tools / "tool.exe")},  // a folder in the name: as given
      {paths::to_utf8(tools / "tool.bat"), ""},
      {paths::to_utf8(empty / "tool.exe"), ""},
  };
  for (const Case& c : cases) {
    const std::string found = process::find_on_path(c.name, search_path);
    // Compared with "/" between the parts.
    EXPECT_EQ(paths::to_utf8(paths::from_utf8(found)), paths::to_utf8(paths::from_utf8(c.found))) << c.name;
  }
}

TEST(ProcessWindows, EnvironmentNamesMatchRegardlessOfCase) {
  EXPECT_EQ(process::changed_environment(std::vector<std::string>{"Path=C:\\a", "PATHEXT=.EXE", "=C:=C:\\x", "x=1"},
                                         {{"PATH", "C:\\b"}, {"X", std::nullopt}}),
            (std::vector<std::string>{"PATHEXT=.EXE", "=C:=C:\\x", "PATH=C:\\b"}));
}
