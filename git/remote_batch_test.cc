/*
 * Checks how hosts are read from addresses and what the batch runner promises: each task runs
 * once, the limits hold, and cancelling stops new starts. The counts are taken inside the work
 * callback, where sleeps make calls overlap. Only upper bounds are asserted, so a slow machine
 * that overlaps less still passes.
 */
#include "git/remote_batch.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <thread>

TEST(RemoteBatch, HostsOfAddresses) {
  const std::pair<std::string, std::string> cases[] = {
      {"https://GitHub.com/team/app.git", "github.com"},
      {"ssh://git@gitlab.example:2222/team/app.git", "gitlab.example"},
      {"git@github.com:team/app.git", "github.com"},
      {"github.com:team/app.git", "github.com"},
      {"/srv/git/app.git", ""},
      {"../origin.git", ""},
      {"file:///srv/git/app.git", ""},
  };
  for (const auto& [address, host] : cases) EXPECT_EQ(remote_host(address), host) << address;
}

// A slow remote: each call takes a while, so the bounds are what limits how many run at once.
TEST(RemoteBatch, AtMostFourAtOnceAndTwoPerHost) {
  // Thirteen tasks. The four "" ones count towards the overall limit but are left out of the
  // per-host counts.
  const std::vector<std::string> hosts = {"a", "a", "a", "a", "a", "b", "b", "b", "c", "", "", "", ""};
  std::mutex mutex;
  std::map<std::string, int> running_per_host;
  int running = 0, most = 0;
  std::map<std::string, int> most_per_host;
  std::vector<int> done(hosts.size(), 0);
  run_remote_batch(
      hosts,
      [&](size_t i) {
        {
          // Released before the sleep; held through it, the calls would run one by one and never
          // test the limits.
          std::lock_guard lock(mutex);
          most = std::max(most, ++running);
          if (!hosts[i].empty()) {
            most_per_host[hosts[i]] = std::max(most_per_host[hosts[i]], ++running_per_host[hosts[i]]);
          }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        std::lock_guard lock(mutex);
        --running;
        if (!hosts[i].empty()) --running_per_host[hosts[i]];
        ++done[i];
      },
      [] { return false; });
  // Catches a skipped task (0) as well as a repeated one (2).
  for (int count : done) EXPECT_EQ(count, 1);
  EXPECT_LE(most, 4);
  for (const auto& [host, count] : most_per_host) EXPECT_LE(count, 2) << host;
}

TEST(RemoteBatch, NothingStartsAfterCancelling) {
  std::atomic<bool> cancelled = false;
  std::atomic<int> started = 0;
  run_remote_batch(std::vector<std::string>(20, "same"), [&](size_t) {
    ++started;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // Set before the call returns and frees its place, so a third task can't start in between.
    cancelled = true;
  }, [&] { return cancelled.load(); });
  EXPECT_LE(started, 2);  // the two that the host allowed at once, at most
}
