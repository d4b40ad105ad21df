// The project stage file as a FIFO: POSIX only.
#include "metadata/repository_metadata.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "http/frame.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

// A FIFO nobody writes to: opening it to read would wait for ever, and start-up with it.
TEST(ProjectMetadataLoading, AFifoIsRefusedWithoutWaitingForAWriter) {
  testing_support::TempDir dir;
  const fs::path file = dir / PROJECT_METADATA_FILE;
  ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
  try {
    ProjectMetadataStore store(file);
    ADD_FAILURE() << "a FIFO was read as the stage file";
  } catch (const ProjectMetadataError& e) {
    EXPECT_EQ(std::string(e.what()), "读取项目资料失败：Not a regular file: " + file.string());
    EXPECT_EQ(reply_status(e), 500);
  }
}

}  // namespace
