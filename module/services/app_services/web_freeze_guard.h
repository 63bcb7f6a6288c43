#pragma once

#include "runtime/composition/composition_slot.h"

namespace kavelin::services {

// A hook the data code obtains before its work; it has no state on this platform.
class WebFreezeGuard final {
public:
    // The composition root's guard.
    static WebFreezeGuard &instance() { return CompositionSlot<WebFreezeGuard>::get(); }
    WebFreezeGuard() = default;
};

} // namespace kavelin::services
