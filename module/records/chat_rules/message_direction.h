#pragma once

#include "runtime/json/json.h"
#include "runtime/json/json_document.h"
#include "runtime/time/instant.h"

#include <QList>
#include <QString>
#include <optional>

namespace kavelin::message {

class Message;

// Which side a bubble is drawn on, and the WhatsApp customer-service window: a business may
// send free-form messages only within 24 hours after the customer's latest message.

// The row's "metadata" with "direction", "sender_kind" and "sender_member_id" cleaned: the row's
// own value wins when the row has the key (even null); unusable values remove the key.
Json chatCanonicalMessageMetadata(json::View row);
// Only the cleaned canonical keys of a metadata map, in their fixed order (for cache records).
Json chatCanonicalMessageCacheMetadata(const Json &metadata);
// "inbound", "outbound" or nothing.
std::optional<QString> chatCanonicalMessageDirection(const Json &metadata);

bool isSystemMessage(const Message &message);
// `conversationKind` is the view's kind ("direct", "group", "support", "inbox"…), possibly empty.
bool isOutgoingForUI(const Message &message, const QString &conversationKind = {});

// The window is a real span of 86,400 seconds from the customer's latest message (an instant),
// whatever the calendar or the time zone does in between.
inline constexpr qint64 kWhatsappWindowSeconds = 86'400;

struct WhatsappWindowSnapshot {
    Instant now;
    std::optional<Instant> anchorAt;
    std::optional<Instant> expiresAt;
    std::optional<bool> isOpen; // nothing when no end is known

    bool operator==(const WhatsappWindowSnapshot &) const = default;
};

// `now` defaults to the shared clock's time.
WhatsappWindowSnapshot computeWhatsappWindowSnapshot(const QList<std::optional<Instant>> &candidateTimes,
                                                     std::optional<Instant> now = std::nullopt,
                                                     std::optional<Instant> expiresAt = std::nullopt,
                                                     std::optional<Instant> anchorAt = std::nullopt);
// The latest of `anchorAt` and the candidates; a later candidate replaces only when strictly later.
std::optional<Instant> resolveWhatsappWindowAnchor(const QList<std::optional<Instant>> &candidateTimes,
                                                   std::optional<Instant> anchorAt = std::nullopt);
// anchor + 24 h when the anchor is known (a given end is then ignored), else the given end.
std::optional<Instant> effectiveWhatsappWindowExpiresAt(std::optional<Instant> expiresAt, std::optional<Instant> anchorAt);
// Still open at the exact end instant; nothing when no end is known.
std::optional<bool> effectiveWhatsappWindowIsOpen(std::optional<Instant> expiresAt, std::optional<Instant> anchorAt,
                                                  std::optional<Instant> now = std::nullopt);

// Whether a message may anchor the window: it must come from the customer, not from an agent,
// an assistant or the system.
bool isWhatsappCustomerAnchorCandidate(const std::optional<QString> &assistantId, bool fromUser, bool isSystem,
                                       const QString &sender, const QString &senderRole,
                                       const std::optional<QString> &visitorId);
// The same test on a message's own fields.
bool isWhatsappCustomerAnchorCandidate(const Message &message);

} // namespace kavelin::message
