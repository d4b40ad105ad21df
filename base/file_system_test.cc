/*
 * Runs the file_system calls on plain files and folders in a temporary folder made anew for each
 * test. A failing call has to give an empty or false result and also leave a POSIX errno value,
 * whatever the system. That is why errno is set to 0 before such calls: a value left by an earlier
 * one can't pass for the expected error.
 */
#include "base/file_system.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <map>

#include "base/utf8_path.h"
#include "tests/support/temp_dir.h"

// What every system shares: plain files and folders. Links and FIFOs are in
// file_system_posix_test.cc.

using file_system::EntryKind;
using testing_support::TempDir;
using testing_support::write_file;

namespace {

// A file of known length, an empty file whose name has a space and characters outside ASCII, and a
// folder. The name goes through paths::from_utf8 because std::filesystem::path reads a narrow
// string in the system's own encoding on Windows, not as UTF-8.
struct PlainFolder {
  TempDir dir;
  PlainFolder() {
    write_file(dir / "file.txt", "twelve bytes");
    write_file(dir.path() / paths::from_utf8("中文 名.txt"), "");
    std::filesystem::create_directory(dir / "folder");
  }
};

}  // namespace

TEST(FileSystemPortable, ListingAndStatusTellFilesFromFolders) {
  PlainFolder folder;
  const auto listed = file_system::list_folder(folder.dir.path());
  ASSERT_TRUE(listed);
  std::map<std::string, EntryKind> kinds;
  // The names are compared with UTF-8 literals, so the listing has to give UTF-8 as well.
  for (const auto& entry : *listed) kinds[entry.name] = entry.kind;
  const std::map<std::string, EntryKind> expected = {
      {"file.txt", EntryKind::regular}, {"中文 名.txt", EntryKind::regular}, {"folder", EntryKind::directory}};
  EXPECT_EQ(kinds, expected);  // nor "." nor ".."

  // With no link in the path, the entry and its target are the same file and both calls must
  // agree.
  for (const auto& status : {file_system::entry_status(folder.dir / "file.txt"),
                             file_system::target_status(folder.dir / "file.txt")}) {
    ASSERT_TRUE(status);
    EXPECT_EQ(status->kind, EntryKind::regular);
    EXPECT_EQ(status->size, 12u);
    EXPECT_GT(status->modified_seconds, 1'600'000'000);
  }
  EXPECT_EQ(file_system::target_status(folder.dir / "folder")->kind, EntryKind::directory);
  errno = 0;
  EXPECT_FALSE(file_system::entry_status(folder.dir / "missing"));
  EXPECT_EQ(errno, ENOENT);
  errno = 0;
  EXPECT_FALSE(file_system::list_folder(folder.dir / "missing"));
  EXPECT_EQ(errno, ENOENT);
  errno = 0;
  EXPECT_FALSE(file_system::list_folder(folder.dir / "file.txt"));
  EXPECT_EQ(errno, ENOTDIR);
}

// A stamp tells a changed file from the same one and one file from another.
TEST(FileSystemPortable, StampChangesWithTheContentAndNamesTheFile) {
  PlainFolder folder;
  const auto before = file_system::file_stamp(folder.dir / "file.txt");
  ASSERT_TRUE(before);
  EXPECT_EQ(before->size, 12u);
  // An untouched file must give an equal stamp, or every look at it would count as a change.
  EXPECT_EQ(file_system::file_stamp(folder.dir / "file.txt"), before);
  const auto other = file_system::file_stamp(folder.dir.path() / paths::from_utf8("中文 名.txt"));
  ASSERT_TRUE(other);
  EXPECT_NE(other->file, before->file);
  // One byte longer than before (13 against 12), so the stamps differ even if a coarse file clock
  // gives both writes the same time.
  write_file(folder.dir / "file.txt", "now thirteen!");
  const auto after = file_system::file_stamp(folder.dir / "file.txt");
  ASSERT_TRUE(after);
  EXPECT_NE(after, before);
  EXPECT_EQ(after->size, 13u);
  errno = 0;
  EXPECT_FALSE(file_system::file_stamp(folder.dir / "missing"));
  EXPECT_EQ(errno, ENOENT);
}

TEST(FileSystemPortable, AppendCreatesAndAddsButNeverIntoAFolder) {
  PlainFolder folder;
  const struct {
    const char* name;
    int error;  // 0: opened
  } cases[] = {{"file.txt", 0}, {"new.txt", 0}, {"folder", EISDIR}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    errno = 0;
    unique_fd fd = file_system::open_to_append(folder.dir / c.name);
    EXPECT_EQ(static_cast<bool>(fd), c.error == 0);
    if (c.error != 0) {
      EXPECT_EQ(errno, c.error);
      continue;
    }
    // Two writes through one descriptor: the second has to land after the first, and both after
    // the text already there.
    ASSERT_TRUE(file_system::write_all(fd, "+more\n"));
    ASSERT_TRUE(file_system::write_all(fd, "+again"));
    EXPECT_EQ(fd.close(), 0);
  }
  EXPECT_EQ(testing_support::read_file(folder.dir / "file.txt"), "twelve bytes+more\n+again");
  EXPECT_EQ(testing_support::read_file(folder.dir / "new.txt"), "+more\n+again");
}

TEST(FileSystemPortable, ReadStartReadsFromTheStartEachTime) {
  PlainFolder folder;
  const unique_fd file = file_system::open_to_read(folder.dir / "file.txt");
  ASSERT_TRUE(file);
  const auto status = file_system::open_file_status(file);
  ASSERT_TRUE(status);
  EXPECT_EQ(status->kind, EntryKind::regular);
  std::string bytes;
  // The same descriptor serves all four reads. {100, ...} asks for more than the 12 bytes there
  // and gets just those; {3, "twe"} after it shows that reading does not go on from where the last
  // one stopped.
  const std::pair<size_t, std::string> reads[] = {{6, "twelve"}, {100, "twelve bytes"}, {0, ""}, {3, "twe"}};
  for (const auto& [limit, expected] : reads) {
    ASSERT_TRUE(file_system::read_start(file, limit, bytes));
    EXPECT_EQ(bytes, expected) << limit;
  }
  // A folder opens for reading too, so a caller who needs a file has to check the kind on the
  // descriptor.
  const unique_fd opened_folder = file_system::open_to_read(folder.dir / "folder");
  ASSERT_TRUE(opened_folder);
  EXPECT_EQ(file_system::open_file_status(opened_folder)->kind, EntryKind::directory);
  errno = 0;
  EXPECT_FALSE(file_system::open_to_read(folder.dir / "missing"));
  EXPECT_EQ(errno, ENOENT);
}

TEST(FileSystemPortable, ReplaceMovesTheNewFileOverTheOldInOneStep) {
  TempDir dir;
  write_file(dir / "target", "old");
  write_file(dir / "new", "new bytes");
  ASSERT_TRUE(file_system::replace_file(dir / "new", dir / "target"));
  EXPECT_EQ(testing_support::read_file(dir / "target"), "new bytes");
  EXPECT_FALSE(std::filesystem::exists(dir / "new"));
  errno = 0;
  // A failed replace must leave the target as it was, which the last line checks.
  EXPECT_FALSE(file_system::replace_file(dir / "missing", dir / "target"));
  EXPECT_EQ(errno, ENOENT);
  EXPECT_EQ(testing_support::read_file(dir / "target"), "new bytes");
}
