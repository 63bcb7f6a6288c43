/*
 * Derives the actor's role from two identity strings, the assistant one first; whitespace alone
 * counts as unset.
 */
#include "services/actor_service.h"

ActorService &ActorService::instance() {
    static ActorService service;
    return service;
}

QString ActorService::role() const {
    if (!_assistantIdentity.trimmed().isEmpty()) return QStringLiteral("assistant");
    if (!_memberIdentity.trimmed().isEmpty()) return QStringLiteral("member");
    return QStringLiteral("visitor");
}
