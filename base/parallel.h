// Spreading independent work over a few threads.
#pragma once

#include <cstddef>
#include <functional>

// The number of worker threads for work spread over repositories: about the cores, 2 to 8.
unsigned default_worker_count();

// Runs fn(0..count-1) on up to `workers` threads (the caller's among them) and waits for all of
// them. The first exception thrown by fn is rethrown once every call has ended.
void parallel_for(size_t count, unsigned workers, const std::function<void(size_t)>& fn);
