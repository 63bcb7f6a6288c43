/*
 * Turns a JSON row into an agent value and makes changed copies of it. Reading starts with an
 * identity check on the raw row, so no agent is built from one that contradicts itself; the fields
 * follow, each with a fallback for a missing value. Later changes go through one copy routine,
 * which the profile editor's result uses too, so the loaded agent stays as it was.
 */
#include "workspace_actions/kavelin_support_agent.h"

#include "workspace_actions/kavelin_action_values.h"
#include "workspace_actions/kavelin_workspace_action_transport.h"

namespace kavelin::workspace_actions {

namespace support_agent {

const char *const kIdentityInvalid = "KAVELIN_AGENT_IDENTITY_INVALID";

// A missing kind is accepted and held to the legacy rules. For example, "uid_profile" with
// profile_id p1, agent_id p1, a user_uid and no member_id passes; the same row with agent_id a7
// throws, and so does a kind not named here.
void checkIdentity(json::View row) {
    using namespace values;
    const QString kind = nullableText(json::member(row, "identity_kind"));
    const QString profile = nullableText(json::member(row, "profile_id"));
    const QString user = nullableText(json::member(row, "user_uid"));
    const bool uidProfile = kind == QLatin1String("uid_profile");
    bool valid = kind.isEmpty() || uidProfile || kind == QLatin1String("legacy_member");
    if (valid && uidProfile)
        valid = !profile.isEmpty() && !user.isEmpty() && textForm(json::member(row, "agent_id")) == profile &&
                nullableText(json::member(row, "member_id")).isEmpty();
    // A profile id is accepted under uid_profile alone. Under a missing or legacy kind it is
    // refused, because identityKey() goes by the profile id and not by the kind.
    if (valid && !profile.isEmpty() && !uidProfile) valid = false;
    if (!valid) throw KavelinWorkspaceFormatError(QString::fromLatin1(kIdentityInvalid));
}

} // namespace support_agent

KavelinSupportAgent KavelinSupportAgent::fromMap(json::View row) {
    using namespace values;
    support_agent::checkIdentity(row);
    const auto textOf = [&row](const char *key, const QString &fallback = {}) {
        return text(json::member(row, key), fallback);
    };
    const auto flagOf = [&row](const char *key, bool fallback) { return flag(json::member(row, key), fallback); };
    KavelinSupportAgent agent;
    agent.agentId = textOf("agent_id");
    // The struct's own default serves as the fallback, so its text is written in one place.
    agent.displayName = textOf("display_name", agent.displayName);
    agent.memberId = textOf("member_id");
    agent.profileId = textOf("profile_id");
    agent.userUid = textOf("user_uid");
    agent.profileRevision = textOf("profile_revision");
    agent.publicNameRevision = textOf("public_name_revision");
    agent.profileStatus = textOf("profile_status");
    agent.memberIdMasked = textOf("member_id_masked");
    agent.emailMasked = textOf("email_masked");
    agent.billRef = textOf("bill_ref");
    agent.avatarUrl = textOf("avatar_url");
    agent.badgeText = textOf("badge_text");
    agent.badgeColor = textOf("badge_color");
    agent.roleCode = textOf("role_code", agent.roleCode);
    agent.isOwner = flagOf("is_owner", false);
    agent.isActive = flagOf("is_active", false);
    // Left out, this flag and the next count as true while is_active counts as false, so a row has
    // to state is_active for its agent to be selectable.
    agent.membershipActive = flagOf("membership_active", true);
    agent.zephyrelActive = flagOf("zephyrel_active", true);
    agent.isOnShift = flagOf("is_on_shift", false);
    // Must come after isOwner is set. An owner's row without this key gives true; an explicit
    // false stands even for an owner.
    agent.tovardineAccessEnabled = flagOf("tovardine_access_enabled", agent.isOwner);
    agent.archivedAt = textOf("archived_at");
    agent.assignedOpenCount = integer(json::member(row, "assigned_open_count"));
    agent.assignedPendingCount = integer(json::member(row, "assigned_pending_count"));
    agent.assignedCustomerLastCount = integer(json::member(row, "assigned_customer_last_count"));
    return agent;
}

// The prefix keeps profile p1 ("profile:p1") apart from a legacy agent whose id is also p1.
QString KavelinSupportAgent::identityKey() const {
    return profileId.isEmpty() ? agentId : QStringLiteral("profile:") + profileId;
}

KavelinSupportAgent KavelinSupportAgent::copyWith(bool onShift, const Changes &changes) const {
    KavelinSupportAgent copy = *this;
    copy.isOnShift = onShift;
    // A present but empty text is a value: it blanks the field, where an absent one keeps it.
    if (changes.displayName) copy.displayName = *changes.displayName;
    if (changes.publicNameRevision) copy.publicNameRevision = *changes.publicNameRevision;
    if (changes.badgeText) copy.badgeText = *changes.badgeText;
    if (changes.badgeColor) copy.badgeColor = *changes.badgeColor;
    if (changes.isActive) copy.isActive = *changes.isActive;
    if (changes.tovardineAccessEnabled) copy.tovardineAccessEnabled = *changes.tovardineAccessEnabled;
    if (changes.archivedAt) copy.archivedAt = *changes.archivedAt;
    if (changes.clearArchivedAt) copy.archivedAt.clear();
    return copy;
}

KavelinSupportAgent KavelinAgentProfileEdit::updated() const {
    KavelinSupportAgent::Changes changes;
    // Set even when the draft's text is empty, so clearing a badge in the editor reaches the copy.
    // The name and the revisions are not part of the draft and stay as loaded.
    changes.badgeText = draft.badgeText;
    changes.badgeColor = draft.badgeColor;
    changes.isActive = draft.isActive;
    if (agent.profileId.isEmpty()) changes.tovardineAccessEnabled = draft.tovardineAccessEnabled;
    return agent.copyWith(draft.isOnShift, changes);
}

} // namespace kavelin::workspace_actions
