#pragma once

#include "chat_models/inbox_sender_identity.h"
#include "runtime/json/json.h"
#include "runtime/json/json_document.h"

#include <QString>
#include <QtGlobal>
#include <array>
#include <memory>
#include <optional>
#include <string_view>

// The readers below are asked a fixed key of a fixed map some hundred and fifty times per row:
// inlined, each look-up folds to its slot.
#if defined(__GNUC__)
#define KAVELIN_ROW_INLINE [[gnu::always_inline]] inline
#else
#define KAVELIN_ROW_INLINE inline
#endif

namespace kavelin::message {

// Every key the support-inbox readers ask of a row or of one of its maps (metadata, sender
// identity, nested metadata), in one enumeration: the row's members are sorted into these slots
// in one pass, and each reader asks a slot instead of searching the row again.
#define KAVELIN_SUPPORT_ROW_KEYS(X)                                                                                          \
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

enum class SupportRowKey : quint8 {
#define KAVELIN_SUPPORT_ROW_ENUM(id, text) id,
    KAVELIN_SUPPORT_ROW_KEYS(KAVELIN_SUPPORT_ROW_ENUM)
#undef KAVELIN_SUPPORT_ROW_ENUM
        count
};

// The clean text of a value: its lenient text trimmed; none for null, blank and "null".
std::optional<QString> supportCleanText(json::View value);
// Whether a value is a text whose first and last bytes are visible ASCII: nothing to trim, so its
// clean text (but for "null") is the text itself.
bool supportIsPlainText(json::View value);
// The same text, never a slice of a text block: for values a long-lived holder keeps (a cache
// that outlives the page), so that they do not keep the blocks of the page's other texts alive.
std::optional<QString> supportCleanTextApart(json::View value);

// One map of a support-inbox row read in place: an object as it stands, or the text of one JSON
// object read into a document kept here (shared, so that views into it outlive a move); anything
// else is no map, whose members are all absent. Its known members are sorted into slots in one
// pass, and each one's clean text is made when first asked, once.
class SupportRowMap {
public:
    SupportRowMap() = default;
    explicit SupportRowMap(json::View value, bool decodeText = false);
    // An empty map (a hydration writes into it).
    static SupportRowMap emptyMap();

    bool isMap() const { return _isMap; }
    json::View map() const { return _map; }
    KAVELIN_ROW_INLINE json::View member(SupportRowKey key) const {
        const int at = placeOf(key);
        return at >= 0 ? _values[std::size_t(at)].value : json::View();
    }
    // The member's clean text (supportCleanText), made once.
    KAVELIN_ROW_INLINE const std::optional<QString> &text(SupportRowKey key) const {
        const int at = placeOf(key);
        if (at < 0) return kNone;
        const Member &member = _values[std::size_t(at)];
        return member.cleaned ? member.clean : cleanOf(member);
    }

private:
    void index();
    // The member's place in _values, -1 when the map lacks it.
    KAVELIN_ROW_INLINE int placeOf(SupportRowKey key) const {
        if (_at) {
            const quint8 at = (*_at)[std::size_t(key)];
            return int(at) - 1;
        }
        for (std::size_t i = 0; i < _values.size(); ++i)
            if (_keys[i] == key) return int(i);
        return -1;
    }

    // A known member, its clean text made when first asked.
    struct Member {
        json::View value;
        mutable bool cleaned = false;
        mutable std::optional<QString> clean;
    };
    static const std::optional<QString> kNone;
    // Makes the member's clean text.
    static const std::optional<QString> &cleanOf(const Member &member);

    // Maps of more members than this find them through a slot table (most maps are small and
    // are searched in place).
    static constexpr std::size_t kSearchedUpTo = 8;

    json::View _map;
    std::shared_ptr<const json::Document> _decoded;
    std::vector<Member> _values;
    // The keys of _values in a small map, side by side so that a search reads one word.
    std::array<SupportRowKey, kSearchedUpTo> _keys{};
    // Place in _values + 1 of each known key (0: absent), for maps of more than kSearchedUpTo.
    std::unique_ptr<std::array<quint8, std::size_t(SupportRowKey::count)>> _at;
    bool _isMap = false;
};

// What the identity hydrations wrote over a row: the profile's identity and the business sender,
// each value once, as it is written under the row's key and under the aliases of its maps.
struct SupportRowWrites {
    enum Slot : quint8 {
        computedDisplayName,
        memberDisplayName,
        unknownContactDisplayName,
        contactAgeLabel,
        profileKind,
        isMemberResolved, // a flag
        rawDisplayName,   // "raw_display_name" and "raw_whatsapp_display_name"
        phone,            // "phone_e164" and "phone"
        phoneNorm,
        countryIso,
        linkedMemberId,
        avatarUrl,
        displayName,
        profileIdentityEnriched, // a flag
        senderProfileCode,
        senderDisplayNumber,
        senderDisplayName,
        senderPhoneNumberId,
        senderWabaId,
        senderIdentityEnriched, // a flag
        count
    };
    struct Value {
        bool set = false;
        bool flag = false;
        QString written;             // the text as written
        std::optional<QString> clean; // the text read back: trimmed, none when blank or "null"
    };
    std::array<Value, count> values;
    bool metadataWritten = false;       // the row's "conversation_metadata" is the written metadata
    bool senderIdentityWritten = false; // that metadata's "sender_identity" is the written map

    void setText(Slot slot, const QString &text);
    // The same of a text already clean (a clean text read from a row, a profile or an answer):
    // written and read back as it is.
    void setCleanText(Slot slot, const QString &text);
    void setFlag(Slot slot, bool flag);
};

// Where each value the hydrations write is read: the slot of SupportRowWrites a key of the row,
// of the written metadata or of the written sender-identity map stands for (-1: none). In the
// header, so that a reader's look-up of a fixed key and map folds to its slot.
namespace support_row_slots {

using K = SupportRowKey;
using W = SupportRowWrites;

// The written value a key of the row stands for.
constexpr int rowSlot(K key) {
    switch (key) {
    case K::computedDisplayName: return W::computedDisplayName;
    case K::memberDisplayName: return W::memberDisplayName;
    case K::unknownContactDisplayName: return W::unknownContactDisplayName;
    case K::contactAgeLabel: return W::contactAgeLabel;
    case K::profileKind: return W::profileKind;
    case K::isMemberResolved: return W::isMemberResolved;
    case K::rawDisplayName:
    case K::rawWhatsappDisplayName: return W::rawDisplayName;
    case K::phoneE164:
    case K::phone: return W::phone;
    case K::phoneNorm: return W::phoneNorm;
    case K::countryIso: return W::countryIso;
    case K::linkedMemberId: return W::linkedMemberId;
    case K::avatarUrl: return W::avatarUrl;
    case K::displayName: return W::displayName;
    case K::profileIdentityEnriched: return W::profileIdentityEnriched;
    case K::senderProfileCode: return W::senderProfileCode;
    case K::senderDisplayNumber: return W::senderDisplayNumber;
    case K::senderDisplayName: return W::senderDisplayName;
    case K::senderPhoneNumberId: return W::senderPhoneNumberId;
    case K::senderWabaId: return W::senderWabaId;
    case K::senderIdentityEnriched: return W::senderIdentityEnriched;
    default: return -1;
    }
}

// The written value a key of the written metadata stands for: the profile's values under their
// row keys (but the phone, the name and the mark, which stay the row's) and their aliases, the
// sender's under their own keys.
constexpr int metadataSlot(K key) {
    switch (key) {
    case K::phoneE164:
    case K::phone:
    case K::displayName:
    case K::profileIdentityEnriched: return -1;
    case K::computedDisplayNameCamel: return W::computedDisplayName;
    case K::memberDisplayNameCamel: return W::memberDisplayName;
    case K::unknownContactDisplayNameCamel: return W::unknownContactDisplayName;
    case K::contactAgeLabelCamel: return W::contactAgeLabel;
    case K::profileKindCamel: return W::profileKind;
    case K::isMemberResolvedCamel: return W::isMemberResolved;
    case K::rawWhatsappDisplayNameCamel:
    case K::lastWhatsappDisplayName:
    case K::lastWhatsappDisplayNameCamel: return W::rawDisplayName;
    case K::phoneNormCamel: return W::phoneNorm;
    case K::countryIsoCamel: return W::countryIso;
    case K::linkedMemberIdCamel:
    case K::memberId: return W::linkedMemberId;
    case K::memberAvatarUrl:
    case K::memberAvatarUrlCamel: return W::avatarUrl;
    default: return rowSlot(key);
    }
}

// The written sender-identity map holds the sender's five values.
constexpr int senderIdentitySlot(K key) {
    const int slot = rowSlot(key);
    return slot >= W::senderProfileCode && slot <= W::senderWabaId ? slot : -1;
}


constexpr bool isFlagSlot(int slot) {
    return slot == W::isMemberResolved || slot == W::profileIdentityEnriched || slot == W::senderIdentityEnriched;
}

} // namespace support_row_slots

// One support-inbox row read in one pass, with what the identity hydrations wrote over it; the
// record is made from it directly, with no second map of the row. The row's value (a
// document's or an ordered one) must outlive it.
class SupportInboxRowRead {
public:
    using Key = SupportRowKey;
    // The maps a reader asks: the row; the metadata the record and the profile read (the first
    // of "conversation_metadata", "metadata" and "meta" that is not null: a map, or the text of
    // one); the metadata the sender identity reads (the first of "conversation_metadata",
    // "metadata", "payload" and "conversationMeta"); each one's sender-identity map
    // ("sender_identity", else "senderIdentity"); the metadata's own "metadata".
    enum class Map : quint8 { row, metadata, senderMetadata, senderIdentity, senderIdentityOfSenderMetadata, nested };

    explicit SupportInboxRowRead(json::View row);
    SupportInboxRowRead(SupportInboxRowRead &&) noexcept = default;
    SupportInboxRowRead &operator=(SupportInboxRowRead &&) noexcept = default;

    // The value under the key, what a hydration wrote first (a written text or flag made a value
    // only for the ordered row written back: readers of written keys ask text() and flag()).
    KAVELIN_ROW_INLINE json::View value(Key key, Map map = Map::row) const { return mapOf(map).member(key); }
    // Null or absent (a written value is neither).
    KAVELIN_ROW_INLINE bool isNull(Key key, Map map = Map::row) const { return !writtenOf(key, map) && value(key, map).isNull(); }
    // Whether the map holds the key at all (null included).
    KAVELIN_ROW_INLINE bool contains(Key key, Map map = Map::row) const { return writtenOf(key, map) || value(key, map).exists(); }
    // The clean text under the key (what a hydration wrote, else the member's, made once).
    KAVELIN_ROW_INLINE const std::optional<QString> &text(Key key, Map map = Map::row) const {
        if (const SupportRowWrites::Value *written = writtenOf(key, map)) return written->clean;
        return mapOf(map).text(key);
    }
    // A written flag under the key, if one was written.
    std::optional<bool> writtenFlag(Key key, Map map = Map::row) const {
        const SupportRowWrites::Value *written = writtenOf(key, map);
        if (!written) return std::nullopt;
        if (!support_row_slots::isFlagSlot(int(written - _writes->values.data()))) return std::nullopt;
        return written->flag;
    }
    // Any member of the row by its name: a known key's slot, else the row's own member.
    json::View member(std::string_view key) const;
    // Whether the map is one (the row is).
    bool isMap(Map map) const;
    // The row as read (the writes left out).
    json::View base() const { return _base; }

    // The row's "channel" as text, trimmed and lower-cased (the hydrations never write it),
    // made once and shared by every reader.
    const QString &channel() const { return _channel; }

    // The metadata the profile merge writes: the metadata as read (an empty map when none), from
    // now on the row's "conversation_metadata", which every reader reads.
    SupportRowWrites &writeProfile();
    // The row's "conversation_metadata" for the sender merge (a map, the text of one, else an
    // empty map) and its "sender_identity" map (else an empty one), from now on the ones every
    // reader reads.
    SupportRowWrites &writeSender();
    bool hasWrites() const { return bool(_writes); }
    // The business sender the sender merge worked out over this read (supportInboxSenderIdentity
    // of a WhatsApp row), kept so that the record does not work it out again; none once anything
    // is written after it.
    void keepSenderIdentity(InboxSenderIdentity identity) { _sender = std::move(identity); }
    const std::optional<InboxSenderIdentity> &keptSenderIdentity() const { return _sender; }

    // The row as read with what the hydrations wrote, as one ordered value: the row's own writes,
    // and the metadata they wrote as its "conversation_metadata" (with its "sender_identity" when
    // the sender merge wrote one). `row` is the value this read was made over.
    Json written(const Json &row) const;
    // The same written into `row` in place (the value this read was made over, or a copy of it).
    void writeInto(Json &row) const;

    static std::string_view nameOf(Key key);
    // The slot of a key, -1 when the key is none of the known ones.
    static int slotOf(std::string_view key);

private:
    KAVELIN_ROW_INLINE const SupportRowMap &mapOf(Map map) const {
        switch (map) {
        case Map::metadata: return _meta;
        case Map::senderMetadata: return _senderMetaApart ? _senderMeta : _meta;
        case Map::senderIdentity: return _senderIdentity;
        case Map::senderIdentityOfSenderMetadata: return _senderMetaApart ? _senderMetaIdentity : _senderIdentity;
        case Map::nested: return _nested;
        case Map::row: break;
        }
        return _row;
    }
    // The written value a reader of `key` in `map` sees, or none.
    KAVELIN_ROW_INLINE const SupportRowWrites::Value *writtenOf(Key key, Map map) const {
        namespace s = support_row_slots;
        if (!_writes) return nullptr;
        int slot = -1;
        switch (map) {
        case Map::row: slot = s::rowSlot(key); break;
        case Map::metadata:
        case Map::senderMetadata:
            // Once written, the metadata is the one map both readers read.
            if (_writes->metadataWritten) slot = s::metadataSlot(key);
            break;
        case Map::senderIdentity:
        case Map::senderIdentityOfSenderMetadata:
            if (_writes->senderIdentityWritten) slot = s::senderIdentitySlot(key);
            break;
        case Map::nested: break;
        }
        if (slot < 0) return nullptr;
        const SupportRowWrites::Value &value = _writes->values[std::size_t(slot)];
        return value.set ? &value : nullptr;
    }
    void readMaps();
    // The written metadata as one ordered value (its own members, then the writes).
    Json writtenMetadata() const;

    json::View _base;
    SupportRowMap _row;
    QString _channel;
    SupportRowMap _meta, _senderMeta, _senderIdentity, _senderMetaIdentity, _nested;
    bool _senderMetaApart = false;
    std::unique_ptr<SupportRowWrites> _writes;
    std::optional<InboxSenderIdentity> _sender;
};

} // namespace kavelin::message
