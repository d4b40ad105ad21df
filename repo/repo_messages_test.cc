#include "repo/repo_messages.h"

#include <gtest/gtest.h>

namespace {

TEST(NetworkFailureMessage, WordsFailuresForTheUser) {
  struct Case {
    NetworkAction action;
    std::string err;
    bool proxy;  // a proxy is in effect
    std::string expected;
  };
  const std::string hook_refusal =
      "remote: error: 提交说明必须包含任务编号        \nremote: \nremote: 请修改后重新推送\n"
      "To /srv/shared.git\n ! [remote rejected] main -> main (pre-receive hook declined)\n"
      "error: failed to push some refs to '/srv/shared.git'";
  const Case cases[] = {
      {NetworkAction::push, " ! [rejected] main -> main (non-fast-forward)\nerror: failed to push some refs", true,
       "推送失败：远端已有新提交，请先 Pull 同步后再 Push"},
      {NetworkAction::push, "hint: Updates were rejected because the remote contains work that you do\n(FETCH FIRST)",
       false, "推送失败：远端已有新提交，请先 Pull 同步后再 Push"},
      // Only a push is told to pull first; a pull gets Git's own text.
      {NetworkAction::pull, "  ! [rejected] main (non-fast-forward)  \n", true,
       "拉取失败：! [rejected] main (non-fast-forward)"},
      // An unreachable remote: the proxy is named only when one is in effect.
      {NetworkAction::pull, "fatal: unable to access 'https://x/': Could not resolve host: x", true,
       "拉取失败：无法连接远端，请检查代理是否已启动或修改 Git 网络代理"},
      {NetworkAction::fetch, "fatal: unable to access 'https://x/': Could not resolve host: x", false,
       "获取失败：无法解析远程主机地址，请检查网络连接"},
      {NetworkAction::fetch,
       "ssh: Could not resolve hostname x: Name or service not known\nfatal: Could not read from remote", false,
       "获取失败：无法解析远程主机地址，请检查网络连接"},
      {NetworkAction::fetch, "fatal: unable to access 'https://x/': Could not resolve proxy: proxy.invalid", false,
       "获取失败：无法连接远端，请检查代理是否已启动或修改 Git 网络代理"},
      {NetworkAction::push, "Failed to connect to 127.0.0.1 port 7897: Connection refused", true,
       "推送失败：无法连接远端，请检查代理是否已启动或修改 Git 网络代理"},
      {NetworkAction::push, "Failed to connect to x port 443: Connection refused", false,
       "推送失败：无法连接远程主机，请检查网络连接"},
      {NetworkAction::pull, "ssh: connect to host x port 22: Connection timed out", true,
       "拉取失败：无法连接远端，请检查代理是否已启动或修改 Git 网络代理"},
      {NetworkAction::push, "remote: Invalid username or password.\nfatal: Authentication failed for 'https://x/'",
       true, "推送失败：远端登录未通过，请检查 GitHub 登录凭据或 SSH 密钥"},
      {NetworkAction::pull, "fatal: could not read Username for 'https://x': terminal prompts disabled", false,
       "拉取失败：远端登录未通过，请检查 GitHub 登录凭据或 SSH 密钥"},
      {NetworkAction::push, "git@x: Permission denied (publickey).", true,
       "推送失败：远端登录未通过，请检查 GitHub 登录凭据或 SSH 密钥"},
      // A server-side hook: the remote's own lines are the reason, blank ones dropped.
      {NetworkAction::push, hook_refusal, false,
       "推送失败：远端拒绝：error: 提交说明必须包含任务编号\n请修改后重新推送"},
      // A refusal without a word from the remote keeps Git's text.
      {NetworkAction::push, " ! [remote rejected] main -> main (pre-receive hook declined)", false,
       "推送失败：! [remote rejected] main -> main (pre-receive hook declined)"},
      // Earlier rules win: a rejected push that also mentions a refused connection.
      {NetworkAction::push, "non-fast-forward; connection refused", true,
       "推送失败：远端已有新提交，请先 Pull 同步后再 Push"},
      {NetworkAction::push, "fatal: something else\n", true, "推送失败：fatal: something else"},
      {NetworkAction::pull, " \n\t", false, "拉取失败：Git 未返回具体原因"},
      {NetworkAction::push, "", true, "推送失败：Git 未返回具体原因"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(network_failure_message(c.action, c.err, c.proxy), c.expected) << c.err << " proxy " << c.proxy;
  }
}

}  // namespace
