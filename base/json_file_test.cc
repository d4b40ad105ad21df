#include "base/json_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "tests/support/temp_dir.h"

TEST(JsonFile, WritesTwoSpaceIndentNonAsciiAsIsAndFinalLineBreak) {
  testing_support::TempDir dir;
  Json value = Json::object();
  value["b"] = "开发";
  value["a"] = Json::array({1});
  json_file::write_json_file(dir / "sub" / "x.json", value);
  EXPECT_EQ(testing_support::read_file(dir / "sub" / "x.json"), "{\n  \"b\": \"开发\",\n  \"a\": [\n    1\n  ]\n}\n");
  EXPECT_FALSE(std::filesystem::exists(dir / "sub" / "x.json.tmp"));
}

TEST(JsonFile, FailedWriteLeavesTheOldFileAndReportsTheError) {
  testing_support::TempDir dir;
  testing_support::write_file(dir / "x.json", "old\n");
  std::filesystem::create_directory(dir / "x.json.tmp");  // the temporary name is taken by a folder
  EXPECT_THROW(json_file::write_json_file(dir / "x.json", Json::object()), std::filesystem::filesystem_error);
  EXPECT_EQ(testing_support::read_file(dir / "x.json"), "old\n");
}

TEST(JsonFile, FailedSaveRemovesItsTemporaryFile) {
  testing_support::TempDir dir;
  // The move over the file fails: a non-empty folder holds its name.
  testing_support::write_file(dir / "x.json" / "inside", "");
  EXPECT_THROW(json_file::write_json_file(dir / "x.json", Json::object()), std::filesystem::filesystem_error);
  EXPECT_FALSE(std::filesystem::exists(dir / "x.json.tmp"));
  EXPECT_TRUE(std::filesystem::is_directory(dir / "x.json"));
}

TEST(JsonFile, InvalidUtf8InStringsIsReplacedInsteadOfThrowing) {
  EXPECT_EQ(json_file::dump_compact(Json("a\xff")), "\"a\xEF\xBF\xBD\"");
}

// Whatever was there before, and whatever the umask lets through, a written file is the user's
// alone: a .tmp left by an older run would otherwise pass its mode on through the rename.
TEST(JsonFile, WrittenFilesAreReadableByTheUserAlone) {
  struct Case {
    const char* name;
    bool old_file;
    bool old_temporary;
  };
  const Case cases[] = {{"new file", false, false}, {"over a 0644 file", true, false}, {"over a 0644 .tmp", true, true}};
  const mode_t old_umask = ::umask(0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing_support::TempDir dir;
    for (const auto& [present, name] : {std::pair{c.old_file, "x.json"}, std::pair{c.old_temporary, "x.json.tmp"}}) {
      if (!present) continue;
      testing_support::write_file(dir / name, "old\n");
      std::filesystem::permissions(dir / name, std::filesystem::perms(0644));
    }
    json_file::write_json_file(dir / "x.json", Json::object());
    EXPECT_EQ(std::filesystem::status(dir / "x.json").permissions(), std::filesystem::perms(0600));
  }
  ::umask(old_umask);
}
