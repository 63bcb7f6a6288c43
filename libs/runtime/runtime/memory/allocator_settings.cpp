#include "runtime/memory/allocator_settings.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace kavelin::memory {

void applyProgramAllocatorSettings() {
#if defined(__GLIBC__)
    // A fixed bound also fixes the trim bound (twice the default's start): both stop moving.
    mallopt(M_MMAP_THRESHOLD, 256 * 1024);
    mallopt(M_TRIM_THRESHOLD, 1024 * 1024);
#endif
}

} // namespace kavelin::memory
