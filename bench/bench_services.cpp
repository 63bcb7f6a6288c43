#include "composition_root/kavelin_services.h"
#include "runtime/memory/allocator_settings.h"

using namespace kavelin::app;

namespace {

// The program's heap settings (the module sets them as it starts), before anything is allocated.
[[maybe_unused]] const bool allocatorSettings = (kavelin::memory::applyProgramAllocatorSettings(), true);

// The benchmarks' composition root: the system clock and no plug-ins. Made before any benchmark
// runs and kept until the program ends.
[[maybe_unused]] KavelinServices *const benchServices = new KavelinServices(KavelinServices::Setup{});

} // namespace
