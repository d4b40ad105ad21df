// Handing memory the program freed back to the system. The allocator keeps freed blocks for
// reuse, so one burst of large request bodies would otherwise stay in the resident size for the
// rest of the run.
#pragma once

#include <cstddef>

namespace memory {

// A request body at least this large is followed by a release: smaller ones are reused quickly
// and not worth the walk over the heap.
inline constexpr size_t LARGE_BODY_BYTES = 1024 * 1024;

// Returns free memory of every allocator arena to the system where the allocator allows it
// (glibc); elsewhere it does nothing.
void release_free_memory();

}  // namespace memory
