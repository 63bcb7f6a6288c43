#pragma once

#include "runtime/composition/composition_slot.h"

#include <QObject>

namespace kavelin::services {

// A hook the data code obtains before its network work. On this platform it never changes
// state, notifies, delays or refuses anything.
class AppSleepNetworkGate final : public QObject {
    Q_OBJECT
public:
    // The composition root's gate.
    static AppSleepNetworkGate &instance() { return CompositionSlot<AppSleepNetworkGate>::get(); }
    AppSleepNetworkGate() = default;

signals:
    void changed();
};

} // namespace kavelin::services
