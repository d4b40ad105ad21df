#include "base/shared_feed.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Feed = SharedFeed<int, std::string>;

// A run that publishes "a", holds until released, publishes "b" and ends with "outcome <run>".
struct HeldWork {
  std::atomic<int> runs = 0;
  std::atomic<int> running = 0;
  std::atomic<int> overlap = 0;
  std::atomic<bool> released = false;

  Feed::Work work() {
    return [this](const int&, const Feed::Publish& publish) {
      if (++running > 1) ++overlap;
      const int run = ++runs;
      publish("a" + std::to_string(run));
      while (!released) std::this_thread::yield();
      publish("b" + std::to_string(run));
      --running;
      return "outcome " + std::to_string(run);
    };
  }
};

struct Read {
  std::vector<std::string> lines;
  std::shared_ptr<const std::string> outcome;
};

}  // namespace

// Readers that may join a recent run read it from its first line to its outcome, whenever they
// arrive; readers that may not wait for the next run, which all of them share.
TEST(SharedFeed, JoinersReplayTheRunUnderWayOthersShareTheNextOne) {
  struct Case {
    const char* name;
    int basis;  // the starter's basis is 1
    std::chrono::steady_clock::duration window;
    bool joins;
  };
  const Case cases[] = {
      {"same basis, recent run", 1, 1h, true},
      {"another basis", 2, 1h, false},
      {"run started longer ago than the window", 1, 0ns, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HeldWork held;
    int basis = 1;
    Feed feed([&] { return basis; }, c.window);
    Read first;
    std::thread starter([&] {
      first.outcome = feed.read_next(held.work(), [&](const std::string& line) {
        first.lines.push_back(line);
        return true;
      });
    });
    while (held.runs == 0) std::this_thread::yield();
    basis = c.basis;  // the basis of runs started from now on

    constexpr int READERS = 16;
    std::vector<Read> reads(READERS);
    std::atomic<int> asked = 0, replayed = 0;
    std::vector<std::thread> readers;
    for (int i = 0; i < READERS; ++i) {
      readers.emplace_back([&, i] {
        ++asked;
        reads[i].outcome = feed.read_recent(c.basis, held.work(), [&, i](const std::string& line) {
          reads[i].lines.push_back(line);
          if (line == "a1") ++replayed;
          return true;
        });
      });
    }
    if (c.joins) {
      while (replayed < READERS) std::this_thread::yield();
    } else {
      // Waiting readers show nothing: let the last of them reach the feed before the run goes on.
      while (asked < READERS) std::this_thread::yield();
      std::this_thread::sleep_for(100ms);
    }
    held.released = true;
    starter.join();
    for (auto& reader : readers) reader.join();

    EXPECT_EQ(first.lines, (std::vector<std::string>{"a1", "b1"}));
    EXPECT_EQ(*first.outcome, "outcome 1");
    EXPECT_EQ(held.overlap, 0);
    EXPECT_EQ(held.runs, c.joins ? 1 : 2);
    const std::string run = c.joins ? "1" : "2";
    for (const Read& read : reads) {
      EXPECT_EQ(read.lines, (std::vector<std::string>{"a" + run, "b" + run}));
      ASSERT_TRUE(read.outcome);
      EXPECT_EQ(*read.outcome, "outcome " + run);
    }
  }
}

TEST(SharedFeed, AReaderThatLeavesStopsNothingForTheOthers) {
  HeldWork held;
  Feed feed([] { return 0; }, 1h);
  std::shared_ptr<const std::string> starter_outcome;
  std::thread starter([&] {
    // The reader doing the work leaves after its first line; the run goes on for the others.
    starter_outcome = feed.read_next(held.work(), [](const std::string&) { return false; });
  });
  while (held.runs == 0) std::this_thread::yield();
  Read stays, leaves;
  std::atomic<bool> joined = false;
  std::thread staying([&] {
    stays.outcome = feed.read_recent(0, held.work(), [&](const std::string& line) {
      stays.lines.push_back(line);
      joined = true;
      return true;
    });
  });
  while (!joined) std::this_thread::yield();
  leaves.outcome = feed.read_recent(0, held.work(), [&](const std::string& line) {
    leaves.lines.push_back(line);
    return false;
  });
  held.released = true;
  starter.join();
  staying.join();
  EXPECT_EQ(starter_outcome, nullptr);
  EXPECT_EQ(leaves.outcome, nullptr);
  EXPECT_EQ(leaves.lines, std::vector<std::string>{"a1"});
  EXPECT_EQ(stays.lines, (std::vector<std::string>{"a1", "b1"}));
  ASSERT_TRUE(stays.outcome);
  EXPECT_EQ(*stays.outcome, "outcome 1");
}

TEST(SharedFeed, AFailureReachesItsReadersAfterTheLinesAndTheNextRunStartsAfresh) {
  Feed feed([] { return 0; }, 1h);
  std::vector<std::string> lines;
  const auto collect = [&](const std::string& line) {
    lines.push_back(line);
    return true;
  };
  EXPECT_THROW(feed.read_next(
                   [](const int&, const Feed::Publish& publish) -> std::string {
                     publish("partial");
                     throw std::runtime_error("disk");
                   },
                   collect),
               std::runtime_error);
  EXPECT_EQ(lines, std::vector<std::string>{"partial"});
  EXPECT_EQ(*feed.read_next([](const int&, const Feed::Publish&) { return std::string("fine"); }), "fine");
}
