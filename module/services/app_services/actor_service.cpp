/*
 * Hands out the composition root's actor and works out its role afresh on each call, so a newly
 * set identity counts at once.
 */
#include "app_services/actor_service.h"

#include "runtime/composition/composition_slot.h"

namespace kavelin::services {

ActorService &ActorService::instance() { return CompositionSlot<ActorService>::get(); }

QString ActorService::role() const {
    if (!_assistantIdentity.trimmed().isEmpty()) return QStringLiteral("assistant");
    if (!_memberIdentity.trimmed().isEmpty()) return QStringLiteral("member");
    return QStringLiteral("visitor");
}

} // namespace kavelin::services
