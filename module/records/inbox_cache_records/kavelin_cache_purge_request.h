#pragma once

#include "runtime/clock/clock.h"

namespace kavelin::message {

// What the purge dialog asks for: how old data must be to go, and which local caches to clean.
struct CachePurgeRequest {
    qint64 ageMicros = 30 * 60 * seconds(1);
    bool conversations = true;
    bool messages = true;
    bool metaAndSearch = false;

    bool anySelected() const { return conversations || messages || metaAndSearch; }
    bool operator==(const CachePurgeRequest &) const = default;
};

} // namespace kavelin::message
