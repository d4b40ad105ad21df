#include "base/shared_run.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

// Callers that arrive while a run is under way share the next one: never two runs at once, and
// no caller receives a run that began before it asked.
TEST(SharedRun, CallersDuringARunShareTheNextOneAndNeverAnOlderOne) {
  SharedRun<int> shared;
  std::atomic<int> runs = 0, running = 0, overlap = 0;
  std::atomic<bool> release_first = false;
  const auto work = [&] {
    if (++running > 1) ++overlap;
    const int number = ++runs;
    if (number == 1) {
      while (!release_first) std::this_thread::yield();
    }
    --running;
    return number;
  };
  int first = 0;
  std::thread starter([&] { first = *shared.get(work); });
  while (runs == 0) std::this_thread::yield();

  constexpr int CALLERS = 64;
  std::vector<int> seen(CALLERS);
  std::vector<std::thread> callers;
  std::atomic<int> asked = 0;
  for (int i = 0; i < CALLERS; ++i) {
    callers.emplace_back([&, i] {
      ++asked;
      seen[i] = *shared.get(work);
    });
  }
  while (asked < CALLERS) std::this_thread::yield();
  // Let the last of them reach their wait inside get() before the first run ends.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  release_first = true;
  starter.join();
  for (auto& caller : callers) caller.join();

  EXPECT_EQ(first, 1);
  EXPECT_EQ(overlap, 0);
  // Every caller asked during run 1, so each got a later run; very few runs served all of them.
  for (int value : seen) EXPECT_GE(value, 2);
  EXPECT_LE(runs, 3);
}

TEST(SharedRun, AFailureReachesEveryoneWhoSharedTheRunAndTheNextRunStartsAfresh) {
  SharedRun<int> shared;
  EXPECT_THROW(shared.get([]() -> int { throw std::runtime_error("disk"); }), std::runtime_error);
  EXPECT_EQ(*shared.get([] { return 7; }), 7);
}
