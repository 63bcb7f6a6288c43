#include "runtime/memory/allocator_settings.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace kavelin::memory {

void applyProgramAllocatorSettings() {
#if defined(__GLIBC__)
    // Either setting stops the allocator from moving both bounds; a free top of the heap past
    // 1 MiB is handed back.
    mallopt(M_MMAP_THRESHOLD, 256 * 1024);
    mallopt(M_TRIM_THRESHOLD, 1024 * 1024);
#endif
}

} // namespace kavelin::memory
