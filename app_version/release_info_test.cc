/*
 * Checks the rules for release records: which version texts are accepted, how two versions
 * compare, in what order a record's faults are found, and how a record is loaded from a folder.
 * Each test runs a table of cases, with SCOPED_TRACE naming the row that fails. Refusals are told
 * apart by their message text, so a changed wording fails here too.
 */
#include "app_version/release_info.h"

#include <gtest/gtest.h>

#include "tests/support/temp_dir.h"
#include "base/utf8_path.h"

namespace {

using testing_support::TempDir;
using testing_support::write_file;

// Turns a refusal into text so that a table row can hold the expected result: "" stands for an
// accepted record. Another kind of exception isn't caught and fails the test.
std::string refusal_of(const Json& record) {
  try {
    normalize_release_info(record);
    return "";
  } catch (const ReleaseInfoError& e) {
    return e.what();
  }
}

TEST(ReleaseRecord, VersionForms) {
  struct Case {
    const char* version;
    bool valid;
  };
  const Case cases[] = {
      {"0.0.0", true},          {"1.2.3", true},       {"10.20.300", true},
      {"1.2.99999999999999999999999", true},          // no bound on a number's size
      {"01.2.3", false},        {"1.02.3", false},     {"1.2.03", false},
      {"1.2", false},           {"1.2.3.4", false},    {"1.2.3-beta", false},
      {" 1.2.3", false},        {"1.2.3 ", false},     {"1.2.3\n", false},
      {"v1.2.3", false},        {"1..3", false},       {"1.2.", false},
      {"", false},              {"1.2.x", false},      {"１.2.3", false},  // full-width digit
      {"+1.2.3", false},        {"-1.2.3", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.version);
    const Json record = {{"version", c.version}, {"download_page", "https://www.corvane.example/d"}};
    EXPECT_EQ(refusal_of(record), c.valid ? "" : "版本号格式无效");
    // Both functions must agree on each form: "1.2.03" is refused by the two of them, "1.2.3" by
    // neither.
    if (c.valid) {
      EXPECT_NO_THROW(version_tuple(c.version));
    } else {
      EXPECT_THROW(version_tuple(c.version), ReleaseInfoError);
    }
  }
  // The numbers stay digit strings, so a component of any length fits without overflow.
  EXPECT_EQ(version_tuple("10.0.300"), (VersionNumbers{"10", "0", "300"}));
}

TEST(ReleaseRecord, ComparesNumbersNotText) {
  struct Case {
    const char* a;
    const char* b;
    int order;
  };
  // As text, "1.2.10" would sort before "1.2.9" and "9.0.0" after "10.0.0". The last pair has
  // numbers too large for a signed 64-bit integer.
  const Case cases[] = {
      {"1.10.0", "1.2.3", 1},  {"1.2.3", "1.2.3", 0},   {"1.2.3", "1.2.4", -1}, {"2.0.0", "1.99.99", 1},
      {"0.0.1", "0.0.0", 1},   {"1.2.10", "1.2.9", 1},  {"9.0.0", "10.0.0", -1},
      {"1.0.100000000000000000000", "1.0.99999999999999999999", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
    EXPECT_EQ(compare_versions(c.a, c.b), c.order);
    // Swapping the arguments must flip the sign. Results are expected to be exactly -1, 0 or 1.
    EXPECT_EQ(compare_versions(c.b, c.a), -c.order);
  }
}

TEST(ReleaseRecord, ChecksInOrderAndKeepsTheRecordAsIs) {
  const std::string bad_page = "版本清单缺少安全的下载页面地址";
  const struct {
    Json record;
    std::string error;
  } cases[] = {
      {Json::array(), "版本清单格式无效"},
      {Json("1.2.3"), "版本清单格式无效"},
      {Json(nullptr), "版本清单格式无效"},
      {Json::object(), "版本号格式无效"},  // version is checked before the page
      {{{"version", 1}, {"download_page", "https://a/"}}, "版本号格式无效"},
      {{{"version", "1.2.3"}}, bad_page},
      {{{"version", "1.2.3"}, {"download_page", "http://www.corvane.example/"}}, bad_page},
      {{{"version", "1.2.3"}, {"download_page", "HTTPS://www.corvane.example/"}}, bad_page},
      {{{"version", "1.2.3"}, {"download_page", " https://www.corvane.example/"}}, bad_page},
      {{{"version", "1.2.3"}, {"download_page", Json::array({"https://a/"})}}, bad_page},
      {{{"version", "1.2.3"}, {"download_page", "https://a/"}, {"title", nullptr}, {"extra", 5}}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.record.dump());
    EXPECT_EQ(refusal_of(c.record), c.error);
  }
  const Json record = {{"download_page", "https://a/"}, {"version", "1.2.3"}, {"summary", {1, 2}}};
  // Compares addresses: the function hands back a reference to its argument, so the result lives
  // only as long as the record passed in.
  EXPECT_EQ(&normalize_release_info(record), &record);
}

TEST(LocalRelease, ReadsTheFileBesideTheProgram) {
  TempDir dir;
  const std::string failed = "读取本机版本信息失败：";
  const struct {
    const char* name;
    std::optional<std::string> content;  // nullopt: no file
    std::string error_start;
  } cases[] = {
      {"missing", std::nullopt, failed},
      {"not UTF-8", "{\"version\": \"1.2.3\", \"download_page\": \"https://a/\xff\"}", failed},
      {"not JSON", "{\"version\": \"1.2.3\",", failed},
      {"empty", "", failed},
      {"refused record keeps its own message", R"({"version": "1.2", "download_page": "https://a/"})", "版本号格式无效"},
      {"not an object", "[]", "版本清单格式无效"},
      {"valid", R"({"version": "1.2.3", "download_page": "https://a/", "notes": "x"})", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A folder for each case, so that "missing" can't find a file left by another row.
    const std::filesystem::path folder = dir / c.name;
    std::filesystem::create_directories(folder);
    if (c.content) write_file(folder / RELEASE_FILE, *c.content);
    try {
      const Json record = load_local_release(folder);
      // Reached only when the load succeeded, so a row that expects a refusal fails here.
      EXPECT_EQ(c.error_start, "");
      EXPECT_EQ(record, Json::parse(*c.content));
    } catch (const ReleaseInfoError& e) {
      const std::string message = e.what();
      // Any text starts with "", so without this stop a refused "valid" row would pass the prefix
      // check below.
      ASSERT_FALSE(c.error_start.empty()) << message;
      EXPECT_EQ(message.rfind(c.error_start, 0), 0u) << message;
      // The description names the file, so the user knows where to look.
      if (c.error_start == failed) {
        EXPECT_NE(message.find(paths::to_utf8(folder / RELEASE_FILE)), std::string::npos) << message;
      } else {
        EXPECT_EQ(message, c.error_start);
      }
    }
  }
}

}  // namespace
