/*
 * Runs the trash code on real files in temporary folders. The tests check which folder is chosen
 * as the home trash, that a symbolic link is moved without being followed, and that a file stays
 * put when its trash lies on another device. The moving tests pass a trash folder of their own, so
 * the user's trash stays out of it.
 */
#include "base/trash.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "tests/support/temp_dir.h"

using testing_support::TempDir;

namespace {

const auto NOW = std::chrono::system_clock::now();

}  // namespace

TEST(Trash, HomeTrashFollowsXdgDataHomeWhenItIsAbsolute) {
  EXPECT_EQ(trash::home_trash_folder("/data", "/home/u"), "/data/Trash");
  EXPECT_EQ(trash::home_trash_folder("", "/home/u"), "/home/u/.local/share/Trash");
  EXPECT_EQ(trash::home_trash_folder("relative/data", "/home/u"), "/home/u/.local/share/Trash");
}

TEST(Trash, ALinkGoesToTheTrashAsALinkAndItsTargetStays) {
  TempDir dir;
  testing_support::write_file(dir / "target.txt", "kept\n");
  std::filesystem::create_symlink(dir / "target.txt", dir / "link.txt");
  const trash::TrashOutcome outcome = trash::move_to_trash(dir / "Trash", dir / "link.txt", NOW);
  ASSERT_EQ(outcome.status, trash::TrashOutcome::Status::moved) << outcome.error_number;
  EXPECT_TRUE(std::filesystem::is_symlink(dir / "Trash" / "files" / "link.txt"));
  // symlink_status looks at the link itself, where exists on the plain path would follow it to the
  // target.
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(dir / "link.txt")));
  EXPECT_EQ(testing_support::read_file(dir / "target.txt"), "kept\n");
}

// A trash on another file system cannot take the file by a rename; it must stay where it is rather
// than be copied and deleted behind the user's back.
TEST(Trash, AFileOnAnotherFileSystemIsNotMovedThere) {
  TempDir dir;
  testing_support::write_file(dir / "file.txt", "stays\n");
  // A writable array, because mkdtemp replaces the X characters in place.
  char pattern[] = "/dev/shm/tessary-trash-XXXXXX";
  struct stat shm {}, here {};
  // mkdtemp comes last, so a folder is made only once the device numbers are known to differ.
  if (::stat("/dev/shm", &shm) != 0 || ::stat(dir.path().c_str(), &here) != 0 || shm.st_dev == here.st_dev ||
      !::mkdtemp(pattern)) {
    GTEST_SKIP() << "no second file system to hold a trash";
  }
  const std::filesystem::path other = pattern;
  const trash::TrashOutcome outcome = trash::move_to_trash(other / "Trash", dir / "file.txt", NOW);
  std::filesystem::remove_all(other);
  EXPECT_EQ(outcome.status, trash::TrashOutcome::Status::no_trash);
  EXPECT_EQ(testing_support::read_file(dir / "file.txt"), "stays\n");
}
