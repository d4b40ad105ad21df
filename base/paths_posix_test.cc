// Path rules where POSIX links, FIFOs, modes and users are involved.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/paths.h"
#include "tests/support/temp_dir.h"

// The expected paths are built from dir as it stands, so they match only while TempDir's own path
// holds no links.
TEST(Paths, CanonicalResolvesLinksAndKeepsTheMissingTail) {
  testing_support::TempDir dir;
  std::filesystem::create_directories(dir / "real" / "sub");
  std::filesystem::create_directory_symlink(dir / "real", dir / "link");
  EXPECT_EQ(paths::canonical(dir / "link" / "sub"), dir / "real" / "sub");
  // The link is replaced by real first; missing is then not found, so it and x.txt are appended as
  // written.
  EXPECT_EQ(paths::canonical(dir / "link" / "missing" / "x.txt"), dir / "real" / "missing" / "x.txt");
  EXPECT_EQ(paths::canonical(dir / "link" / "sub" / ".." / ".."), dir.path());
}

TEST(Paths, CanonicalResolvesDanglingLinksWhereTheKernelWouldCreateTheFile) {
  testing_support::TempDir dir;
  std::filesystem::create_directories(dir / "repo" / "sub");
  std::filesystem::create_directories(dir / "elsewhere");
  const auto link = [&](const std::string& name, const std::string& target) {
    std::filesystem::create_symlink(target, dir / "repo" / name);
  };
  // A relative target starts at the link's own folder, repo, so the two ".." climb past the
  // temporary folder to its parent. The test creates nothing there.
  link("up", "../../planted/x.txt");            // dangling, relative
  link("abs", (dir / "elsewhere" / "y").string());  // dangling, absolute
  // The target's parts are queued in front of the rest of the walk: sub exists, ".." leads back to
  // repo, and up is then followed as a link itself.
  link("chain", "sub/../up");                   // a link to a dangling link
  link("into-sub", "sub");
  // Each of the two links points at the other. canonical follows 40 links, and the 41st, loop-a
  // again, stays as written inside repo.
  link("loop-a", "loop-b");
  link("loop-b", "loop-a");
  struct Case {
    std::string path;
    std::filesystem::path expected;
  };
  // In "into-sub/../up" the link has already become repo/sub when ".." applies, which leads to
  // repo and its link up. In "into-sub/new/../file" the walk stops asking the disk at new, yet
  // ".." still removes it. The trailing slash of "sub/" yields an empty component, which is
  // skipped.
  const Case cases[] = {
      {"up", dir.path().parent_path() / "planted" / "x.txt"},
      {"abs", dir / "elsewhere" / "y"},
      {"chain", dir.path().parent_path() / "planted" / "x.txt"},
      {"into-sub/../up", dir.path().parent_path() / "planted" / "x.txt"},  // ".." applies to sub
      {"into-sub/new/../file", dir / "repo" / "sub" / "file"},
      {"sub/", dir / "repo" / "sub"},
  };
  for (const Case& c : cases) EXPECT_EQ(paths::canonical(dir / "repo" / c.path), c.expected) << c.path;
  // A loop ends (unresolved) instead of spinning.
  EXPECT_TRUE(paths::is_within(dir / "repo", paths::canonical(dir / "repo" / "loop-a")));
}

TEST(Paths, OpenRegularFileRefusesLinksFoldersAndFifos) {
  testing_support::TempDir dir;
  testing_support::write_file(dir / "file", "x");
  std::filesystem::create_symlink(dir / "file", dir / "link");
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  EXPECT_TRUE(paths::open_regular_file(dir / "file"));
  struct Case {
    std::string name;
    int error;
  };
  // The FIFO has no writer: an open that waited for one would never return.
  const Case cases[] = {{"link", ELOOP}, {"fifo", EINVAL}, {".", EISDIR}, {"missing", ENOENT}};
  for (const Case& c : cases) {
    // Cleared so that a value left by the previous case can't pass for this one's.
    errno = 0;
    EXPECT_FALSE(paths::open_regular_file(dir / c.name)) << c.name;
    EXPECT_EQ(errno, c.error) << c.name;
  }
}

TEST(Paths, ReadFileRefusesFoldersAndFifosInsteadOfReadingThemAsEmptyOrWaiting) {
  testing_support::TempDir dir;
  std::string error;
  EXPECT_FALSE(paths::read_file(dir.path(), &error));
  EXPECT_NE(error.find(dir.path().string()), std::string::npos);
  // The explicit length keeps the NUL and the b after it; from the bare literal the string would
  // end at "a".
  testing_support::write_file(dir / "f", std::string("a\0b", 3));
  EXPECT_EQ(paths::read_file(dir / "f"), std::string("a\0b", 3));
  EXPECT_FALSE(paths::read_file(dir / "missing"));

  // Read through a link, but never a FIFO: nothing writes to it, so an open would never return.
  std::filesystem::create_symlink(dir / "f", dir / "link");
  EXPECT_EQ(paths::read_file(dir / "link"), std::string("a\0b", 3));
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  // The open returns without a writer, and the file's kind is then neither folder nor regular, so
  // the message is put together without an errno text.
  EXPECT_FALSE(paths::read_file(dir / "fifo", &error));
  EXPECT_EQ(error, "Not a regular file: " + (dir / "fifo").string());
}

// The data directory becomes the user's alone, also one an older version made 0755; folders
// around it and the files inside keep their modes.
TEST(Paths, MakePrivateDirectoryNarrowsOnlyTheFolderItself) {
  testing_support::TempDir dir;
  const auto mode_of = [](const std::filesystem::path& path) { return std::filesystem::status(path).permissions(); };
  const std::filesystem::path fresh = dir / "home" / ".tessary";
  std::error_code error;
  ASSERT_TRUE(paths::make_private_directory(fresh, error)) << error.message();
  EXPECT_EQ(mode_of(fresh), std::filesystem::perms(0700));

  const std::filesystem::path older = dir / "older";
  testing_support::write_file(older / "tessary.log", "");
  // The modes are set outright so that the checks below don't depend on the umask or on how
  // TempDir made its folder.
  std::filesystem::permissions(dir.path(), std::filesystem::perms(0755));
  std::filesystem::permissions(older, std::filesystem::perms(0755));
  std::filesystem::permissions(older / "tessary.log", std::filesystem::perms(0644));
  ASSERT_TRUE(paths::make_private_directory(older, error)) << error.message();
  EXPECT_EQ(mode_of(older), std::filesystem::perms(0700));
  EXPECT_EQ(mode_of(dir.path()), std::filesystem::perms(0755));
  EXPECT_EQ(mode_of(older / "tessary.log"), std::filesystem::perms(0644));

  // The file exists, so creation is skipped, and the folder test fails before any mode is changed.
  EXPECT_FALSE(paths::make_private_directory(older / "tessary.log", error));
  EXPECT_EQ(error, std::errc::not_a_directory);
}
