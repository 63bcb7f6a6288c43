#pragma once

namespace kavelin::memory {

// The process's heap settings, set once at start-up before any large allocation. Blocks of
// 256 KiB and more are mapped on their own and handed back when freed: the allocator's default
// raises that bound each time such a block is freed, after which large lists and documents
// land inside the heap, where a freed one stays resident and a growing one is copied instead of
// remapped. Does nothing where the allocator has no such settings.
void applyProgramAllocatorSettings();

} // namespace kavelin::memory
