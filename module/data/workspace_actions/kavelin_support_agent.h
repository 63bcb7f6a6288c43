#pragma once

#include "runtime/json/json_document.h"

#include <QString>
#include <optional>

namespace kavelin::workspace_actions {

// What `copyWith` replaces; an absent value keeps the field.
struct KavelinSupportAgentChanges {
    std::optional<QString> displayName;
    std::optional<QString> publicNameRevision;
    std::optional<QString> badgeText;
    std::optional<QString> badgeColor;
    std::optional<bool> isActive;
    std::optional<bool> tovardineAccessEnabled;
    std::optional<QString> archivedAt;
    bool clearArchivedAt = false; // wins over `archivedAt`
};

// A support agent of the workspace, as the agents list, the take-over and the profile calls
// answer it. An agent is known either as a legacy member (its agent id) or as a profile of the
// identity service (its profile id, equal to its agent id, with a user id and no member id).
// Texts that may be absent are empty then. An immutable value.
struct KavelinSupportAgent {
    QString agentId;
    QString displayName = QStringLiteral("Agent support");
    QString memberId;
    QString profileId;
    QString userUid;
    QString profileRevision;
    QString publicNameRevision;
    QString profileStatus;
    QString memberIdMasked;
    QString emailMasked;
    QString billRef;
    QString avatarUrl;
    QString badgeText;
    QString badgeColor;
    QString roleCode = QStringLiteral("member");
    bool isOwner = false;
    bool isActive = false;
    bool membershipActive = true;
    bool zephyrelActive = true;
    bool isOnShift = false;
    bool tovardineAccessEnabled = false; // the owner flag when the row leaves it out
    QString archivedAt;
    qint64 assignedOpenCount = 0;
    qint64 assignedPendingCount = 0;
    qint64 assignedCustomerLastCount = 0;

    // Throws KavelinWorkspaceFormatError("KAVELIN_AGENT_IDENTITY_INVALID") for a row whose
    // identity does not hold together; the list that met it fails whole.
    static KavelinSupportAgent fromMap(json::View row);

    // "profile:" and the profile id for a profile, else the agent id.
    QString identityKey() const;
    // Active, with an active membership and screen-time account, not archived: the one test of
    // an agent that may be proposed, given a conversation or counted as active.
    bool isSelectable() const { return zephyrelActive && membershipActive && isActive && archivedAt.isEmpty(); }

    // The on-shift state is always given.
    using Changes = KavelinSupportAgentChanges;
    KavelinSupportAgent copyWith(bool onShift, const Changes &changes = {}) const;

    bool operator==(const KavelinSupportAgent &) const = default;
};

// The values chosen in the agent profile dialog.
struct KavelinAgentProfileDraft {
    QString badgeText;
    QString badgeColor;
    bool isActive = false;
    bool isOnShift = false;
    bool tovardineAccessEnabled = false;
    bool operator==(const KavelinAgentProfileDraft &) const = default;
};

// An agent as it was loaded for the editor and the draft made of it.
struct KavelinAgentProfileEdit {
    KavelinSupportAgent agent;
    KavelinAgentProfileDraft draft;
    // The agent with the draft applied; an agent with a profile keeps its own screen-time
    // access (it is managed elsewhere).
    KavelinSupportAgent updated() const;
};

} // namespace kavelin::workspace_actions
