/*
 * Checks the layout of a log line, the replacement of bytes that are not UTF-8, and the open,
 * append and close cycle of the log file. The first two tests call format_line directly; the
 * others log through a Logger and read back what the capture or the file received. Capture and
 * file are switched by free functions, not per Logger.
 */
#include "base/log.h"

#include <gtest/gtest.h>

#include <regex>
#include <stdexcept>

#include "base/utf8_path.h"
#include "tests/support/temp_dir.h"

TEST(Log, LineHasLocalTimeWithMillisecondsLevelComponentAndMessage) {
  // The value ends in 007 milliseconds, so the zero padding shows as ",007". Date and time are
  // matched by shape alone because they depend on the local time zone.
  const auto when = std::chrono::system_clock::time_point(std::chrono::milliseconds(1700000000007));
  const std::string line = logging::format_line(when, logging::Level::Warning, "git_network", "读取失败");
  EXPECT_TRUE(std::regex_match(line, std::regex(R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2},007 WARNING git_network: 读取失败\n)")))
      << line;
}

TEST(Log, TraceFollowsOnItsOwnLines) {
  try {
    throw std::runtime_error("boom");
  } catch (...) {
    const std::string line = logging::format_line(std::chrono::system_clock::now(), logging::Level::Error, "app",
                                                  "失败", logging::current_exception_trace());
    EXPECT_NE(line.find(" ERROR app: 失败\nTraceback: std::runtime_error: boom\n"), std::string::npos) << line;
  }
}

// A failure text can carry raw bytes from a broken file; the log line never does.
TEST(Log, BytesThatAreNotUtf8BecomeReplacementCharacters) {
  logging::start_capture();
  constexpr logging::Logger DESKTOP{"desktop"};
  // \xff and \xfe each become one U+FFFD. \xc3 opens a two-byte sequence that "(" can't continue,
  // so \xc3 is replaced and "(" stays.
  DESKTOP.error("服务构建失败：last read: '\"\xff\xfe'", "Traceback: std::runtime_error: \xc3(");
  const std::string line = logging::captured();
  EXPECT_NE(line.find(" ERROR desktop: 服务构建失败：last read: '\"\uFFFD\uFFFD'\nTraceback: std::runtime_error: \uFFFD(\n"),
            std::string::npos)
      << line;
}

// The file takes every line as it is logged, in UTF-8 with "\n" alone, and a reopened log goes
// on after what was there.
TEST(Log, FileIsAppendedToAndReportsAFolderThatIsMissing) {
  testing_support::TempDir dir;
  const std::string path = paths::to_utf8(dir.path() / paths::from_utf8("日志.log"));
  constexpr logging::Logger APP{"app"};
  std::string error;
  // Each round opens the file anew; an open that truncated would lose the first message.
  for (const char* message : {"第一", "第二"}) {
    ASSERT_TRUE(logging::open_log_file(path, &error)) << error;
    APP.info(message);
    logging::close_log_file();
  }
  APP.info("closed: not written");
  const std::string written = testing_support::read_file(dir.path() / paths::from_utf8("日志.log"));
  EXPECT_TRUE(std::regex_match(written, std::regex("[^\n]+ INFO app: 第一\n[^\n]+ INFO app: 第二\n"))) << written;

  const std::string missing = paths::to_utf8(dir.path() / "missing" / "x.log");
  EXPECT_FALSE(logging::open_log_file(missing, &error));
  EXPECT_NE(error.find(": " + missing), std::string::npos) << error;
}
