/*
 * Runs the file_system calls on a real temporary folder that mixes plain entries with symbolic
 * links and a FIFO. Each test builds its own MixedFolder, so what one test appends is unseen by
 * the next. Failures are judged by errno, which has to be compared or copied before another file
 * call can overwrite it.
 */
#include "base/file_system.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <map>

#include "tests/support/temp_dir.h"

using file_system::EntryKind;
using testing_support::TempDir;
using testing_support::write_file;

namespace {

// A folder holding one entry of every kind the components meet.
struct MixedFolder {
  TempDir dir;
  MixedFolder() {
    write_file(dir / "file.txt", "twelve bytes");
    std::filesystem::create_directory(dir / "folder");
    std::filesystem::create_directory_symlink(dir / "folder", dir / "link-to-folder");
    std::filesystem::create_symlink(dir / "file.txt", dir / "link-to-file");
    // The append test relies on "nowhere" not existing: it appears only if an open follows this
    // link.
    std::filesystem::create_symlink(dir / "nowhere", dir / "dangling");
    // EXPECT, since gtest's fatal assertions don't compile in a constructor.
    EXPECT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
  }
};

}  // namespace

TEST(FileSystem, ListingAndStatusTellEachKindWithoutFollowingLinks) {
  MixedFolder folder;
  const auto listed = file_system::list_folder(folder.dir.path());
  ASSERT_TRUE(listed);
  // Keyed by name, so the order of the listing doesn't matter.
  std::map<std::string, EntryKind> kinds;
  for (const auto& entry : *listed) kinds[entry.name] = entry.kind;
  const std::map<std::string, EntryKind> expected = {
      {"file.txt", EntryKind::regular},     {"folder", EntryKind::directory},  {"link-to-folder", EntryKind::symlink},
      {"link-to-file", EntryKind::symlink}, {"dangling", EntryKind::symlink}, {"pipe", EntryKind::other},
  };
  EXPECT_EQ(kinds, expected);  // nor "." nor ".."

  const struct {
    const char* name;
    std::optional<EntryKind> entry;   // the entry itself
    std::optional<EntryKind> target;  // through links
  } cases[] = {
      {"file.txt", EntryKind::regular, EntryKind::regular},
      {"folder", EntryKind::directory, EntryKind::directory},
      {"link-to-folder", EntryKind::symlink, EntryKind::directory},
      {"link-to-file", EntryKind::symlink, EntryKind::regular},
      {"dangling", EntryKind::symlink, std::nullopt},
      {"pipe", EntryKind::other, EntryKind::other},
      {"missing", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto entry = file_system::entry_status(folder.dir / c.name);
    const auto target = file_system::target_status(folder.dir / c.name);
    // Copied at once: the expectations below may run library code that changes errno.
    const int target_error = errno;
    EXPECT_EQ(entry ? std::optional(entry->kind) : std::nullopt, c.entry);
    EXPECT_EQ(target ? std::optional(target->kind) : std::nullopt, c.target);
    // Both "dangling" and "missing" come here: a link to nothing reports the same error as no
    // entry.
    if (!target) {
      EXPECT_EQ(target_error, ENOENT);
    }
  }
  // 12 is the length of the text in file.txt, so the size is the target's and not the link's own.
  EXPECT_EQ(file_system::target_status(folder.dir / "link-to-file")->size, 12u);
  EXPECT_GT(file_system::entry_status(folder.dir / "file.txt")->modified_seconds, 1'600'000'000);

  errno = 0;
  EXPECT_FALSE(file_system::list_folder(folder.dir / "missing"));
  EXPECT_EQ(errno, ENOENT);
  // errno still holds ENOENT from the call before, so ENOTDIR can only come from this one.
  EXPECT_FALSE(file_system::list_folder(folder.dir / "file.txt"));
  EXPECT_EQ(errno, ENOTDIR);
}

TEST(FileSystem, AppendCreatesAndAddsButNeverThroughALinkOrIntoAPipe) {
  MixedFolder folder;
  const struct {
    const char* name;
    int error;  // 0: opened
  } cases[] = {
      {"file.txt", 0},
      {"new.txt", 0},
      {"link-to-file", ELOOP},
      {"dangling", ELOOP},
      {"pipe", ENXIO},  // no reader: the open fails at once instead of waiting for one
      {"folder", EISDIR},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Two rows in a row expect ELOOP; without the reset the first could satisfy the second.
    errno = 0;
    unique_fd fd = file_system::open_to_append(folder.dir / c.name);
    EXPECT_EQ(static_cast<bool>(fd), c.error == 0);
    if (c.error != 0) {
      EXPECT_EQ(errno, c.error);
      continue;
    }
    ASSERT_TRUE(file_system::write_all(fd, "+more"));
    EXPECT_EQ(fd.close(), 0);
  }
  // The old text is still in front, so the open did not truncate.
  EXPECT_EQ(testing_support::read_file(folder.dir / "file.txt"), "twelve bytes+more");
  EXPECT_EQ(testing_support::read_file(folder.dir / "new.txt"), "+more");
  EXPECT_FALSE(std::filesystem::exists(folder.dir / "nowhere"));
}

TEST(FileSystem, ReadStartReadsFromTheStartEachTimeAndAPipeOpensWithoutWaiting) {
  MixedFolder folder;
  const unique_fd file = file_system::open_to_read(folder.dir / "link-to-file");
  ASSERT_TRUE(file);
  const auto status = file_system::open_file_status(file);
  ASSERT_TRUE(status);
  EXPECT_EQ(status->kind, EntryKind::regular);
  std::string bytes;
  // The order matters: after a read to the end, {3, "twe"} passes only if reading starts over, and
  // {0, ""} only if the old bytes are dropped.
  const std::pair<size_t, std::string> reads[] = {{6, "twelve"}, {100, "twelve bytes"}, {0, ""}, {3, "twe"}};
  for (const auto& [limit, expected] : reads) {
    ASSERT_TRUE(file_system::read_start(file, limit, bytes));
    EXPECT_EQ(bytes, expected) << limit;
  }

  // A blocking open would wait here for a writer that never comes, and the test would hang.
  const unique_fd pipe = file_system::open_to_read(folder.dir / "pipe");
  ASSERT_TRUE(pipe);
  EXPECT_EQ(file_system::open_file_status(pipe)->kind, EntryKind::other);
}
