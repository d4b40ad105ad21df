// The Recycle Bin through the shell: a file thrown away is either in the bin, whole, or still where
// it was, never lost; and the answers the caller words.
#include <gtest/gtest.h>
#include <windows.h>

#include <cerrno>

#include "base/trash.h"
#include "tests/support/temp_dir.h"
#include "tests/support/under_wine.h"

using testing_support::TempDir;

namespace {

const auto NOW = std::chrono::system_clock::now();

std::filesystem::path named(const TempDir& dir, const char8_t* name) { return dir.path() / std::u8string(name); }

// The bin keeps a file as "$R<id><ext>" beside its record "$I<id><ext>": both go, so that a test
// leaves nothing in the user's bin.
void empty_from_bin(const std::filesystem::path& in_bin) {
  std::error_code ignored;
  std::filesystem::remove(in_bin, ignored);
  std::wstring record = in_bin.filename().wstring();
  if (record.starts_with(L"$R")) {
    record[1] = L'I';
    std::filesystem::remove(in_bin.parent_path() / record, ignored);
  }
}

}  // namespace

// Wine 8's shell has the file operation but answers E_NOTIMPL to a deletion; there the file must
// stay and the answer be "no trash", so that the caller asks before deleting it for good.
TEST(Trash, AThrownAwayFileIsInTheBinWholeOrStillWhereItWas) {
  const std::string folder = trash::home_trash_folder("", "");
  ASSERT_FALSE(folder.empty());
  const std::u8string names[] = {u8"plain.txt", u8"草稿 第二版.md", u8"no-extension"};
  for (const std::u8string& name : names) {
    TempDir dir;
    const std::filesystem::path file = named(dir, name.c_str());
    const std::string content = "draft of " + std::string(name.begin(), name.end()) + "\n";
    testing_support::write_file(file, content);
    const trash::TrashOutcome outcome = trash::move_to_trash(folder, file, NOW);
    const std::string label(name.begin(), name.end());
    if (testing_support::under_wine() && outcome.status == trash::TrashOutcome::Status::no_trash) {
      EXPECT_EQ(testing_support::read_file(file), content) << label;
      // Wine's bin is not there: each further name only costs minutes (up to CTest's limit).
      GTEST_SKIP() << "wine moves nothing to its bin: " << label << " stayed where it was";
    }
    ASSERT_EQ(outcome.status, trash::TrashOutcome::Status::moved) << label << ": " << outcome.error_number;
    EXPECT_FALSE(std::filesystem::exists(file)) << label;
    ASSERT_FALSE(outcome.trashed_file.empty()) << label;
    EXPECT_EQ(testing_support::read_file(outcome.trashed_file), content) << label;
    empty_from_bin(outcome.trashed_file);
  }
}

// A saved web page's "<name>_files" folder is a connected element the shell would throw away with
// the page; only the file named goes.
TEST(Trash, OnlyTheNamedFileGoesNotTheFolderConnectedToIt) {
  TempDir dir;
  testing_support::write_file(dir / "page.htm", "<p>page</p>\n");
  testing_support::write_file(dir / "page_files" / "style.css", "p {}\n");
  const trash::TrashOutcome outcome = trash::move_to_trash(trash::home_trash_folder("", ""), dir / "page.htm", NOW);
  if (outcome.status == trash::TrashOutcome::Status::moved) empty_from_bin(outcome.trashed_file);
  if (testing_support::under_wine() && outcome.status == trash::TrashOutcome::Status::no_trash) {
    GTEST_SKIP() << "wine's shell moves nothing to its bin";
  }
  ASSERT_EQ(outcome.status, trash::TrashOutcome::Status::moved) << outcome.error_number;
  EXPECT_EQ(testing_support::read_file(dir / "page_files" / "style.css"), "p {}\n");
}

TEST(Trash, WhatIsNotMovedStaysAndSaysWhy) {
  TempDir dir;
  testing_support::write_file(dir / "kept.txt", "kept\n");
  // No trash given: the caller decides, the file is not touched.
  trash::TrashOutcome outcome = trash::move_to_trash("", dir / "kept.txt", NOW);
  EXPECT_EQ(outcome.status, trash::TrashOutcome::Status::no_trash);
  EXPECT_EQ(outcome.error_number, 0);
  EXPECT_EQ(testing_support::read_file(dir / "kept.txt"), "kept\n");
  // A file that is not there is a failure with the system's reason, not a missing trash.
  outcome = trash::move_to_trash(trash::home_trash_folder("", ""), dir / "gone.txt", NOW);
  EXPECT_EQ(outcome.status, trash::TrashOutcome::Status::failed);
  EXPECT_EQ(outcome.error_number, ENOENT);
}
