/*
 * Trims the glibc heap with zero padding, keeping minimal slack.
 */
#include <malloc.h>

#include "base/memory.h"

namespace memory {

void release_free_memory() { ::malloc_trim(0); }

}  // namespace memory
