#include "git/git_network.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>

#include "base/log.h"
#include "base/process.h"
#include "base/system_environment.h"
#include "base/utf8_path.h"
#include "tests/support/real_git.h"
#include "tests/support/git_fixture.h"
#include "tests/support/temp_dir.h"

namespace {

using testing_support::GitRepo;
using testing_support::TempDir;
using testing_support::write_file;

// Sets environment variables (nullptr: unset) and the current folder for one test, restoring
// them afterwards: git reads both.
class ScopedEnvironment {
 public:
  ScopedEnvironment(const std::map<std::string, std::optional<std::string>>& values, const std::filesystem::path& folder)
      : old_folder_(std::filesystem::current_path()) {
    for (const auto& [name, value] : values) {
      old_.emplace(name, system_environment::variable(name));
      set(name, value);
    }
    std::filesystem::current_path(folder);
  }
  ~ScopedEnvironment() {
    std::filesystem::current_path(old_folder_);
    for (const auto& [name, value] : old_) set(name, value);
  }

 private:
  static void set(const std::string& name, const std::optional<std::string>& value) {
    if (value) {
      system_environment::set_variable(name, *value);
    } else {
      system_environment::remove_variable(name);
    }
  }

  std::filesystem::path old_folder_;
  std::map<std::string, std::optional<std::string>> old_;
};

TEST(GitEnvironment, NoPromptAndEnglishMessagesOnly) {
  struct Case {
    std::vector<std::string> inherited;
    std::vector<std::string> expected;  // in any order
  };
  const std::vector<std::string> always = {"GIT_TERMINAL_PROMPT=0", "GIT_EDITOR=:", "LC_MESSAGES=C"};
  const auto with_always = [&always](std::vector<std::string> entries) {
    entries.insert(entries.end(), always.begin(), always.end());
    return entries;
  };
  const Case cases[] = {
      {{"PATH=/bin", "LANG=zh_CN.UTF-8"}, with_always({"PATH=/bin", "LANG=zh_CN.UTF-8"})},
      // LC_ALL would win over LC_MESSAGES; its value stays in force for every other category.
      {{"LC_ALL=zh_CN.UTF-8", "LC_CTYPE=C", "LANGUAGE=zh_CN:en"},
       with_always({"LC_CTYPE=zh_CN.UTF-8", "LC_NUMERIC=zh_CN.UTF-8", "LC_TIME=zh_CN.UTF-8",
                    "LC_COLLATE=zh_CN.UTF-8", "LC_MONETARY=zh_CN.UTF-8", "LC_PAPER=zh_CN.UTF-8",
                    "LC_NAME=zh_CN.UTF-8", "LC_ADDRESS=zh_CN.UTF-8", "LC_TELEPHONE=zh_CN.UTF-8",
                    "LC_MEASUREMENT=zh_CN.UTF-8", "LC_IDENTIFICATION=zh_CN.UTF-8"})},
      // An empty LC_ALL overrides nothing, so nothing is copied from it.
      {{"LC_ALL=", "LC_CTYPE=en_US.UTF-8", "LC_MESSAGES=zh_CN.UTF-8", "GIT_TERMINAL_PROMPT=1"},
       with_always({"LC_CTYPE=en_US.UTF-8"})},
      {{"LC_ALLX=1", "XLC_ALL=2"}, with_always({"LC_ALLX=1", "XLC_ALL=2"})},
      // How pathspecs are read is the user's own business, and that of the hooks git starts.
      {{"GIT_GLOB_PATHSPECS=1"}, with_always({"GIT_GLOB_PATHSPECS=1"})},
      // The user's own editor would wait for a terminal that Git does not have.
      {{"GIT_EDITOR=vim", "EDITOR=nano"}, with_always({"EDITOR=nano"})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.inherited));
    std::vector<std::string> got = git_environment(c.inherited);
    std::vector<std::string> expected = c.expected;
    std::sort(got.begin(), got.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(got, expected);
  }
}

TEST(RunGitCommand, WithoutGitNothingIsStartedOrLogged) {
  logging::start_capture();
  const GitResult result = run_git_command(std::nullopt, "/", {"status"}, "http://127.0.0.1:7897");
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, "未找到 Git，请先安装 Git 后再使用仓库功能");
  EXPECT_EQ(result.code, 1);
  EXPECT_EQ(logging::captured(), "");
}

TEST(ReadSystemGitProxy, ShowsGitsOwnProxyOrExplainsWhyNot) {
  const std::string git = testing_support::git_executable();
  ASSERT_FALSE(git.empty());
  struct Case {
    const char* config;  // nullptr: no global configuration file at all
    std::string expected;
    std::string warning;  // the WARNING message, "" when nothing is logged
  };
  const Case cases[] = {
      {nullptr, "", ""},
      {"[user]\n\tname = x\n", "", ""},
      {"[http]\n\tproxy = http://127.0.0.1:7897/\n", "http://127.0.0.1:7897", ""},
      {"[http]\n\tproxy = socks5h://proxy.example:1080\n", "socks5h://proxy.example:1080", ""},
      {"[http]\n\tproxy = http://alice:s3cret@proxy.example:8080\n", "已配置（地址包含认证信息或特殊格式）",
       "Git 系统代理格式无法在页面展示：Git 网络代理仅支持不含账号和路径的地址"},
      {"[http]\n\tproxy = ftp://proxy.example:21\n", "已配置（地址包含认证信息或特殊格式）",
       "Git 系统代理格式无法在页面展示：Git 网络代理格式应类似 http://127.0.0.1:7897"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.config ? c.config : "(no file)");
    TempDir home;
    const std::filesystem::path config = home / "gitconfig";
    if (c.config) write_file(config, c.config);
    ScopedEnvironment environment({{"HOME", paths::to_utf8(home.path())},
                                   {"GIT_CONFIG_GLOBAL", paths::to_utf8(config)},
                                   {"GIT_CONFIG_NOSYSTEM", "1"},
                                   {"XDG_CONFIG_HOME", std::nullopt}},
                                  home.path());
    logging::start_capture();
    EXPECT_EQ(read_system_git_proxy(git), c.expected);
    const std::string log = logging::captured();
    if (c.warning.empty()) {
      EXPECT_EQ(log, "");
    } else {
      EXPECT_NE(log.find(" WARNING git_network: " + c.warning + "\n"), std::string::npos) << log;
    }
    EXPECT_EQ(log.find("s3cret"), std::string::npos) << log;
  }
}

TEST(ReadSystemGitProxy, GitMissingOrUnstartableGivesEmptyText) {
  TempDir dir;
  EXPECT_EQ(read_system_git_proxy(std::nullopt), "");
  const std::string unstartable = paths::to_utf8(dir / "nowhere" / "git");
  logging::start_capture();
  EXPECT_EQ(read_system_git_proxy(unstartable), "");
  const std::string log = logging::captured();
  EXPECT_NE(log.find(" WARNING git_network: 读取 Git 系统代理失败："), std::string::npos) << log;
  EXPECT_EQ(log.find(unstartable), std::string::npos) << log;
}

}  // namespace
