#pragma once

#include "plugin_api/plugin_registry.h"
#include "runtime/composition/composition_slot.h"

#include <memory>

namespace kavelin::services {

// The plug-ins the host registered, as the composition root keeps them (an empty registry of the
// root's own when the host gave none). Code that is not handed a plug-in asks here.
namespace host_plugins {

inline PluginRegistry &registry() { return CompositionSlot<PluginRegistry>::get(); }

template<typename Interface>
std::shared_ptr<Interface> get() {
    return registry().get<Interface>();
}

} // namespace host_plugins

} // namespace kavelin::services
