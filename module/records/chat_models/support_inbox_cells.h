#pragma once

#include "runtime/json/json.h"
#include "runtime/json/json_document.h"

#include <QString>
#include <QtGlobal>
#include <array>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

namespace kavelin::message {

// Every key the support-inbox readers ask of a row or of one of its maps (metadata, sender
// identity, nested metadata), in one enumeration: a map's members are sorted into these slots in
// one pass, and each reader asks a slot instead of searching the map again.
#define KAVELIN_SUPPORT_CELL_KEYS(X)                                                                                          \
    X(convId, "conv_id") X(conversationId, "conversation_id") X(channel, "channel") X(workspaceId, "workspace_id")             \
    X(conversationMetadata, "conversation_metadata") X(metadata, "metadata") X(meta, "meta") X(payload, "payload")             \
    X(conversationMeta, "conversationMeta") X(senderIdentity, "sender_identity") X(senderIdentityCamel, "senderIdentity")      \
    X(senderProfileCode, "sender_profile_code") X(senderProfileCodeCamel, "senderProfileCode") X(profileCode, "profile_code")  \
    X(senderDisplayNumber, "sender_display_number") X(senderDisplayNumberCamel, "senderDisplayNumber")                         \
    X(displayNumber, "display_number") X(senderDisplayName, "sender_display_name")                                             \
    X(senderDisplayNameCamel, "senderDisplayName") X(senderPhoneNumberId, "sender_phone_number_id")                            \
    X(senderPhoneNumberIdCamel, "senderPhoneNumberId") X(phoneNumberId, "phone_number_id") X(senderWabaId, "sender_waba_id")    \
    X(senderWabaIdCamel, "senderWabaId") X(wabaId, "waba_id") X(senderIdentityEnriched, "sender_identity_enriched")            \
    X(senderIdentityEnrichedCamel, "senderIdentityEnriched") X(displayPhoneNumber, "display_phone_number")                     \
    X(displayPhoneNumberCamel, "displayPhoneNumber") X(phoneE164, "phone_e164") X(phoneE164Camel, "phoneE164")                 \
    X(waIdDigits, "wa_id_digits") X(waIdDigitsCamel, "waIdDigits") X(phone, "phone") X(phoneNorm, "phone_norm")                \
    X(phoneNormCamel, "phoneNorm") X(country, "country") X(countryIso, "country_iso") X(countryIsoCamel, "countryIso")         \
    X(countryCode, "country_code") X(computedDisplayName, "computed_display_name")                                             \
    X(computedDisplayNameCamel, "computedDisplayName") X(effectiveDisplayName, "effective_display_name")                       \
    X(effectiveDisplayNameCamel, "effectiveDisplayName") X(memberDisplayName, "member_display_name")                           \
    X(memberDisplayNameCamel, "memberDisplayName") X(unknownContactDisplayName, "unknown_contact_display_name")                \
    X(unknownContactDisplayNameCamel, "unknownContactDisplayName") X(contactAgeLabel, "contact_age_label")                     \
    X(contactAgeLabelCamel, "contactAgeLabel") X(profileKind, "profile_kind") X(profileKindCamel, "profileKind")               \
    X(isMemberResolved, "is_member_resolved") X(isMemberResolvedCamel, "isMemberResolved") X(displayName, "display_name")      \
    X(avatarUrl, "avatar_url") X(memberAvatarUrl, "member_avatar_url") X(memberAvatarUrlCamel, "memberAvatarUrl")              \
    X(linkedMemberId, "linked_member_id") X(linkedMemberIdCamel, "linkedMemberId") X(memberId, "member_id")                    \
    X(externalContactId, "external_contact_id") X(profileIdentityEnriched, "profile_identity_enriched")                        \
    X(rawWhatsappDisplayName, "raw_whatsapp_display_name") X(rawDisplayName, "raw_display_name") X(rawName, "raw_name")        \
    X(waDisplayName, "wa_display_name") X(whatsappDisplayName, "whatsapp_display_name")                                        \
    X(customerDisplayName, "customer_display_name") X(contactDisplayName, "contact_display_name")                              \
    X(requesterDisplayName, "requester_display_name") X(lastWhatsappDisplayName, "last_whatsapp_display_name")                 \
    X(rawWhatsappDisplayNameCamel, "rawWhatsappDisplayName") X(lastWhatsappDisplayNameCamel, "lastWhatsappDisplayName")        \
    X(profileName, "profile_name") X(name, "name") X(fullName, "full_name") X(provider, "provider") X(billRef, "bill_ref")     \
    X(billRefCamel, "billRef") X(firstName, "first_name") X(firstNameCamel, "firstName") X(lastName, "last_name")              \
    X(lastNameCamel, "lastName") X(sourceUpdatedAt, "source_updated_at") X(sourceUpdatedAtCamel, "sourceUpdatedAt")           \
    X(computedAt, "computed_at") X(computedAtCamel, "computedAt") X(lastText, "last_text") X(lastMessageAt, "last_message_at") \
    X(lastCreatedAt, "last_created_at") X(lastCreated, "last_created") X(lastTime, "last_time")                                \
    X(conversationStatus, "conversation_status") X(conversationState, "conversation_state")                                    \
    X(conversationStatusNorm, "conversation_status_norm") X(conversationCreatedAt, "conversation_created_at")                  \
    X(createdAt, "created_at") X(conversationUpdatedAt, "conversation_updated_at") X(updatedAt, "updated_at")                  \
    X(deliveredAt, "delivered_at") X(readAt, "read_at") X(duration, "duration") X(labelIds, "label_ids")                      \
    X(labelsIds, "labels_ids") X(labels, "labels") X(labelName, "label_name") X(labelColor, "label_color")                     \
    X(labelColorHex, "label_color_hex") X(assistantName, "assistant_name") X(assignedToName, "assigned_to_name")               \
    X(assignedToMemberId, "assigned_to_member_id") X(assignedToUuid, "assigned_to_uuid") X(assignedTo, "assigned_to")          \
    X(assignedBadgeText, "assigned_badge_text") X(badgeText, "badge_text") X(assignedColorHex, "assigned_color_hex")           \
    X(colorHex, "color_hex") X(isAssignedToMe, "is_assigned_to_me") X(isUnassigned, "is_unassigned")                          \
    X(isBlocked, "is_blocked") X(blocked, "blocked") X(blockedAt, "blocked_at") X(blockedReason, "blocked_reason")             \
    X(unreadCount, "unread_count") X(lastMessageFromCustomer, "last_message_from_customer")                                    \
    X(isBlacklisted, "is_blacklisted") X(blacklistedAt, "blacklisted_at") X(blacklistedReason, "blacklisted_reason")           \
    X(storageBucket, "storage_bucket") X(storageArchivedAt, "storage_archived_at")                                             \
    X(hasArchivedMessages, "has_archived_messages") X(latestMessageUpdatedAt, "latest_message_updated_at")                     \
    X(lastDeliveryMessageId, "last_delivery_message_id") X(lastMessageId, "last_message_id")                                   \
    X(lastDeliveryStatus, "last_delivery_status") X(lastType, "last_type") X(messageType, "message_type")                      \
    X(lastMessageType, "lastMessageType") X(stickerEmoji, "sticker_emoji") X(lastStickerEmoji, "last_sticker_emoji")           \
    X(text, "text") X(body, "body") X(normalizedText, "normalized_text") X(waMessageType, "wa_message_type")                  \
    X(lastWaMessageType, "last_wa_message_type") X(mimeType, "mime_type") X(lastMimeType, "last_mime_type")                    \
    X(lastMime, "last_mime") X(mime, "mime") X(mediaMime, "media_mime") X(lastMediaMime, "last_media_mime")                    \
    X(mediaType, "media_type") X(lastMediaType, "last_media_type") X(kind, "kind") X(lastKind, "last_kind")

enum class SupportCellKey : quint8 {
#define KAVELIN_SUPPORT_CELL_ENUM(id, text) id,
    KAVELIN_SUPPORT_CELL_KEYS(KAVELIN_SUPPORT_CELL_ENUM)
#undef KAVELIN_SUPPORT_CELL_ENUM
        count
};

// One map of a support-inbox row (the row itself, its metadata, a sender-identity map) read in
// one pass: each known member's value by slot, its clean text (trimmed; blank and "null" count as
// none) made once when first asked, and the members a hydration wrote over it. A map that is
// none (absent, or no object) answers every slot as absent. Holds views into the value it reads,
// which must outlive it, or into the object it decoded from a text.
class SupportInboxCells {
public:
    using Key = SupportCellKey;

    SupportInboxCells() = default;
    // `map` read in place when it is an object; a text holding one JSON object decoded and kept
    // here when `decodeText`; anything else gives no map.
    explicit SupportInboxCells(json::View map, bool decodeText = false);
    SupportInboxCells(SupportInboxCells &&) noexcept = default;
    SupportInboxCells &operator=(SupportInboxCells &&) noexcept = default;
    SupportInboxCells(const SupportInboxCells &) = delete;
    SupportInboxCells &operator=(const SupportInboxCells &) = delete;

    // Whether there is a map (an object read, decoded, or one this program started).
    bool isMap() const { return _isMap; }
    // An empty map to write into.
    static SupportInboxCells emptyMap();

    // The slot's value; a written text is made a value only when asked.
    json::View value(Key key) const;
    bool isNull(Key key) const;
    // Whether the map holds the key at all (null included).
    bool contains(Key key) const { return _at[std::size_t(key)] != 0; }
    // The clean text of the slot (json::lenient::text, trimmed), none when blank or "null".
    const std::optional<QString> &text(Key key) const;
    // The member under any key: the slot of a known key, else the map's own.
    json::View member(std::string_view key) const;
    // Every member of the map as read (the writes left out).
    json::View base() const { return _base; }

    // Written over the map: a text (read back trimmed, none when blank or "null"), a flag.
    void setText(Key key, QString text);
    // The same of a text already clean (trimmed, neither blank nor "null"), kept as it is.
    void setCleanText(Key key, const QString &clean);
    void setFlag(Key key, bool flag);
    // Whether the slot holds a written flag, and which.
    std::optional<bool> writtenFlag(Key key) const;
    // Whether a hydration wrote any member.
    bool hasWrites() const;
    // The map as read with every write over it (an object; empty when there was no map).
    Json written() const;

    // The slot of a key, -1 when the key is none of the known ones.
    static int slotOf(std::string_view key);
    static std::string_view nameOf(Key key);

private:
    // One cache line a member.
    struct Entry {
        json::View value;
        enum class Source : quint8 { own, text, flag } source = Source::own;
        bool flag = false;
        mutable bool cleaned = false;
        // A written value asked as a value, or a written text that is not clean as given: its
        // place in _owned + 1, 0 for none.
        mutable quint16 owned = 0;
        mutable std::optional<QString> clean;
    };
    Entry &entryFor(Key key);
    void cleanEntry(const Entry &entry) const;
    void own(const Entry &entry, Json value) const;

    json::View _base;
    std::shared_ptr<Json> _decoded; // shared: the cells move, the views into it stay valid
    bool _isMap = false;
    std::array<quint8, std::size_t(Key::count)> _at{}; // 0: absent, else place in _entries + 1
    std::vector<Entry> _entries;
    // Values on the heap, so that views into them outlive a move of the cells or of _entries.
    mutable std::vector<std::unique_ptr<Json>> _owned;
};

// One support-inbox row read in one pass, with what the identity hydrations wrote over it and
// over its maps; the record is made from it directly, with no second map of the row. The row's
// value (a document's or an ordered one) must outlive it.
class SupportInboxRowRead {
public:
    using Key = SupportCellKey;

    explicit SupportInboxRowRead(json::View row);
    SupportInboxRowRead(SupportInboxRowRead &&) noexcept = default;
    SupportInboxRowRead &operator=(SupportInboxRowRead &&) noexcept = default;

    const SupportInboxCells &row() const { return _row; }
    SupportInboxCells &row() { return _row; }
    // The metadata the record and the profile read: the first of "conversation_metadata",
    // "metadata" and "meta" that is not null (a map, or the text of one).
    const SupportInboxCells &metadata() const { return _meta; }
    // The metadata the sender identity reads: the first of "conversation_metadata", "metadata",
    // "payload" and "conversationMeta" that is not null.
    const SupportInboxCells &senderMetadata() const { return _senderMetaApart ? _senderMeta : _meta; }
    // The sender-identity map ("sender_identity", else "senderIdentity") of each metadata.
    const SupportInboxCells &senderIdentity() const { return _senderIdentity; }
    const SupportInboxCells &senderIdentityOfSenderMetadata() const {
        return _senderMetaApart ? _senderMetaIdentity : _senderIdentity;
    }
    // The metadata's own "metadata" map.
    const SupportInboxCells &nestedMetadata() const { return _nested; }
    // The row's "channel" as text, trimmed and lower-cased (the hydrations never write it),
    // made once and shared by every reader.
    const QString &channel() const;

    // The metadata the profile merge writes: the metadata as read (an empty map when none),
    // from now on the row's "conversation_metadata", which every reader reads.
    SupportInboxCells &metadataForProfile();
    // The row's "conversation_metadata" for the sender merge (a map, the text of one, else an
    // empty map), from now on the one every reader reads.
    SupportInboxCells &metadataForSender();
    // The sender-identity map under "sender_identity" of that metadata (an empty map when
    // none), from now on the one every reader reads.
    SupportInboxCells &senderIdentityForSender();

    // The row as read with what the hydrations wrote: the row's own writes, and the metadata
    // they wrote as its "conversation_metadata" (with its "sender_identity" when the sender
    // merge wrote one). `row` is the value this read was made over.
    Json written(const Json &row) const;

private:
    void readMaps();

    SupportInboxCells _row;
    SupportInboxCells _meta, _senderMeta;
    SupportInboxCells _senderIdentity, _senderMetaIdentity, _nested;
    bool _senderMetaApart = false;
    bool _metaWritten = false;
    bool _senderIdentityWritten = false;
    mutable bool _channelRead = false;
    mutable QString _channel;
};

} // namespace kavelin::message
