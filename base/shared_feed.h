// Work whose result comes line by line (a list sent as it is made), shared by everyone who asks for
// it at about the same time. At most one run is under way and one waits to start, whatever the
// number of callers: the caller who finds no run under way does the work on its own thread; a
// caller who finds one either reads it from its first line (when it may join it) or waits for the
// next run, which starts when the current one ends and is shared by everyone who arrived meanwhile.
// A reader of a run under way gets the lines published so far at once, then each further line as
// it comes, then the outcome: every reader of a run sees the same lines and the same outcome.
#pragma once

#include <chrono>
#include <condition_variable>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

// `Basis` is what a run reads its input from (a settings snapshot), taken when the run starts and
// compared with == when a caller asks to join a run under way.
template <typename Basis, typename Outcome>
class SharedFeed {
 public:
  // Hands one line to every reader of the run. Calls must not overlap.
  using Publish = std::function<void(std::string line)>;
  // One run: publishes its lines and returns the outcome.
  using Work = std::function<Outcome(const Basis& basis, const Publish& publish)>;
  // Receives the run's lines in order, on the caller's thread; false: the reader is gone.
  using Reader = std::function<bool(const std::string& line)>;

  // `current_basis` is asked when a run starts. A run under way may be joined for `join_window`
  // after its start.
  SharedFeed(std::function<Basis()> current_basis, std::chrono::steady_clock::duration join_window)
      : current_basis_(std::move(current_basis)), join_window_(join_window) {}

  // Reads a run that starts after this call: its outcome, or nullptr when `read` gave up first.
  // An exception thrown by that run's work is rethrown to every caller that reads it to the end.
  std::shared_ptr<const Outcome> read_next(const Work& work, const Reader& read = {}) {
    std::unique_lock lock(mutex_);
    return read_waiting(lock, work, read);
  }

  // Like read_next, but reads the run under way from its first line when it started with
  // `basis` at most the join window ago.
  std::shared_ptr<const Outcome> read_recent(const Basis& basis, const Work& work, const Reader& read = {}) {
    std::unique_lock lock(mutex_);
    if (running_ && running_->basis == basis &&
        std::chrono::steady_clock::now() - running_->started_at <= join_window_) {
      return follow(lock, running_, read);
    }
    return read_waiting(lock, work, read);
  }

 private:
  struct Run {
    bool started = false;
    bool ended = false;
    Basis basis{};
    std::chrono::steady_clock::time_point started_at;
    std::vector<std::string> lines;
    std::shared_ptr<const Outcome> outcome;
    std::exception_ptr failure;
  };

  std::shared_ptr<const Outcome> read_waiting(std::unique_lock<std::mutex>& lock, const Work& work,
                                              const Reader& read) {
    if (!waiting_) waiting_ = std::make_shared<Run>();
    const std::shared_ptr<Run> run = waiting_;
    changed_.wait(lock, [&] { return run->started || !running_; });
    if (run->started) return follow(lock, run, read);
    return perform(lock, run, work, read);
  }

  // Starts `run` on this thread, hands each line to the other readers and to `read`.
  std::shared_ptr<const Outcome> perform(std::unique_lock<std::mutex>& lock, const std::shared_ptr<Run>& run,
                                         const Work& work, const Reader& read) {
    run->started = true;
    run->started_at = std::chrono::steady_clock::now();
    run->basis = current_basis_();
    running_ = run;
    waiting_.reset();
    lock.unlock();

    bool reading = static_cast<bool>(read);
    const Publish publish = [&](std::string line) {
      {
        std::lock_guard guard(mutex_);
        run->lines.push_back(line);
      }
      changed_.notify_all();
      // The work goes on for the other readers when this one is gone.
      if (reading) reading = read(line);
    };
    std::shared_ptr<const Outcome> outcome;
    std::exception_ptr failure;
    try {
      outcome = std::make_shared<const Outcome>(work(run->basis, publish));
    } catch (...) {
      failure = std::current_exception();
    }

    lock.lock();
    run->ended = true;
    run->outcome = outcome;
    run->failure = failure;
    running_.reset();
    changed_.notify_all();
    if (failure) std::rethrow_exception(failure);
    if (read && !reading) return nullptr;
    return outcome;
  }

  // Replays the lines `run` has published, then waits for the others and the end.
  // Takes its own reference: the feed lets go of the run when it ends.
  std::shared_ptr<const Outcome> follow(std::unique_lock<std::mutex>& lock, const std::shared_ptr<Run> run,
                                        const Reader& read) {
    size_t next = 0;
    for (;;) {
      if (read && next < run->lines.size()) {
        const std::string line = run->lines[next++];
        lock.unlock();
        const bool reading = read(line);
        lock.lock();
        if (!reading) return nullptr;
        continue;
      }
      if (run->ended) break;
      changed_.wait(lock);
    }
    if (run->failure) std::rethrow_exception(run->failure);
    return run->outcome;
  }

  const std::function<Basis()> current_basis_;
  const std::chrono::steady_clock::duration join_window_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::shared_ptr<Run> running_;  // the run under way
  std::shared_ptr<Run> waiting_;  // the next run, shared by everyone who asked since the current one started
};
