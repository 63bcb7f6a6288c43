#pragma once

#ifndef Q_MOC_RUN
#include "runtime/async/task.h"
#endif
#include "inbox_kit/conversation_label_chips.h"
#include "display_names/kavelin_display_name_presentation.h"
#include "inbox_rules/team_inbox_assignment_tint_mode.h"
#include "runtime/time/instant.h"

#include <QColor>
#include <QList>
#include <QPoint>
#include <QString>
#include <QTimeZone>
#include <functional>
#include <optional>

namespace kavelin::theme {
struct KavelinTheme;
}

namespace kavelin::message {

using namespace kavelin::theme;

// The inputs of one conversation row of the inbox list, as the list screen and its row wrapper
// fill them (privacy masking already applied to the texts). Immutable; an empty text is absent.
struct ConversationTile {
    QString conversationId;
    QString channel;
    QString title;
    QString memberTitle;
    QString contactTitle;
    QString phone;
    QString pageName;
    QString secondPhone;
    QString countryIso;
    QString avatarUrl;
    QString profileKind;
    bool isMemberIdentity = false;
    QString assignedDisplayName;
    QString previewText;
    QString lastMessageType;
    QString deliveryStatus;
    std::optional<qint64> voiceDurationMs;
    std::optional<Instant> lastMessageTime;
    bool lastFromCustomer = false;
    qint64 unreadCount = 0;
    QString agentLabel;
    QString agentColorHex;
    QString senderBadgeCode;
    QString senderLabel;
    TeamInboxAssignmentTintMode tintMode = TeamInboxAssignmentTintMode::solo;
    bool assignedToMe = false;
    bool unassigned = true;
    QList<LabelChipData> labels;
    QString status = QStringLiteral("open");
    bool blocked = false;
    bool blacklisted = false;
    bool selected = false;
    double scale = 1.0; // 1.0 from a 600 px wide window on, else 0.8
    bool canMarkUnread = false;

    // Field by field (labels by every field, not only their ids).
    bool operator==(const ConversationTile &other) const;
};

// The row's actions; a missing callback means the action is not offered. Each task ends when
// its action has finished.
struct ConversationTileCallbacks {
    using Action = std::function<Task<void>()>;
    Action tap, take, finish, markRead, markUnread, assign, unassign;
    std::function<Task<void>(QPoint anchor)> setLabels;
    Action queueDelay, archive, unarchive, deleteConversation, onPurgeConversationCache;
    Action blockNumber, unblockNumber, blacklistNumber, unblacklistNumber;
};

// Whether a text counts as empty for the assignment rules ("null" in any case does).
bool isBlankAssignmentText(const QString &text);

// The displayed name of the row and its tooltip (see the identity rules of the support inbox).
namespace ConversationTileIdentityBuilder {
KavelinPresentedName presentedName(const ConversationTile &tile);
// The phone row's text ("CM +237…"), its flag's country (empty: no flag); both empty on
// Messenger or without a phone. `pageRow` is the Messenger page row text instead.
struct PhoneRow {
    QString text;
    QString flagIso;
    bool messengerPage = false;
    bool operator==(const PhoneRow &) const = default;
};
std::optional<PhoneRow> phoneRow(const ConversationTile &tile);
// The photo the avatar may show: only for members, member identities and Messenger.
QString avatarPhotoUrl(const ConversationTile &tile, bool presentedIsMember);
// The chips of the labels row: the status chip first, then the labels without repeated ids.
struct Chip {
    QString text;
    QColor color;
    QString tooltip;
    bool operator==(const Chip &) const = default;
};
QList<Chip> labelChips(const ConversationTile &tile);
} // namespace ConversationTileIdentityBuilder

namespace ConversationTileBadgeBuilder {
struct Badge {
    QString text;
    QColor color;
    QString tooltip;
    bool operator==(const Badge &) const = default;
};
// "WA", "MSG", "WEB" or none; none for WhatsApp when a sender badge shows.
std::optional<Badge> channelBadge(const QString &channel, bool senderBadgeShown);
std::optional<Badge> senderBadge(const ConversationTile &tile);
// The pill's name, none when the row is unassigned or has no name.
std::optional<QString> assigneeName(const ConversationTile &tile);
QString assigneeTooltip(const QString &name, const QString &assignedDisplayName);
// 12 % toward black in a light theme, 24 % toward white in a dark one.
QColor themeAwareAssignmentColor(const QColor &color, bool darkTheme);
// The pill's colour (and the row's tint), none without a pill.
std::optional<QColor> assigneeColor(const ConversationTile &tile, const KavelinTheme &theme);
} // namespace ConversationTileBadgeBuilder

// "14:05", "Hier 14:05", "Avant-hier 14:05", "Mercredi 14:05", "3 mars 14:05", "3 mars 2024 14:05".
// Days are counted between calendar dates in `zone`.
QString formatDate(const std::optional<Instant> &time, const Instant &now, const QTimeZone &zone);
QString capitalizeFirst(const QString &text);

} // namespace kavelin::message
