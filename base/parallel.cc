/*
 * Threads draw indices from one shared atomic counter, so a slow call doesn't hold up the others.
 * Exceptions are caught per call, and the first is kept under a mutex until the joins.
 */
#include "base/parallel.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

unsigned default_worker_count() {
  const unsigned cores = std::thread::hardware_concurrency();
  return std::clamp(cores == 0 ? 2u : cores, 2u, 8u);
}

void parallel_for(size_t count, unsigned workers, const std::function<void(size_t)>& fn) {
  // A count of 3 with 8 workers gives 3 threads.
  const size_t threads = std::min<size_t>(std::max(1u, workers), count);
  if (threads <= 1) {
    for (size_t i = 0; i < count; ++i) fn(i);
    return;
  }
  std::atomic<size_t> next{0};
  std::exception_ptr failure;
  std::mutex failure_mutex;
  auto work = [&] {
    for (size_t i = next++; i < count; i = next++) {
      try {
        fn(i);
      } catch (...) {
        std::lock_guard lock(failure_mutex);
        if (!failure) failure = std::current_exception();
      }
    }
  };
  std::vector<std::thread> pool;
  pool.reserve(threads - 1);
  for (size_t t = 1; t < threads; ++t) pool.emplace_back(work);
  work();
  for (auto& thread : pool) thread.join();
  // Needs no lock: the joins have ended every other writer.
  if (failure) std::rethrow_exception(failure);
}
