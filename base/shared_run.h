// One piece of work that many threads ask for at once, done once for all of them. Runs never
// overlap; a caller that arrives while a run is under way waits for the next run, which starts
// when that one ends, and shares its result with everyone else who arrived meanwhile. So every
// caller gets a result of work begun after it asked, and the work done is bounded by one running
// and one waiting run, whatever the number of callers.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>

template <typename T>
class SharedRun {
 public:
  // The result of `work` run by this caller or by another one whose run began after this call.
  // An exception thrown by that run is rethrown to every caller that shares it.
  std::shared_ptr<const T> get(const std::function<T()>& work) {
    std::unique_lock lock(mutex_);
    const uint64_t needed = started_ + 1;
    while (finished_ < needed) {
      if (running_) {
        changed_.wait(lock);
        continue;
      }
      running_ = true;
      const uint64_t run = ++started_;
      lock.unlock();
      std::shared_ptr<const T> result;
      std::exception_ptr failure;
      try {
        result = std::make_shared<const T>(work());
      } catch (...) {
        failure = std::current_exception();
      }
      lock.lock();
      running_ = false;
      finished_ = run;
      result_ = std::move(result);
      failure_ = failure;
      changed_.notify_all();
    }
    if (failure_) std::rethrow_exception(failure_);
    return result_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool running_ = false;
  uint64_t started_ = 0;   // runs begun
  uint64_t finished_ = 0;  // the last run that ended; its outcome is below
  std::shared_ptr<const T> result_;
  std::exception_ptr failure_;
};
