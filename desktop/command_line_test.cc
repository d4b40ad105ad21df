// The built program's command line, run as a user runs it: its arguments arrive as UTF-8 whatever
// the system's code page, and what it prints to a pipe is the UTF-8 text byte for byte, "\n" alone
// ending each line (a script reading the printed address must not get a "\r" with it).
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "base/process.h"

namespace {

const std::string PROGRAM = TESSARY_PROGRAM;

process::Result run_program(const std::vector<std::string>& args) {
  return process::run(PROGRAM, args, "", std::chrono::seconds(60));
}

TEST(CommandLine, PrintsItsLinesAsUtf8WithoutCarriageReturns) {
  const process::Result version = run_program({"--version"});
  ASSERT_TRUE(version.started) << version.failure;
  EXPECT_EQ(version.exit_code, 0);
  EXPECT_EQ(version.out, "Tessary " TESSARY_VERSION "\n");

  const process::Result help = run_program({"--help"});
  EXPECT_EQ(help.exit_code, 0);
  EXPECT_TRUE(help.out.starts_with("用法：tessary [--window=browser | --headless [--port N]] [--version] [--help]\n\n")) << help.out;
  EXPECT_NE(help.out.find("  --headless       不打开窗口，只在 127.0.0.1 上提供本地服务；"), std::string::npos) << help.out;
  EXPECT_EQ(help.out.find('\r'), std::string::npos);
}

TEST(CommandLine, ArgumentsArriveAsTheUtf8TextTheyWereGivenAs) {
  struct Case {
    std::vector<std::string> args;
    std::string first_error_line;
  };
  const Case cases[] = {
      {{"--项目"}, "tessary：无法识别的参数：--项目\n"},
      {{"--headless", "--port", "八〇八〇"}, "tessary：端口号无效：八〇八〇\n"},
      {{"--headless", "--port=80 80"}, "tessary：端口号无效：80 80\n"},
      {{"--headless", "a \"quoted\" \\ word"}, "tessary：无法识别的参数：a \"quoted\" \\ word\n"},
      {{"--port", "8080"}, "tessary：--port 只能与 --headless 一起使用\n"},
  };
  for (const Case& c : cases) {
    const process::Result result = run_program(c.args);
    ASSERT_TRUE(result.started) << result.failure;
    EXPECT_EQ(result.exit_code, 2) << c.first_error_line;
    EXPECT_TRUE(result.err.starts_with(c.first_error_line + "用法：tessary")) << result.err;
    EXPECT_EQ(result.err.find('\r'), std::string::npos) << c.first_error_line;
    EXPECT_EQ(result.out, "");
  }
}

}  // namespace
