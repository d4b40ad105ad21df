/*
 * Checks the path rules that hold on every system. Containment and tilde expansion are tried on
 * plain strings, while reading, opening and making folders work on real entries. Each test that
 * touches the disk has a TempDir of its own, so the tests share no files and need no order.
 */
#include "base/paths.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>

#include "base/os.h"
#include "base/utf8_path.h"
#include "tests/support/temp_dir.h"

TEST(Paths, IsWithinComparesWholeComponents) {
  EXPECT_TRUE(paths::is_within("/a", "/a/b"));
  EXPECT_TRUE(paths::is_within("/a/b", "/a/b"));
  // As text "/a/b" is a prefix of "/a/bc"; as components b and bc differ.
  EXPECT_FALSE(paths::is_within("/a/b", "/a/bc"));
  EXPECT_FALSE(paths::is_within("/a/b", "/a"));
  // One path is relative and the other absolute, which is refused before any component is
  // compared.
  EXPECT_FALSE(paths::is_within("a", "/a/b"));
}

TEST(Paths, ExpandUserReplacesOnlyALeadingTilde) {
  EXPECT_EQ(paths::expand_user("~/x", "/home/u"), "/home/u/x");
  // A lone "~" returns the home untouched. Its trailing slash is dropped only when something is
  // joined to it.
  EXPECT_EQ(paths::expand_user("~", "/home/u/"), "/home/u/");
  // Joining "/" and "/x" would give "//x", so for a root home the rest is returned alone.
  EXPECT_EQ(paths::expand_user("~/x", "/"), "/x");
  EXPECT_EQ(paths::expand_user("a/~", "/home/u"), "a/~");
  // Windows has no "~user".
  EXPECT_EQ(paths::expand_user("~root", "/home/u"), os::current() == os::Kind::Windows ? "~root" : "/root");
}

// The parts of reading, opening and making folders that every system shares; links, FIFOs and
// modes are in paths_posix_test.cc.
TEST(Paths, ReadAndOpenTellFilesFromFoldersAndMissingEntries) {
  testing_support::TempDir dir;
  // The NUL shows that the length is kept, and "\r\n" that the bytes are read without newline
  // translation.
  testing_support::write_file(dir / "f", std::string("a\0b\r\n", 5));
  EXPECT_EQ(paths::read_file(dir / "f"), std::string("a\0b\r\n", 5));
  EXPECT_EQ(paths::read_at_most(dir / "f", 2), std::string("a\0", 2));
  std::string error;
  EXPECT_FALSE(paths::read_file(dir.path(), &error));
  EXPECT_NE(error.find(paths::to_utf8(dir.path())), std::string::npos) << error;
  // The error is UTF-8 text naming the folder as every message does, a Chinese name included.
  const std::filesystem::path chinese = dir.path() / paths::from_utf8("文件夹");
  std::filesystem::create_directory(chinese);
  EXPECT_FALSE(paths::read_file(chinese, &error));
  // Only the end is compared because the text before it is the system's own wording. The separator
  // is "/" on Windows too.
  EXPECT_TRUE(error.ends_with(": " + paths::to_utf8(dir.path()) + "/文件夹")) << error;
  EXPECT_FALSE(paths::read_file(dir / "missing", &error));
  EXPECT_THROW(paths::read_at_most(dir / "missing", 2), std::filesystem::filesystem_error);

  EXPECT_TRUE(paths::open_regular_file(dir / "f"));
  const struct {
    const char* name;
    int error;
  } refused[] = {{".", EISDIR}, {"missing", ENOENT}};
  for (const auto& c : refused) {
    errno = 0;
    EXPECT_FALSE(paths::open_regular_file(dir / c.name)) << c.name;
    EXPECT_EQ(errno, c.error) << c.name;
  }
  EXPECT_TRUE(paths::is_regular_file(dir / "f"));
  EXPECT_FALSE(paths::is_directory(dir / "f"));
  EXPECT_TRUE(paths::is_directory(dir.path()));
  EXPECT_FALSE(paths::is_symlink(dir / "f"));
}

TEST(Paths, MakePrivateDirectoryCreatesMissingParentsAndRefusesAFile) {
  testing_support::TempDir dir;
  std::error_code error;
  // The parent "home" doesn't exist yet, so the call has to make both levels.
  const std::filesystem::path fresh = dir / "home" / paths::from_utf8("数据");
  ASSERT_TRUE(paths::make_private_directory(fresh, error)) << error.message();
  EXPECT_TRUE(std::filesystem::is_directory(fresh));
  EXPECT_TRUE(paths::make_private_directory(fresh, error)) << "an existing folder is no failure";
  testing_support::write_file(dir / "file", "");
  EXPECT_FALSE(paths::make_private_directory(dir / "file", error));
  EXPECT_EQ(error, std::errc::not_a_directory);
}

TEST(Paths, Utf8TextCrossesIntoPathsAndBackUnchanged) {
  const std::string text = "仓库/中文 目录/ä.txt";
  const std::filesystem::path path = paths::from_utf8(text);
  EXPECT_EQ(paths::to_utf8(path), text);
  EXPECT_EQ(paths::to_utf8(path.filename()), "ä.txt");
  EXPECT_EQ(paths::to_utf8(path.parent_path().filename()), "中文 目录");
  // A file made through the path is found again under the same UTF-8 name.
  testing_support::TempDir dir;
  // The temporary stream is closed at the end of this statement, so the file is complete before
  // the folder is listed.
  std::ofstream(dir.path() / paths::from_utf8("文件.txt")) << "x";
  bool found = false;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) found |= paths::to_utf8(entry.path().filename()) == "文件.txt";
  EXPECT_TRUE(found);
#ifdef _WIN32
  // to_utf8 gives "/" for the native backslashes, so text and messages look alike on every system.
  EXPECT_EQ(paths::to_utf8(std::filesystem::path(L"C:\\a\\b")), "C:/a/b");
#endif
}
