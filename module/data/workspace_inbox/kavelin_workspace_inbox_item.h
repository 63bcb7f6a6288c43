#pragma once

#include "workspace_inbox/kavelin_contact_identity.h"
#include "workspace_inbox/kavelin_inbox_page_reading.h"
#include "workspace_inbox/kavelin_workspace_connection.h"
#include "workspace_inbox/kavelin_workspace_contact.h"
#include "workspace_inbox/kavelin_workspace_conversation.h"
#include "workspace_inbox/kavelin_workspace_model_parsers.h"
#include "runtime/time/instant.h"

#include <optional>

namespace kavelin::workspace_inbox {

// One row of the agent's conversation list: the conversation, the customer's contact, the
// business number it runs on and the name hints. A confidential item masks its contact, has no
// hints and always resolves to "Client confidentiel".
struct KavelinWorkspaceInboxItem {
    KavelinWorkspaceConversation conversation;
    std::optional<KavelinWorkspaceContact> contact;
    KavelinSharedConnection connection; // shared by the rows of a page on the same number
    KavelinContactIdentityHints identityHints;

    // `row` holds "conversation", "contact" and "connection" maps.
    static KavelinWorkspaceInboxItem fromMap(json::View row, const std::optional<QString> &workspaceId,
                                             KavelinInboxPageReading *page = nullptr);
    // The same from the parts read in place: the conversation map, the contact map (none: no
    // contact) and the connection map (none: no connection).
    static KavelinWorkspaceInboxItem fromParts(json::View conversationRow, const KavelinMapView *contactRow,
                                               const json::View *connectionRow, const std::optional<QString> &workspaceId);
    // The same with the conversation map's members indexed (a flat row's contact may read them
    // through the same index), sharing with the other rows of `page`, when given.
    static KavelinWorkspaceInboxItem fromParts(const KavelinMemberIndex &conversationRow, const KavelinMapView *contactRow,
                                               const json::View *connectionRow, const std::optional<QString> &workspaceId,
                                               KavelinInboxPageReading *page = nullptr);
    KavelinWorkspaceInboxItem copyWith(const KavelinWorkspaceConversation &otherConversation) const;

    // The one rule every screen uses to show who the customer is.
    KavelinResolvedContactIdentity resolvedIdentity() const;
    // A member's status marks follow the support period at `now` (the screen's time); without
    // it, at the root clock's.
    QString title() const;
    QString title(const Instant &now) const;
    bool isMemberIdentity() const;

    bool operator==(const KavelinWorkspaceInboxItem &) const = default;
};

} // namespace kavelin::workspace_inbox
