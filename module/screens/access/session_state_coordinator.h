#pragma once

#include "runtime/composition/composition_slot.h"

namespace kavelin::access {

// A coordinator of session state that holds nothing and does nothing; obtaining its instance
// has no effect.
class SessionStateCoordinator final {
public:
    // The composition root's coordinator.
    static SessionStateCoordinator &instance() { return CompositionSlot<SessionStateCoordinator>::get(); }
    SessionStateCoordinator() = default;
};

} // namespace kavelin::access
