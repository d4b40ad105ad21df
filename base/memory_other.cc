#include "base/memory.h"

namespace memory {

// No portable way to ask the allocator; its own policy applies.
void release_free_memory() {}

}  // namespace memory
