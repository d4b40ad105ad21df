// The frame in front of the real service where POSIX file systems allow what Windows does not:
// a scan root named with '<', a symbolic link planted among the static files.
#include <gtest/gtest.h>

#include "app/api_test_support.h"
#include "base/log.h"
#include "tests/support/git_fixture.h"
#include "tests/support/temp_dir.h"

using testing_support::TempDir;

// Works on a copy of the resources, so tests can rewrite or delete templates without touching the
// source tree. `api` is declared after `dir` and so is destroyed first, while its folders still
// exist.
class FrameOverHttpOnPosix : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(dir / "root");
    std::filesystem::copy(testing_support::source_resources(), dir / "resources",
                          std::filesystem::copy_options::recursive);
    api = std::make_unique<ApiServer>(dir / "root", dir / "data", (dir / "resources").string());
  }
  TempDir dir;
  std::unique_ptr<ApiServer> api;
};

TEST_F(FrameOverHttpOnPosix, PageEscapesTheScanRootAndFollowsTemplateEdits) {
  std::filesystem::create_directories(dir / "a<b&c");
  SettingsChange change;
  change.scan_root = (dir / "a<b&c").string();
  // The scan root changes while the server runs, and the next page must show it without a restart.
  api->service().settings_store().save(change);
  const auto first = api->get("/");
  EXPECT_EQ(first.status, 200);
  EXPECT_NE(first.content_type.find("text/html"), std::string::npos);
  EXPECT_NE(first.body.find("a&lt;b&amp;c"), std::string::npos);
  EXPECT_EQ(first.body.find("a<b&c"), std::string::npos);

  // A one-line template lets the whole body be compared, and shows that the running server picks
  // up the edit.
  testing_support::write_file(dir / "resources" / "templates" / "index.html", "<p>edited {{scan_root}}</p>");
  EXPECT_EQ(api->get("/").body, "<p>edited " + dir.path().string() + "/a&lt;b&amp;c</p>");

  std::filesystem::remove(dir / "resources" / "templates" / "index.html");
  logging::start_capture();
  EXPECT_EQ(api->get("/").status, 500);
  EXPECT_NE(logging::captured().find(" ERROR app: "), std::string::npos);
  EXPECT_EQ(api->get("/api/project-stages").status, 200);  // the server goes on
}

TEST_F(FrameOverHttpOnPosix, StaticFilesStayInsideTheirFolder) {
  testing_support::write_file(dir / "resources" / "static" / "sub" / "x.js", "export {};");
  testing_support::write_file(dir / "secret.txt", "secret");
  // The link lies inside static/ but its target does not, so a check of the requested path's text
  // alone would let it through.
  std::filesystem::create_symlink(dir / "secret.txt", dir / "resources" / "static" / "link.txt");
  const auto js = api->get("/static/sub/x.js");
  EXPECT_EQ(js.status, 200);
  EXPECT_EQ(js.body, "export {};");
  EXPECT_EQ(js.content_type, "text/javascript");
  // The escaping paths lead to files that exist: `..%2F..%2Fsecret.txt` goes from resources/static
  // up to dir/secret.txt, so a 404 there means refusal, not absence. Folders get 404 too, with no
  // listing.
  for (const std::string path : {"/static/../templates/index.html", "/static/%2e%2e/templates/index.html",
                                 "/static/..%2F..%2Fsecret.txt", "/static/link.txt", "/static/", "/static/sub",
                                 "/static/missing.css", "/static//etc/passwd"}) {
    EXPECT_EQ(api->get(path).status, 404) << path;
  }
}
