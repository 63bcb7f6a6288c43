#pragma once

#include "runtime/async/in_flight_map.h"
#include "runtime/async/task.h"

#include <QString>
#include <functional>

namespace kavelin::message {

// Concurrent requests for one key share one operation: the key is trimmed, an empty one is
// "_"; the entry goes when its operation ends, with a value or a failure every joined caller
// receives.
template<typename T>
class RequestDeduplicator final {
public:
    static QString keyOf(const QString &key) {
        const QString trimmed = key.trimmed();
        return trimmed.isEmpty() ? QStringLiteral("_") : trimmed;
    }

    Task<T> run(const QString &key, std::function<Task<T>()> start) { return _running.join(keyOf(key), std::move(start)); }
    bool isRunning(const QString &key) const { return _running.isRunning(keyOf(key)); }
    int size() const { return _running.size(); }

private:
    InFlightMap<QString, T> _running;
};

} // namespace kavelin::message
