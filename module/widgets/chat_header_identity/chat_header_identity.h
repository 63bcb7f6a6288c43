#pragma once

#include "chat_header/chat_header.h"
#include "partner_loader/partner_data.h"

#include <QString>
#include <optional>

namespace kavelin::message {

// Who a conversation's header shows, once the three sources agreed.
struct ChatHeaderIdentityData {
    std::optional<QString> displayName;
    std::optional<QString> fullName;
    std::optional<QString> avatarUrl;
    std::optional<QString> phone;
    std::optional<QString> contactAgeLabel;
    std::optional<QString> countryIso;
    std::optional<QString> countryName;
    std::optional<QString> invoiceRef;
    std::optional<QString> memberId;
    bool canCopyPhone = true;
    bool operator==(const ChatHeaderIdentityData &) const = default;
};

// What the conversation's view model learnt of the counterpart from its messages.
struct ChatHeaderViewModelFacts {
    QString channel;
    QString conversationType; // "support", "direct", "group"
    std::optional<QString> firstName;
    std::optional<QString> phone;
    std::optional<QString> countryIso;
    std::optional<QString> directCounterpartMemberId;
};

// The header's title, never empty: a usable name, else the view model's first name, else the
// visible fallback (support conversations), else "Contact".
QString resolveChatUiHeaderDisplayName(const QString &name, const QString &channel, const QString &conversationType,
                                       const std::optional<QString> &fallbackName, const std::optional<QString> &phone);

// The identity of the counterpart: the loaded partner (from the partner loader), the partner the
// page was opened with and the view model's facts, each value from the source that knows it best.
ChatHeaderIdentityData resolveChatHeaderIdentity(const PartnerData &loaded, const PartnerData &page,
                                                 const ChatHeaderViewModelFacts &facts);
// Presence always shown; the owner badge when either member id is the configured owner's.
ChatHeaderPresenceState resolveChatHeaderPresence(const PartnerData &loaded, const ChatHeaderViewModelFacts &facts);

} // namespace kavelin::message
