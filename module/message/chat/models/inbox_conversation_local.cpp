/*
 * Flattens a conversation's fields into one JSON object for caching. Small helpers turn absent
 * optionals into JSON null, so the set of keys stays the same whatever the conversation holds.
 * Several fields are written under more than one key, and those copies must keep coming from the
 * same field to agree.
 */
#include "message/chat/models/inbox_conversation_local.h"

namespace kavelin::message {

namespace local_row_detail {

// Only an absent value becomes null; a present but empty string stays an empty string, so the two
// remain distinct in the map.
Json textOrNull(const std::optional<QString> &value) { return value ? Json(*value) : Json(); }
// Instants are stored as ISO text in UTC, not as numbers.
Json timeOrNull(const std::optional<Instant> &value) { return value ? Json(value->toIsoUtc()) : Json(); }
Json textList(const QStringList &values) {
    // Starting from an explicit array makes an empty list come out as [] and not as null, which is
    // what a default Json holds.
    Json list = Json::array();
    for (const QString &value : values) list.push_back(value);
    return list;
}

} // namespace local_row_detail

Json InboxConversationLocal::toCacheMap() const {
    using namespace local_row_detail;
    const InboxConversationLocalFields &f = *_d;
    Json map = Json::object();
    map["conversation_id"] = Json(f.id);
    // The conversation id goes out under two keys with the same value.
    map["conv_id"] = Json(f.id);
    map["source"] = Json(f.source);
    map["channel"] = Json(f.channel);
    map["conversation_kind"] = Json(f.conversationKind);
    // This repeats the conversation kind and is independent of "channel", which has its own field.
    map["channel_kind"] = Json(f.conversationKind);
    map["display_name"] = Json(f.displayName);
    map["computed_display_name"] = textOrNull(f.computedDisplayName);
    map["member_display_name"] = textOrNull(f.memberDisplayName);
    map["unknown_contact_display_name"] = textOrNull(f.unknownContactDisplayName);
    map["raw_display_name"] = textOrNull(f.rawDisplayName);
    // Both raw name keys share one source, whatever the channel is.
    map["raw_whatsapp_display_name"] = textOrNull(f.rawDisplayName);
    map["phone_norm"] = textOrNull(f.phoneNorm);
    map["phone"] = textOrNull(f.phone);
    // The value is copied from the phone field as it stands; no E.164 formatting happens here, and
    // the normalised number is kept separately under "phone_norm".
    map["phone_e164"] = textOrNull(f.phone);
    map["country"] = textOrNull(f.country);
    map["country_iso"] = textOrNull(f.countryIso);
    map["contact_age_label"] = textOrNull(f.contactAgeLabel);
    map["profile_kind"] = textOrNull(f.profileKind);
    map["is_member_resolved"] = Json(f.isMemberResolved);
    map["avatar_url"] = textOrNull(f.avatarUrl);
    map["label_name"] = textOrNull(f.labelName);
    map["label_color"] = textOrNull(f.labelColor);
    map["assistant_name"] = textOrNull(f.assistantName);
    map["assigned_to_member_id"] = textOrNull(f.assignedToMemberId);
    map["assigned_badge_text"] = textOrNull(f.assignedBadgeText);
    map["assigned_color_hex"] = textOrNull(f.assignedColorHex);
    map["is_assigned_to_me"] = Json(f.isAssignedToMe);
    map["is_unassigned"] = Json(f.isUnassigned);
    map["label_ids"] = textList(f.labelIds);
    map["labels"] = Json(f.labels);
    map["external_contact_id"] = textOrNull(f.externalContactId);
    map["is_blocked"] = Json(f.isBlocked);
    map["blocked_at"] = timeOrNull(f.blockedAt);
    map["blocked_reason"] = textOrNull(f.blockedReason);
    map["last_message_from_customer"] = Json(f.lastMessageFromCustomer);
    map["last_type"] = textOrNull(f.lastType);
    // A duration of 0 is kept as the number 0, because the test asks whether a value is present
    // and not whether it is non-zero.
    map["last_duration_ms"] = f.lastDurationMs ? Json(*f.lastDurationMs) : Json();
    map["last_text"] = Json(f.lastText);
    map["conversation_status"] = Json(f.conversationStatus);
    // One instant feeds this key and the next two, so a reader may use whichever it finds.
    map["last_time"] = timeOrNull(f.lastTime);
    map["last_created_at"] = timeOrNull(f.lastTime);
    map["last_message_at"] = timeOrNull(f.lastTime);
    // The creation time below is this same first time, not a separately tracked value.
    map["first_time"] = timeOrNull(f.firstTime);
    map["conversation_created_at"] = timeOrNull(f.firstTime);
    map["conversation_updated_at"] = timeOrNull(f.updateTime);
    map["updated_at"] = timeOrNull(f.updateTime);
    // This has its own field and can differ from "updated_at", which follows the conversation's
    // update time.
    map["latest_message_updated_at"] = timeOrNull(f.latestMessageUpdatedAt);
    map["unread_count"] = Json(f.unreadCount);
    map["is_blacklisted"] = Json(f.isBlacklisted);
    map["blacklisted_at"] = timeOrNull(f.blacklistedAt);
    map["blacklisted_reason"] = textOrNull(f.blacklistedReason);
    map["storage_bucket"] = textOrNull(f.storageBucket);
    map["storage_archived_at"] = timeOrNull(f.storageArchivedAt);
    map["has_archived_messages"] = Json(f.hasArchivedMessages);
    map["sender_profile_code"] = textOrNull(f.senderProfileCode);
    map["sender_display_number"] = textOrNull(f.senderDisplayNumber);
    map["sender_display_name"] = textOrNull(f.senderDisplayName);
    map["sender_phone_number_id"] = textOrNull(f.senderPhoneNumberId);
    map["sender_waba_id"] = textOrNull(f.senderWabaId);
    return map;
}

} // namespace kavelin::message
