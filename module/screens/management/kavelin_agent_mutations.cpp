/*
 * Shows an agent's change at once and settles it when the server answers. run() puts the expected
 * copy in _overrides, awaits the mutation, then keeps the saved copy or undoes the override;
 * shown() lays these copies over the agents it is given. _pending holds the keys being changed and
 * allows one mutation per agent at a time. A workspace or generation that changed during the wait
 * suppresses messages and reloads.
 */
#include "management/kavelin_agent_mutations.h"

#include "management/kavelin_agent_rules.h"
#include "workspace_actions/kavelin_workspace_actions_service.h"

#include <QPointer>

namespace kavelin::management {

using namespace kavelin::workspace_actions;

KavelinAgentMutations::KavelinAgentMutations(Host host, QObject *parent) : QObject(parent), _host(std::move(host)) {}

bool KavelinAgentMutations::hasPending(const QString &workspaceId) const {
    // The colon ends the workspace id, so "w1" does not match a key of "w10". This relies on
    // kavelinAgentKey() building keys with the same beginning.
    const QString prefix = workspaceId + QLatin1Char(':');
    for (const QString &key : _pending)
        if (key.startsWith(prefix)) return true;
    return false;
}

void KavelinAgentMutations::dropOverrides(const QString &workspaceId) {
    const QString prefix = workspaceId + QLatin1Char(':');
    // Leaves _pending alone: a mutation still running may write its override again when it ends.
    _overrides.removeIf([&prefix](const auto &entry) { return entry.key().startsWith(prefix); });
}

void KavelinAgentMutations::removeOverride(const QString &key) { _overrides.remove(key); }

KavelinSupportAgent KavelinAgentMutations::shown(const QString &workspaceId, const KavelinSupportAgent &agent) const {
    // Without an override the agent comes back as it was passed in.
    return _overrides.value(kavelinAgentKey(workspaceId, agent), agent);
}

Task<void> KavelinAgentMutations::run(Mutation mutation, KavelinSupportAgent agent, QString successText,
                                      KavelinSupportAgent optimistic, QString workspaceId) {
    QPointer<KavelinAgentMutations> self(this);
    // Taken before the wait and compared after it, to notice that the host has moved on even when
    // the workspace is the same.
    const quint64 generation = _host.generation();
    const QString key = kavelinAgentKey(workspaceId, agent);
    // A second change to the same agent is dropped without a message while the first is running.
    if (_pending.contains(key)) co_return;
    // Read before the optimistic copy overwrites it, as a failure may need it back.
    const std::optional<KavelinSupportAgent> before =
        _overrides.contains(key) ? std::optional<KavelinSupportAgent>(_overrides.value(key)) : std::nullopt;
    _pending.insert(key);
    _overrides.insert(key, optimistic);
    _host.changed();
    std::optional<KavelinSupportAgent> saved;
    std::exception_ptr failure;
    try {
        Task<std::optional<KavelinSupportAgent>> sending = mutation();
        saved = co_await std::move(sending);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self) co_return;
    const bool current = self->_host.workspaceId() == workspaceId && self->_host.generation() == generation;
    if (!failure) {
        if (current) {
            // When the server returns no copy, the optimistic one stays in place.
            if (saved) self->_overrides.insert(key, *saved);
            self->_host.snack(successText);
        }
    } else {
        // A profile's copy is the server's to give back; a legacy member's earlier override stays.
        if (!before || !agent.profileId.isEmpty()) self->_overrides.remove(key);
        else self->_overrides.insert(key, *before);
        // While the host is still on this workspace and generation, a restored override goes too,
        // since the reload is to show the agent without one.
        if (current) {
            self->_overrides.remove(key);
            self->_host.reload();
            self->_host.snack(kavelinAgentProfileError(failure));
        }
    }
    // Removed before changed() so that a host asking hasPending() from there gets the new state.
    self->_pending.remove(key);
    self->_host.changed();
}

Task<void> KavelinAgentMutations::saveAgent(std::shared_ptr<KavelinWorkspaceActionsService> service, KavelinSupportAgent agent,
                                            KavelinSupportAgent updated, QString successText) {
    const QString workspaceId = _host.workspaceId();
    Mutation mutation = [service, agent, updated, workspaceId]() {
        // The ids and revisions come from the agent as it was before the edit, the new values from
        // the updated copy. An empty badge colour or text is replaced here, the text by the
        // display name.
        return service->agentUpdateProfile(agent.agentId, updated.badgeColor.isEmpty() ? QStringLiteral("#2E91F2") : updated.badgeColor,
                                           updated.badgeText.isEmpty() ? updated.displayName : updated.badgeText, agent,
                                           agent.profileRevision, updated.isActive, updated.isOnShift, agent.profileId,
                                           agent.publicNameRevision, updated.tovardineAccessEnabled, workspaceId);
    };
    co_await run(std::move(mutation), agent, successText, updated, workspaceId);
}

KavelinSupportAgent KavelinAgentMutations::activeCopy(const KavelinSupportAgent &agent, bool value) {
    KavelinSupportAgent::Changes changes;
    changes.isActive = agent.isOwner ? true : value;
    const bool legacy = agent.profileId.isEmpty();
    // A legacy agent, one without a profile id, loses access when deactivated. Activating it again
    // does not restore it: the flag is by then false and is carried over as it stands.
    changes.tovardineAccessEnabled = legacy ? (value ? agent.tovardineAccessEnabled : false) : agent.tovardineAccessEnabled;
    return agent.copyWith(value ? agent.isOnShift : false, changes);
}

KavelinSupportAgent KavelinAgentMutations::archivedCopy(const KavelinSupportAgent &agent, bool archiving, const QString &now) {
    KavelinSupportAgent::Changes changes;
    // Set for restoring as well as archiving, so a restored agent comes back inactive and off
    // shift.
    changes.isActive = false;
    changes.tovardineAccessEnabled = agent.profileId.isEmpty() ? false : agent.tovardineAccessEnabled;
    // Restoring uses a flag of its own and ignores the time passed in.
    if (archiving) changes.archivedAt = now;
    else changes.clearArchivedAt = true;
    return agent.copyWith(false, changes);
}

} // namespace kavelin::management
