/*
 * Builds a local inbox row from a received support conversation. The channel, phone, country hint
 * and last time are settled first, because the name, avatar, country code and other times are
 * derived from them. Most remaining fields are copied as received. The delivery receipt is not
 * among the copied fields: it is attached through the row's identity once the row exists.
 */
#include "chat_rules/support_inbox_conversation_local_mapping.h"

#include "chat_values/phone_country_rules.h"
#include "chat_values/support_channel_rules.h"
#include "chat_rules/kavelin_last_message_preview_presenter.h"
#include "chat_values/support_visible_identity.h"

#include <QRegularExpression>

namespace kavelin::message {

namespace local_mapping_detail {

// Accepts exactly two ASCII letters after trimming, without checking that such a country code
// exists: " CM " and "zz" both match.
bool isTwoLetterCode(const QString &value) {
    static const QRegularExpression pattern(QStringLiteral("^[A-Za-z]{2}$"));
    return pattern.match(value.trimmed()).hasMatch();
}

std::optional<QString> countryName(const std::optional<QString> &country) {
    if (!country) return std::nullopt;
    const QString trimmed = country->trimmed();
    // A two-letter code or the literal text "null" is not a country name. "Cameroun" is kept,
    // while "CM" gives nothing here and can serve only as a code hint.
    if (trimmed.isEmpty() || trimmed.compare(QLatin1String("null"), Qt::CaseInsensitive) == 0 || isTwoLetterCode(trimmed))
        return std::nullopt;
    return trimmed;
}

std::optional<Instant> firstTime(std::initializer_list<std::optional<Instant>> times) {
    // The order of the list is the priority: the first time present wins, even when a later entry
    // holds a more recent instant.
    for (const auto &time : times)
        if (time) return time;
    return std::nullopt;
}

} // namespace local_mapping_detail

namespace SupportInboxConversationLocalMapping {

InboxConversationLocal toInboxConversationLocal(const SupportInboxConversation &conversation, const QString &source) {
    namespace d = local_mapping_detail;
    const SupportInboxConversationParsedData &c = conversation.fields();
    const QString channel = normalizeSupportInboxChannel(c.channel);
    // Uses the normalized channel, and decides only whether the avatar is copied further down.
    const bool member = hasSupportResolvedMemberIdentity(channel, c.isMemberResolved, c.memberDisplayName, c.profileKind);
    const QString phone = normalizePhone(c.phone.value_or(QString()));

    QString isoHint = c.countryIso.value_or(QString());
    // The country field stands in for the code only when countryIso is empty. With no countryIso
    // and country " CM ", the hint becomes "CM" while the row's country name stays empty.
    if (isoHint.isEmpty() && c.country && d::isTwoLetterCode(*c.country)) isoHint = c.country->trimmed();
    // The message's own times come before the record's, and delivery or read times are a last
    // resort. With lastMessageAt 10:00 and updatedAt 11:00, the last time is 10:00.
    const auto lastTime = d::firstTime(
        {c.lastMessageAt, c.lastCreatedAt, c.latestMessageUpdatedAt, c.updatedAt, c.createdAt, c.deliveredAt, c.readAt});

    InboxConversationLocalFields f;
    f.id = c.convId;
    f.source = source;
    f.channel = channel;
    f.conversationKind = QStringLiteral("support");
    // The candidates go in as received, but the channel and phone are the normalized ones from
    // above, so the name is resolved from the same values the row stores.
    f.displayName = resolveEffectiveSupportDisplayName(channel, supportVisibleFallbackName(channel, true), true, phone,
                                                       SupportDisplayNameCandidates{
                                                           .computedDisplayName = c.computedDisplayName,
                                                           .memberDisplayName = c.memberDisplayName,
                                                           .unknownContactDisplayName = c.unknownContactDisplayName,
                                                           .rawWhatsappDisplayName = c.rawWhatsappDisplayName,
                                                           .fallbackDisplayName = c.displayName,
                                                           .phoneNorm = c.phoneNorm,
                                                           .contactAgeLabel = c.contactAgeLabel,
                                                           .profileKind = c.profileKind,
                                                           .isMemberResolved = c.isMemberResolved,
                                                           .stripContactAgeLabel = true,
                                                       });
    f.computedDisplayName = c.computedDisplayName;
    f.memberDisplayName = c.memberDisplayName;
    f.unknownContactDisplayName = c.unknownContactDisplayName;
    f.rawDisplayName = c.rawWhatsappDisplayName;
    f.phoneNorm = c.phoneNorm;
    // An empty normalized phone is stored as absent, so the row never holds an empty phone text;
    // phoneNorm above keeps the received value.
    f.phone = phone.isEmpty() ? std::nullopt : std::optional<QString>(phone);
    f.country = d::countryName(c.country);
    // The code is worked out from the normalized phone together with the hint, so it may be
    // present when the country name is not.
    f.countryIso = isoFromPhone(phone, isoHint);
    f.contactAgeLabel = c.contactAgeLabel;
    f.profileKind = c.profileKind;
    f.isMemberResolved = c.isMemberResolved;
    // Without a resolved member identity the row's avatar stays unset, even if the record carries
    // one.
    if (member) f.avatarUrl = c.avatarUrl;
    f.labelName = c.labelName;
    f.labelColor = c.labelColor;
    f.assistantName = c.assistantName;
    f.assignedToMemberId = c.assignedToMemberId;
    f.assignedBadgeText = c.assignedBadgeText;
    f.assignedColorHex = c.assignedColorHex;
    f.isAssignedToMe = c.isAssignedToMe;
    f.isUnassigned = c.isUnassigned;
    f.labelIds = c.labelIds;
    // An empty text is not valid JSON, so the absence of labels is stored as an empty array.
    f.labels = c.labelsJson.isEmpty() ? QStringLiteral("[]") : c.labelsJson;
    f.externalContactId = c.externalContactId;
    f.isBlocked = c.isBlocked;
    f.blockedAt = c.blockedAt;
    f.blockedReason = c.blockedReason;
    f.lastMessageFromCustomer = c.lastMessageFromCustomer;
    f.lastType = c.lastType;
    f.lastDurationMs = c.duration;
    // The preview is worked out from the sender side, text and type together, while lastType and
    // the duration stay raw in the row.
    f.lastText = KavelinLastMessagePreviewPresenter::present(c.lastMessageFromCustomer, c.lastText, c.lastType);
    f.conversationStatus = c.status;
    f.lastTime = lastTime;
    // Falls back to the last time: a record that has only lastMessageAt 10:00 gets 10:00 as its
    // first, last and update time.
    f.firstTime = c.createdAt ? c.createdAt : lastTime;
    // Here the record's updatedAt comes before latestMessageUpdatedAt, the reverse of their order
    // in the last time.
    f.updateTime = d::firstTime({c.updatedAt, c.latestMessageUpdatedAt, lastTime});
    f.latestMessageUpdatedAt = c.latestMessageUpdatedAt;
    f.unreadCount = c.unreadCount;
    f.isBlacklisted = c.isBlacklisted;
    f.blacklistedAt = c.blacklistedAt;
    f.blacklistedReason = c.blacklistedReason;
    f.storageBucket = c.storageBucket;
    f.storageArchivedAt = c.storageArchivedAt;
    f.hasArchivedMessages = c.hasArchivedMessages;
    f.senderProfileCode = c.senderProfileCode;
    f.senderDisplayNumber = c.senderDisplayNumber;
    f.senderDisplayName = c.senderDisplayName;
    f.senderPhoneNumberId = c.senderPhoneNumberId;
    f.senderWabaId = c.senderWabaId;

    // The fields are moved into the row, so f must not be read after this; the receipt below needs
    // the finished row's identity.
    InboxConversationLocal local(std::move(f));
    InboxDeliveryReceiptProjection::setInboxDeliveryReceipt(local.identity(), conversation.inboxDeliveryReceipt());
    return local;
}

} // namespace SupportInboxConversationLocalMapping

} // namespace kavelin::message
