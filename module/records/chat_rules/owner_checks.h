#pragma once

#include "chat_models/message_action_callbacks.h"

#include <QMargins>
#include <QString>
#include <QUrl>
#include <functional>
#include <optional>

namespace kavelin::message {

struct SharedContactPhone;

// Owner rights as the server's access context states them for the selected workspace: its
// owner flag or an "owner" role, from an answer of the server (a context made locally after a
// failure grants nothing). A client-side identity match never grants them; the server enforces
// owner-only operations in any case.
struct ServerOwnerAccess {
    bool fromServer = false;
    bool isOwner = false;
    QString workspaceRole;
};
bool hasServerOwnerRights(const ServerOwnerAccess &access);

// Whether owner-only composer tools show: the owner check's answer, false when the check fails
// with an error (so the tools stay hidden).
bool hasKavelinAccess(const std::function<bool()> &isOwner);

// The owner identity settings of this build (empty unless the build sets them).
QString configuredOwnerMemberId();

// The chat header's owner badge: either id, trimmed, equals the configured owner member id
// exactly. An absent id never matches; nothing matches when no owner id is configured. Cosmetic.
bool shouldShowOwnerBadge(const std::optional<QString> &firstId, const std::optional<QString> &secondId,
                          const QString &ownerMemberId = configuredOwnerMemberId());

// The selection checkbox beside a bubble: nothing (no room at all) without callbacks or outside
// selection mode; else its checked state and its insets (8 at the top, 6 on the right). Its
// change calls `onToggleSelection`, which flips the selection whatever the box reports.
struct MessageSelectionCheckbox {
    bool checked = false;
    QMargins insets{0, 8, 6, 0};
};
std::optional<MessageSelectionCheckbox> messageSelectionCheckbox(const MessageActionCallbacks *callbacks);

// The click-to-chat link of a shared contact's phone: nothing without an E.164 number.
std::optional<QUrl> sharedContactWhatsappUri(const SharedContactPhone &phone);

} // namespace kavelin::message
