/*
 * Keeps a map of watched members and their presence, and sends the whole map to listeners whenever
 * it is replaced. Watching a conversation records its member and then goes through the member
 * calls, so both routes end in publish(), which stores the new map before emitting it. A
 * PresenceWatcher registers its member with the service and turns each emitted map into a call of
 * its builder.
 */
#include "app_services/presence_service.h"

#include "runtime/composition/composition_slot.h"

namespace kavelin::services {

PresenceService &PresenceService::instance() { return CompositionSlot<PresenceService>::get(); }

PresenceService::PresenceService(QObject *parent) : QObject(parent) {}

void PresenceService::publish(PresenceStates states) {
    _states = std::move(states);
    emit statesChanged(_states);
}

void PresenceService::watchMember(const QString &memberId) {
    const QString id = memberId.trimmed();
    if (id.isEmpty()) return;
    _watchedMembers.insert(id);
    PresenceStates next = _states;
    // A member already in the map keeps the state held for it; the default, offline, is used only
    // for a new id.
    next.insert(id, _states.value(id, PresenceState{}));
    publish(std::move(next));
}

void PresenceService::unwatchMember(const QString &memberId) {
    const QString id = memberId.trimmed();
    if (id.isEmpty()) return;
    _watchedMembers.remove(id);
    PresenceStates next = _states;
    next.remove(id);
    publish(std::move(next));
}

Task<std::optional<QString>> PresenceService::watchConversation(const QString &conversationId, const QString &memberId) {
    const QString member = memberId.trimmed();
    if (!member.isEmpty()) {
        _conversationMembers.insert(conversationId, member);
        watchMember(member);
    }
    // A blank member id leaves the earlier record in place: after ("c1", "m1"), a call with ("c1",
    // " ") still yields "m1".
    const auto found = _conversationMembers.constFind(conversationId);
    if (found == _conversationMembers.constEnd()) co_return std::nullopt;
    const QString watched = *found;
    co_return watched;
}

void PresenceService::unwatchConversation(const QString &conversationId) {
    const auto found = _conversationMembers.find(conversationId);
    if (found == _conversationMembers.end()) return;
    // Copied before the erase, which invalidates the iterator.
    const QString member = *found;
    _conversationMembers.erase(found);
    unwatchMember(member);
}

PresenceWatcher::PresenceWatcher(const QString &memberId, Builder build, PresenceService &service, QObject *parent)
    : QObject(parent), _memberId(memberId.trimmed()), _build(std::move(build)) {
    if (_memberId.isEmpty()) {
        _build(std::nullopt);
        return;
    }
    // Runs before the connection is made, so the map it publishes does not reach the builder; the
    // first call is the one at the end of the constructor.
    service.watchMember(_memberId);
    connect(&service, &PresenceService::statesChanged, this, [this](const PresenceStates &states) {
        const auto found = states.constFind(_memberId);
        _build(found == states.constEnd() ? std::nullopt : std::optional<PresenceState>(*found));
    });
    const auto found = service.states().constFind(_memberId);
    _build(found == service.states().constEnd() ? std::nullopt : std::optional<PresenceState>(*found));
}

} // namespace kavelin::services
