/*
 * Checks what the diff-file and file-image endpoints report and serve for files whose last commit,
 * index and working tree differ. A test builds a repository under a temporary scan root, puts
 * files into those states, then starts ApiServer over the root and walks a table of requests. The
 * rows depend on the writes and adds above them, since a size or a tag letter tells one version
 * from another.
 */
#include "repo/file_versions.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "app/api_test_support.h"
#include "tests/support/git_fixture.h"
#include "tests/support/temp_dir.h"

namespace {

using testing_support::GitRepo;
using testing_support::TempDir;

// Bytes that a text reading would change: a zero, CR LF, a lone CR, bytes that are not UTF-8 and
// no final line break.
std::string picture(char tag, size_t size = 64) {
  // The length is given because the literal holds zeros: without it the string would end at the
  // first one, after 8 bytes.
  std::string bytes("\x89PNG\r\n\x1a\n\0\0\0\rIHDR\xff\xfe\xc3", 19);
  bytes += tag;
  // Size 100 gives 19 fixed bytes and 81 tags. A size below 20 would cut the tag off and make
  // differently tagged pictures equal.
  bytes.resize(size, tag);
  return bytes;
}

// The folder name `app` under the scan root is the repository id in the URLs, and the commit gives
// HEAD something to point to.
GitRepo make_repo(const TempDir& dir) {
  GitRepo repo = GitRepo::init(dir / "root" / "app");
  repo.commit_file("a.txt", "one\n", "initial");
  return repo;
}

Json version(const std::string& path, const std::string& name, std::optional<size_t> size) {
  return {{"path", path}, {"version", name}, {"size", size ? Json(*size) : Json()}};
}

std::string image_url(const std::string& path, const std::string& version) {
  return "/api/repo/app/file-image?path=" + path + "&version=" + version;
}

}  // namespace

TEST(DiffFile, BinaryAndImageChangesCarryTheSizesBeforeAndAfter) {
  TempDir dir;
  GitRepo repo = make_repo(dir);
  repo.commit_file("blob.bin", picture('a', 100), "binary");
  repo.commit_file("gone.bin", picture('g', 30), "binary");
  repo.commit_file("logo.png", picture('l', 40), "image");
  repo.commit_file("icon.svg", "<svg xmlns=\"http://www.w3.org/2000/svg\"/>\n", "svg");
  // blob.bin ends with 100 bytes committed, 250 staged and 300 in the working tree. The add must
  // stand between the two writes, or the index would not hold 250.
  repo.write("blob.bin", picture('b', 250));
  repo.add({"blob.bin"});
  repo.write("blob.bin", picture('c', 300));
  repo.remove("gone.bin");
  repo.write("logo.png", picture('m', 45));
  repo.write("icon.svg", "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"2\"/>\n");
  repo.write("fresh.bin", picture('f', 70));
  ApiServer api(dir / "root", dir / "data");

  struct Case {
    std::string path, stage;
    bool binary, image;
    Json before, after;
  };
  // Staged compares HEAD with the index, unstaged the index with the working tree: blob.bin goes
  // from 100 to 250, then from 250 to 300. An untracked file has null for the whole `before`,
  // while the deleted gone.bin keeps an `after` object whose size is null.
  const Case cases[] = {
      {"blob.bin", "staged", true, false, version("blob.bin", "head", 100), version("blob.bin", "index", 250)},
      {"blob.bin", "unstaged", true, false, version("blob.bin", "index", 250), version("blob.bin", "worktree", 300)},
      {"gone.bin", "unstaged", true, false, version("gone.bin", "index", 30), version("gone.bin", "worktree", {})},
      {"fresh.bin", "untracked", true, false, Json(), version("fresh.bin", "worktree", 70)},
      {"logo.png", "unstaged", true, true, version("logo.png", "index", 40), version("logo.png", "worktree", 45)},
      // A text image: Git's lines, and the pictures too.
      {"icon.svg", "unstaged", false, true, version("icon.svg", "index", 42), version("icon.svg", "worktree", 52)},
  };
  for (const Case& c : cases) {
    const auto response = api.get("/api/repo/app/diff-file?path=" + c.path + "&stage=" + c.stage);
    ASSERT_EQ(response.status, 200) << c.path << response.body;
    const Json view = response.json();
    // Only the key's presence is compared, so false in the table means the key must be absent.
    EXPECT_EQ(view.contains("binary"), c.binary) << c.path << " " << c.stage;
    EXPECT_EQ(view.contains("image"), c.image) << c.path << " " << c.stage;
    EXPECT_EQ(view["before"], c.before) << c.path << " " << c.stage;
    EXPECT_EQ(view["after"], c.after) << c.path << " " << c.stage;
  }
  // A text file that is no image gets neither.
  const Json text = api.get("/api/repo/app/diff-file?path=a.txt&stage=unstaged").json();
  EXPECT_FALSE(text.contains("before"));
}

TEST(FileImage, ServesEachVersionByteForByteAsAnInertImage) {
  TempDir dir;
  GitRepo repo = make_repo(dir);
  // Tags h, i and w mark the HEAD, index and working tree bytes, so a mixed-up version fails on
  // the body. The upper-case extension must still give image/png.
  repo.commit_file("art/logo.PNG", picture('h'), "logo");
  repo.commit_file("old-name.gif", picture('o'), "gif");
  repo.commit_file("icon.svg", "<svg xmlns=\"http://www.w3.org/2000/svg\"><script>alert(1)</script></svg>", "svg");
  repo.write("art/logo.PNG", picture('i'));
  repo.add({"art/logo.PNG"});
  repo.write("art/logo.PNG", picture('w'));
  // git mv stages the rename: HEAD knows only the old name, the index only the new one.
  repo.run({"mv", "old-name.gif", "new-name.gif"});
  repo.write("icon.svg", "<svg xmlns=\"http://www.w3.org/2000/svg\"/>");
  ApiServer api(dir / "root", dir / "data");

  struct Case {
    std::string path, version, bytes, type;
  };
  const Case cases[] = {
      {"art/logo.PNG", "head", picture('h'), "image/png"},
      {"art/logo.PNG", "index", picture('i'), "image/png"},
      {"art/logo.PNG", "worktree", picture('w'), "image/png"},
      // A rename's former name, as it was in the last commit.
      {"old-name.gif", "head", picture('o'), "image/gif"},
      {"new-name.gif", "index", picture('o'), "image/gif"},
      {"icon.svg", "head", "<svg xmlns=\"http://www.w3.org/2000/svg\"><script>alert(1)</script></svg>", "image/svg+xml"},
  };
  for (const Case& c : cases) {
    const auto response = api.get(image_url(c.path, c.version));
    ASSERT_EQ(response.status, 200) << c.path << " " << c.version << response.body;
    EXPECT_EQ(response.body, c.bytes) << c.path << " " << c.version;
    EXPECT_EQ(response.content_type, c.type) << c.path;
    // The committed SVG is served with its script intact, so the headers must keep it inert:
    // `sandbox` without allow-scripts stops scripts when the image is opened as a page, and
    // `nosniff` holds the browser to the declared type.
    EXPECT_EQ(response.header("content-security-policy"), "sandbox") << c.path;
    EXPECT_EQ(response.header("x-content-type-options"), "nosniff") << c.path;
  }
}

TEST(FileImage, Refusals) {
  TempDir dir;
  GitRepo repo = make_repo(dir);
  repo.commit_file("clean.png", picture('c'), "clean");
  repo.commit_file("big-staged.png", picture('s'), "big");
  // One byte over the limit, while HEAD keeps its 64-byte picture: this shows that the limit
  // applies to the requested version, not to the file as a whole.
  repo.write("big-staged.png", picture('S', MAX_IMAGE_BYTES + 1));
  repo.add({"big-staged.png"});
  // Changed so that its refusal comes from the file type and not from having no changes.
  repo.write("a.txt", "changed\n");
  repo.write("new.png", picture('n'));
  repo.write("big.png", picture('b', MAX_IMAGE_BYTES + 1));
  // This file exists beside the repository, so `../outside.png` is refused for its path and not
  // for being missing.
  testing_support::write_file(dir / "root" / "outside.png", picture('x'));
  ApiServer api(dir / "root", dir / "data");

  struct Case {
    std::string url;
    int status;
    std::string error;
  };
  // Requests that are malformed or not allowed get 400; 404 is kept for a version that does not
  // exist, as with the untracked new.png in HEAD and the index.
  const Case cases[] = {
      {image_url("../outside.png", "worktree"), 400, "文件路径无效"},
      {image_url("/etc/passwd", "worktree"), 400, "文件路径无效"},
      {"/api/repo/app/file-image?version=worktree", 400, "文件路径无效"},
      {image_url("a.txt", "worktree"), 400, "只能预览 PNG、JPEG、GIF、WebP 或 SVG 图片"},
      {image_url("new.png", "yesterday"), 400, "文件版本无效"},
      {image_url("new.png", ""), 400, "文件版本无效"},
      {image_url("clean.png", "worktree"), 400, "该文件当前没有改动"},
      {image_url("new.png", "head"), 404, IMAGE_VERSION_MISSING},
      {image_url("new.png", "index"), 404, IMAGE_VERSION_MISSING},
      {image_url("big.png", "worktree"), 400, IMAGE_TOO_LARGE},
      {image_url("big-staged.png", "index"), 400, IMAGE_TOO_LARGE},
  };
  for (const Case& c : cases) {
    const auto response = api.get(c.url);
    EXPECT_EQ(response.status, c.status) << c.url << response.body;
    EXPECT_EQ(response.json(), Json({{"error", c.error}})) << c.url;
  }
  // The one under its limit is served.
  EXPECT_EQ(api.get(image_url("big-staged.png", "head")).body, picture('s'));
}
