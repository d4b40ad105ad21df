// What the page remembers, over real HTTP: kept across a restart of the service on another port,
// and only known preferences with valid values.
#include <gtest/gtest.h>

#include "app/api_test_support.h"
#include "app/page_preferences.h"
#include "tests/support/temp_dir.h"

using testing_support::TempDir;

// The inner scope ends the first service before the second starts on the same data directory, so
// the values can only come back through the file.
TEST(PagePreferencesRoutes, SavedValuesOutliveTheServiceAndItsPort) {
  TempDir dir;
  std::filesystem::create_directories(dir / "root");
  {
    ApiServer api(dir / "root", dir / "data");
    EXPECT_EQ(api.get("/api/preferences").json(), default_page_preferences());
    ASSERT_EQ(api.post("/api/preferences", R"({"attention_only": true})").status, 200);
    const auto reply = api.post("/api/preferences", R"({"group_by_folder": true, "dismissed_release": "2.1.0"})");
    ASSERT_EQ(reply.status, 200) << reply.body;
    EXPECT_EQ(reply.json()["attention_only"], true);  // one change leaves the others as they were
  }
  ApiServer again(dir / "root", dir / "data");  // a new service, on whatever port the system gives
  EXPECT_EQ(again.get("/api/preferences").json(),
            Json({{"attention_only", true}, {"group_by_folder", true}, {"diff_wrap", false}, {"dismissed_release", "2.1.0"}}));
  // Saving must leave no temporary file beside the real one.
  EXPECT_FALSE(std::filesystem::exists(dir / "data" / (std::string(PAGE_PREFERENCES_FILE) + ".tmp")));
}

// diff_wrap is saved as true first, so a refused body that was applied in part would show. In
// {"diff_wrap": false, "theme": "dark"} the first entry is valid and changes the working copy,
// then "theme" throws and the copy is dropped.
TEST(PagePreferencesRoutes, OnlyKnownPreferencesWithValidValuesAreKept) {
  TempDir dir;
  std::filesystem::create_directories(dir / "root");
  ApiServer api(dir / "root", dir / "data");
  ASSERT_EQ(api.post("/api/preferences", R"({"diff_wrap": true})").status, 200);
  const std::string saved = testing_support::read_file(dir / "data" / PAGE_PREFERENCES_FILE);
  const struct {
    std::string body;
    std::string error;
  } cases[] = {
      {R"({"theme": "dark"})", "未知的页面偏好：theme"},
      {R"({"diff_wrap": false, "theme": "dark"})", "未知的页面偏好：theme"},  // nothing of it is applied
      {R"({"attention_only": 1})", "attention_only 必须是 true 或 false"},
      {R"({"group_by_folder": "true"})", "group_by_folder 必须是 true 或 false"},
      {R"({"dismissed_release": null})", "dismissed_release 必须是文本"},
      {R"({"dismissed_release": ")" + std::string(65, '1') + R"("})", "dismissed_release 不是有效的版本号"},
      {R"({"dismissed_release": "1.0\n"})", "dismissed_release 不是有效的版本号"},
      {R"([true])", "请求格式不正确"},
  };
  for (const auto& c : cases) {
    // The 65 digits are one byte over the limit, and the \n in the raw string is a JSON escape
    // that becomes a control character. [true] gets the message for a malformed body, not the one
    // apply_page_preferences has for a non-object.
    const auto reply = api.post("/api/preferences", c.body);
    EXPECT_EQ(reply.status, 400) << c.body;
    EXPECT_EQ(reply.json()["error"], c.error) << c.body;
  }
  // The file is compared byte for byte and the value in memory is read as well, since a refusal
  // must change neither.
  EXPECT_EQ(testing_support::read_file(dir / "data" / PAGE_PREFERENCES_FILE), saved);
  EXPECT_EQ(api.get("/api/preferences").json()["diff_wrap"], true);
}

// Builds the object directly, without a service. In the second file attention_only passes, "yes"
// is no boolean and old_key is unknown, so only attention_only differs from the defaults.
TEST(PagePreferences, AFileEditedByHandCostsOnlyWhatNoLongerPasses) {
  TempDir dir;
  const struct {
    std::string content;
    Json expected;
  } cases[] = {
      {"not json", default_page_preferences()},
      {R"({"attention_only": true, "diff_wrap": "yes", "old_key": 1})",
       Json({{"attention_only", true}, {"group_by_folder", false}, {"diff_wrap", false}, {"dismissed_release", ""}})},
  };
  for (const auto& c : cases) {
    // The constructor is what reads the file, so each case must be written before its object is
    // made.
    testing_support::write_file(dir / "prefs.json", c.content);
    EXPECT_EQ(PagePreferences(dir / "prefs.json").current(), c.expected) << c.content;
  }
}
