/*
 * Saves JSON into a temporary folder and looks at what is left on disk, after success and after
 * failures forced at two different steps. A folder holding one of the two names causes each
 * failure.
 */
#include "base/json_file.h"

#include <gtest/gtest.h>

#include "tests/support/temp_dir.h"

TEST(JsonFile, WritesTwoSpaceIndentNonAsciiAsIsAndFinalLineBreak) {
  testing_support::TempDir dir;
  Json value = Json::object();
  // "b" goes in before "a", so sorted members would fail the comparison.
  value["b"] = "开发";
  value["a"] = Json::array({1});
  json_file::write_json_file(dir / "sub" / "x.json", value);
  EXPECT_EQ(testing_support::read_file(dir / "sub" / "x.json"), "{\n  \"b\": \"开发\",\n  \"a\": [\n    1\n  ]\n}\n");
  EXPECT_FALSE(std::filesystem::exists(dir / "sub" / "x.json.tmp"));
}

// The failure comes while opening the temporary file, before anything touches x.json.
TEST(JsonFile, FailedWriteLeavesTheOldFileAndReportsTheError) {
  testing_support::TempDir dir;
  testing_support::write_file(dir / "x.json", "old\n");
  std::filesystem::create_directory(dir / "x.json.tmp");  // the temporary name is taken by a folder
  EXPECT_THROW(json_file::write_json_file(dir / "x.json", Json::object()), std::filesystem::filesystem_error);
  EXPECT_EQ(testing_support::read_file(dir / "x.json"), "old\n");
}

// Here the content is written in full and only the rename fails, so the cleanup must come from
// TemporaryFile's destructor.
TEST(JsonFile, FailedSaveRemovesItsTemporaryFile) {
  testing_support::TempDir dir;
  // The move over the file fails: a non-empty folder holds its name.
  testing_support::write_file(dir / "x.json" / "inside", "");
  EXPECT_THROW(json_file::write_json_file(dir / "x.json", Json::object()), std::filesystem::filesystem_error);
  EXPECT_FALSE(std::filesystem::exists(dir / "x.json.tmp"));
  EXPECT_TRUE(std::filesystem::is_directory(dir / "x.json"));
}

TEST(JsonFile, InvalidUtf8InStringsIsReplacedInsteadOfThrowing) {
  // The lone byte FF becomes EF BF BD, which is U+FFFD in UTF-8.
  EXPECT_EQ(json_file::dump_compact(Json("a\xff")), "\"a\xEF\xBF\xBD\"");
}

