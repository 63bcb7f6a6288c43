/*
 * Converts one cached JSON row into a conversation record, accepting several key spellings for
 * many fields. Reader does the typed lookups: text, date and list treat a wrong JSON type as
 * corruption and clear a shared flag, while clean, flag and integer tolerate it. The main function
 * requires an id, fills a local field set, and checks the flag again at the end. A single badly
 * typed strict field therefore discards the whole row, while absent fields get defaults or stay
 * empty.
 */
#include "inbox_cache_records/team_inbox_cached_row.h"

#include "runtime/json/json_lenient.h"

namespace kavelin::message {

namespace cached_row_detail {

using json::lenient::firstPresent;

// Pairs the row with a running verdict, so that dozens of fields can be read in sequence without
// checking for an error after each one.
struct Reader {
    json::View row;
    // Nothing here sets it back to true, so one failed read decides the outcome for the whole row.
    bool ok = true;

    // Absent and null give none without failing; a number or other non-text value fails the row.
    // Text is returned untrimmed and may be empty, so a caller's value_or default replaces a
    // missing value, not a blank one.
    std::optional<QString> text(std::initializer_list<const char *> keys) {
        const json::View value = firstPresent(row, keys);
        if (value.isNull()) return std::nullopt;
        if (!value.isString()) {
            ok = false;
            return std::nullopt;
        }
        return value.string();
    }
    // Trimmed; blank and "null" in any case give none.
    std::optional<QString> clean(std::initializer_list<const char *> keys) {
        const json::View value = firstPresent(row, keys);
        if (value.isNull()) return std::nullopt;
        // Conversion is lenient, so a value of another type does not clear ok as it would in
        // text().
        const QString cleaned = json::lenient::text(value).trimmed();
        if (cleaned.isEmpty() || cleaned.compare(u"null", Qt::CaseInsensitive) == 0) return std::nullopt;
        return cleaned;
    }
    // Accepts booleans, numbers and text: 2 and "TRUE" are true, but the text "1" is false because
    // words are compared with "true" alone. Absent means false.
    bool flag(std::initializer_list<const char *> keys) {
        const json::View value = firstPresent(row, keys);
        if (value.isNull()) return false;
        if (value.isBool()) return value.boolean();
        if (value.isNumber()) return value.number() != 0;
        return json::lenient::text(value).toLower() == u"true";
    }
    // Leaves ok alone, so an unusable number costs the field and not the row.
    std::optional<qint64> integer(std::initializer_list<const char *> keys) {
        return json::lenient::truncatedNumberOrIntegerText(firstPresent(row, keys));
    }
    // The type check guards the row, but text that fails to parse does not clear ok. A timestamp
    // without an offset is read as local time, so the same text can mean different instants on
    // machines in different zones.
    std::optional<Instant> date(std::initializer_list<const char *> keys) {
        const json::View value = firstPresent(row, keys);
        if (value.isNull()) return std::nullopt;
        if (!value.isString()) {
            ok = false;
            return std::nullopt;
        }
        return Instant::parseIso8601(value.string(), Instant::MissingOffset::local);
    }
    QStringList list(std::initializer_list<const char *> keys) {
        const json::View value = firstPresent(row, keys);
        QStringList out;
        if (value.isNull()) return out;
        if (!value.isArray()) {
            ok = false;
            return out;
        }
        // Only the container type is strict; elements are converted leniently, so numeric ids and
        // text ids can share one list.
        for (const json::View element : value.items()) out.append(json::lenient::text(element));
        return out;
    }
};

} // namespace cached_row_detail

std::optional<InboxConversationLocal> readCachedInboxConversationLocal(json::View map, const QString &source) {
    if (!map.isObject()) return std::nullopt;
    cached_row_detail::Reader r{map};
    InboxConversationLocalFields f;
    // The id goes through the strict reader, so a numeric id such as 42 is rejected, not turned
    // into text.
    const auto id = r.text({"conversation_id", "conv_id"});
    if (!id || !r.ok) return std::nullopt;
    f.id = *id;
    f.source = source;
    f.channel = r.text({"channel"}).value_or(QStringLiteral("members")).toLower();
    // Runs after lower-casing, so "WebVisitor" also ends up as "visitors".
    if (f.channel == u"webvisitor") f.channel = QStringLiteral("visitors");
    f.conversationKind = r.text({"conversation_kind", "channel_kind", "kind"}).value_or(QString());
    // The placeholder stands in for a missing name; a present but empty one is kept as it is.
    f.displayName = r.text({"display_name"}).value_or(QStringLiteral("???"));
    f.computedDisplayName = r.clean({"computed_display_name"});
    f.memberDisplayName = r.clean({"member_display_name"});
    f.unknownContactDisplayName = r.clean({"unknown_contact_display_name"});
    f.rawDisplayName = r.clean({"raw_display_name", "raw_whatsapp_display_name"});
    f.phoneNorm = r.clean({"phone_norm"});
    f.phone = r.clean({"phone", "phone_e164"});
    f.country = r.clean({"country"});
    f.countryIso = r.clean({"country_iso", "country_code"});
    f.contactAgeLabel = r.clean({"contact_age_label"});
    f.profileKind = r.clean({"profile_kind"});
    f.isMemberResolved = r.flag({"is_member_resolved"});
    f.avatarUrl = r.text({"avatar_url"});
    f.labelName = r.text({"label_name"});
    f.labelColor = r.clean({"label_color", "label_color_hex"});
    f.assistantName = r.text({"assistant_name", "assigned_to_name"});
    f.assignedToMemberId = r.text({"assigned_to_member_id", "assigned_to_uuid", "assigned_to"});
    f.assignedBadgeText = r.text({"assigned_badge_text", "badge_text"});
    f.assignedColorHex = r.clean({"assigned_color_hex", "color_hex"});
    f.isAssignedToMe = r.flag({"is_assigned_to_me"});
    f.isUnassigned = r.flag({"is_unassigned"});
    f.labelIds = r.list({"label_ids", "labels_ids"});
    const json::View labels = map.member("labels");
    // The field holds a single text: a string is kept as it stands, and an array or object is
    // stored as its JSON form.
    f.labels = labels.isNull() ? QString() : labels.isString() ? json::lenient::text(labels) : QString::fromUtf8(json::dump(labels));
    f.externalContactId = r.text({"external_contact_id"});
    f.isBlocked = r.flag({"is_blocked", "blocked"});
    f.blockedAt = r.date({"blocked_at"});
    f.blockedReason = r.text({"blocked_reason"});
    f.lastMessageFromCustomer = r.flag({"last_message_from_customer"});
    f.lastType = r.text({"last_type", "lastMessageType"});
    // The keys are alternative spellings of one value, and no unit conversion is applied whichever
    // is found.
    f.lastDurationMs = r.integer({"last_duration_ms", "duration_ms", "duration", "last_duration"});
    f.lastText = r.text({"last_text"}).value_or(QString());
    // Read leniently, so an odd type here does not discard the row; an empty result falls back to
    // "open".
    f.conversationStatus = json::lenient::text(cached_row_detail::firstPresent(map, {"conversation_status", "conversation_state", "status"})).toLower();
    if (f.conversationStatus.isEmpty()) f.conversationStatus = QStringLiteral("open");
    const auto lastMessage = r.date({"last_message_at"});
    const auto lastCreated = r.date({"last_created_at", "last_time"});
    const auto latestUpdate = r.date({"latest_message_updated_at"});
    const auto updated = r.date({"conversation_updated_at", "updated_at"});
    const auto created = r.date({"conversation_created_at", "created_at"});
    // This is a fixed preference, not the latest of the dates. With last_message_at at 09:00 and
    // updated_at at 11:00, lastTime is 09:00 and updateTime is 11:00.
    f.lastTime = lastMessage ? lastMessage : lastCreated ? lastCreated : latestUpdate ? latestUpdate : updated ? updated : created;
    // Must follow the assignment of lastTime, which is its last fallback when neither update date
    // exists.
    f.updateTime = updated ? updated : latestUpdate ? latestUpdate : f.lastTime;
    const auto first = r.date({"first_time"});
    // The creation date stands in when the row has no first_time.
    f.firstTime = first ? first : created;
    f.latestMessageUpdatedAt = latestUpdate;
    f.unreadCount = r.integer({"unread_count"}).value_or(0);
    f.isBlacklisted = r.flag({"is_blacklisted"});
    f.blacklistedAt = r.date({"blacklisted_at"});
    f.blacklistedReason = r.text({"blacklisted_reason"});
    // Left at its default when the key is absent.
    if (const auto bucket = r.text({"storage_bucket"})) f.storageBucket = bucket->trimmed();
    f.storageArchivedAt = r.date({"storage_archived_at"});
    f.hasArchivedMessages = r.flag({"has_archived_messages"});
    f.senderProfileCode = r.clean({"sender_profile_code"});
    f.senderDisplayNumber = r.clean({"sender_display_number"});
    f.senderDisplayName = r.clean({"sender_display_name"});
    f.senderPhoneNumberId = r.clean({"sender_phone_number_id"});
    f.senderWabaId = r.clean({"sender_waba_id"});
    // Must stay after the last read, since it catches type failures from every strict field read
    // since the id.
    if (!r.ok) return std::nullopt;
    return InboxConversationLocal(std::move(f));
}

} // namespace kavelin::message
