#pragma once

#include "runtime/async/task.h"

#include <QString>

#include <utility>

namespace kavelin::services {

// Diagnostics hooks of the chat view model; on this platform they only pass the work through.
namespace AppDiag {

template<typename Action>
auto traceAsync(const QString &label, Action action) -> decltype(action()) {
    Q_UNUSED(label);
    return action();
}

inline void dumpActorSnapshot() {}

} // namespace AppDiag

} // namespace kavelin::services
