#include "app/kavelin_services.h"

using namespace kavelin::app;

namespace {

// The benchmarks' composition root: the system clock and no plug-ins. Made before any benchmark
// runs and kept until the program ends.
[[maybe_unused]] KavelinServices *const benchServices = new KavelinServices(KavelinServices::Setup{});

} // namespace
