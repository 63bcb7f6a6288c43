/*
 * Reads one conversation row from a JSON view into typed fields and writes those fields back out
 * as a JSON map. The small readers in local_row_detail come in two kinds: strict ones throw when a
 * present value has the wrong type, lenient ones convert it or give nothing. fromMap settles the
 * channel and the support question first, because the phone, the names and the status all depend
 * on them, then fills the fields and derives the preview last from type, sender, text and
 * duration. toCacheMap writes keys that fromMap reads first, so a cached row passes through the
 * same code as a backend row.
 */
#include "chat_models/inbox_conversation_local.h"

#include "chat_models/inbox_conversation_preview.h"
#include "chat_models/inbox_sender_identity.h"
#include "chat_values/phone_country_rules.h"
#include "chat_values/support_visible_identity.h"
#include "inbox_rules/kavelin_display_name_rules.h"
#include "runtime/json/json_lenient.h"

#include <QRegularExpression>
#include <cmath>

namespace kavelin::message {

namespace local_row_detail {

// A default Json is null, and the readers below treat null like a missing key, so an unset value
// written here is read back as unset.
Json textOrNull(const std::optional<QString> &value) { return value ? Json(*value) : Json(); }
Json timeOrNull(const std::optional<Instant> &value) { return value ? Json(value->toIsoUtc()) : Json(); }
Json textList(const QStringList &values) {
    Json list = Json::array();
    for (const QString &value : values) list.push_back(value);
    return list;
}

// The value of the first key present (not absent, not null) in `map`; absent when none is.
json::View firstOf(json::View map, std::initializer_list<const char *> keys) {
    // A map that is not an object has no members, so an absent metadata value can be passed in
    // without a check by the caller.
    if (!map.isObject()) return {};
    for (const char *key : keys) {
        const json::View value = map.member(key);
        // Presence alone decides: an empty text or a zero still ends the search, and later keys
        // are not tried.
        if (!value.isNull()) return value;
    }
    return {};
}

// Gives messages such as: conversation row: "channel" is not a text. It does not return, which
// lets callers use the value right after their type check.
[[noreturn]] void refuse(const char *key, const char *kind) {
    throw InboxConversationRowError(std::string("conversation row: \"") + key + "\" is not " + kind);
}

// A key the row must hold as text when it holds it at all.
std::optional<QString> strictText(json::View row, std::initializer_list<const char *> keys) {
    for (const char *key : keys) {
        const json::View value = row.member(key);
        if (value.isNull()) continue;
        // The first key that is not null decides. A number there throws even when a later key
        // holds a good text, and an empty text is returned as it is.
        if (!value.isString()) refuse(key, "a text");
        return value.string();
    }
    return std::nullopt;
}

// Trimmed text form; nothing for absent, empty or "null".
std::optional<QString> clean(json::View value) {
    // For " Null " the trimmed text matches "null" without regard to case and gives nothing, so a
    // null that was turned into text does not appear as a value on screen.
    if (value.isNull()) return std::nullopt;
    const QString text = json::lenient::text(value).trimmed();
    if (text.isEmpty() || text.compare(QLatin1String("null"), Qt::CaseInsensitive) == 0) return std::nullopt;
    return text;
}

// Numbers count as true when not zero, but a text counts only when it spells "true" in some case:
// 1 is true, "TRUE" is true, "1" and "yes" are false. An absent value is false.
bool flag(json::View value) {
    if (value.isNull()) return false;
    if (value.isBool()) return value.boolean();
    if (value.isNumber()) return value.number() != 0;
    return json::lenient::text(value).toLower() == QLatin1String("true");
}

// A value that is not a text throws, while a text goes to the ISO parser after trimming. A time
// written without an offset is taken as local time, whereas the cache writes UTC texts.
std::optional<Instant> date(json::View row, const char *key) {
    const json::View value = row.member(key);
    if (value.isNull()) return std::nullopt;
    if (!value.isString()) refuse(key, "a date-time text");
    return Instant::parseIso8601(value.string().trimmed(), Instant::MissingOffset::local);
}

// The search stops at the first key present, whatever its parse gives, so a later key does not
// stand in for an unreadable date.
std::optional<Instant> firstDate(json::View row, std::initializer_list<const char *> keys) {
    for (const char *key : keys)
        if (!row.member(key).isNull()) return date(row, key);
    return std::nullopt;
}

// A text must be a whole decimal number after trimming: " 12 " gives 12, "12.5" and "abc" give
// nothing. Nothing is kept apart from zero, so each caller picks its own default.
std::optional<qint64> integer(json::View value) {
    if (value.isNull()) return std::nullopt;
    if (value.isNumber()) return json::lenient::truncatedNumber(value);
    bool ok = false;
    const qint64 parsed = json::lenient::text(value).trimmed().toLongLong(&ok);
    return ok ? std::optional<qint64>(parsed) : std::nullopt;
}

// Exactly two ASCII letters in either case, so "fr" passes and "France" or "F1" does not.
bool looksLikeCountryIso(const QString &value) {
    static const QRegularExpression pattern(QStringLiteral("^[A-Za-z]{2}$"));
    return pattern.match(value).hasMatch();
}

// A missing channel becomes "members", and "WebVisitor" and "Visitors" both become "visitors".
// Other names are only lower-cased, so later comparisons can rely on lower case.
QString normalizeChannel(const std::optional<QString> &channel) {
    const QString lower = channel.value_or(QStringLiteral("members")).toLower();
    if (lower == QLatin1String("webvisitor") || lower == QLatin1String("visitors")) return QStringLiteral("visitors");
    return lower;
}

// The map a value is, or the map its text holds (read into `held`, which the view then points
// into); absent for anything else: the support identity rules' reading of a metadata value.
json::View identityMap(json::View value, std::optional<json::Document> &held) {
    // A value that is already an object needs no document, and `held` stays empty. The returned
    // view then points into the row or into an outer held document.
    if (value.isObject()) return value;
    if (!value.isString() || !supportIdentityTextOrNull(value.string())) return {};
    const std::string_view bytes = value.text();
    json::DocumentResult decoded = json::readDocument(QByteArray(bytes.data(), qsizetype(bytes.size())));
    if (!decoded.root().isObject()) return {};
    // The document moves to the caller's holder before the root is taken, because `decoded` ends
    // with this function and the returned view has to point into something that outlives it.
    held = std::move(decoded.document);
    return held->root();
}

// The first value whose support identity text is not empty, that text.
std::optional<QString> firstIdentityText(std::initializer_list<json::View> values) {
    // Unlike firstOf, this looks past a value whose identity text is empty: with "" in the row and
    // "Anna" in the metadata, the result is "Anna".
    for (const json::View value : values) {
        if (value.isNull()) continue;
        if (auto text = supportIdentityTextOrNull(json::lenient::text(value))) return text;
    }
    return std::nullopt;
}

} // namespace local_row_detail

// Throws before any field is filled when the row is not a map or has no id. The local documents
// and views last until the return, and the fields take owned copies of what they need.
InboxConversationLocal InboxConversationLocal::fromMap(json::View row, const QString &source, Instant now) {
    using namespace local_row_detail;
    if (!row.isObject()) throw InboxConversationRowError("conversation row: not a map");
    InboxConversationLocalFields f;
    const auto id = strictText(row, {"conversation_id", "conv_id"});
    if (!id) throw InboxConversationRowError("conversation row: no conversation id");
    f.id = *id;
    f.source = source;

    f.channel = normalizeChannel(strictText(row, {"channel"}));
    const auto kind = strictText(row, {"conversation_kind", "kind"});
    // No kind is stored as an empty text, while `kind` itself stays optional for the support test
    // below.
    f.conversationKind = kind.value_or(QString());
    const QString lowerSource = source.trimmed().toLower();
    // Either the source or the kind can make this a support row: source "personal" with kind
    // "Support" takes the support path, and f.source still keeps "personal".
    const bool support = lowerSource == QLatin1String("teamsupport") || lowerSource == QLatin1String("team_support")
                         || (kind && kind->toLower() == QLatin1String("support"));
    const QString fallbackName = supportVisibleFallbackName(f.channel, support);

    // The metadata maps are read where they stand; one kept as text is read into its own document.
    std::optional<json::Document> heldMeta, heldIdentity, heldInner;
    // The three holders must outlive every view taken from them: when the metadata is kept as
    // text, `meta` points into heldMeta, and `identity` and `inner` may point there too. An absent
    // or unreadable map leaves an absent view, whose lookups find nothing.
    const json::View meta = identityMap(firstOf(row, {"conversation_metadata", "metadata", "meta"}), heldMeta);
    const json::View identity = identityMap(firstOf(meta, {"sender_identity", "senderIdentity"}), heldIdentity);
    const json::View inner = identityMap(meta.member("metadata"), heldInner);
    // Places where the business's own number may stand. The list serves twice: to exclude phone
    // candidates of a support row, and to drop a phone_norm that is really the business number.
    const json::View businessNumbers[] = {
        row.member("sender_display_number"),      meta.member("sender_display_number"),
        meta.member("senderDisplayNumber"),       identity.member("sender_display_number"),
        identity.member("senderDisplayNumber"),   inner.member("display_phone_number"),
        inner.member("displayPhoneNumber"),
    };

    QString phone;
    if (support) {
        QList<Json> excluded;
        for (const json::View number : businessNumbers) excluded.append(number.isNull() ? Json() : number.toJson());
        // The candidates run from the E.164 keys through the digits-only id to the loosely
        // formatted phone and phone_norm keys, with the row's own value ahead of the metadata's in
        // each group that has both.
        phone = firstNormalizedSupportCustomerPhone(
            {row.member("phone_e164"), meta.member("phone_e164"), meta.member("phoneE164"), meta.member("wa_id_digits"),
             meta.member("waIdDigits"), row.member("phone"), meta.member("phone"), row.member("phone_norm"),
             meta.member("phone_norm"), meta.member("phoneNorm")},
            excluded);
        // The lookups hold views by value and are used while the row and the metadata documents
        // are still alive.
        const auto rowMember = [row](std::string_view key) { return row.member(key); };
        const auto metaMember = [meta](std::string_view key) { return meta.member(key); };
        f.rawDisplayName = extractSupportRawWhatsappDisplayName(rowMember, metaMember);
    } else {
        // Other rows read only their own two keys, without metadata or excluded numbers. An
        // unusable phone_e164 that is present still hides `phone`.
        phone = normalizePhone(clean(firstOf(row, {"phone_e164", "phone"})));
    }

    // Names are picked by the first text that is not empty, the row's before the metadata's, so an
    // empty name in the row does not hide a good one in the metadata.
    f.memberDisplayName = firstIdentityText(
        {row.member("member_display_name"), meta.member("member_display_name"), meta.member("memberDisplayName")});
    f.computedDisplayName = firstIdentityText({row.member("computed_display_name"), meta.member("computed_display_name"),
                                               meta.member("computedDisplayName"), meta.member("effective_display_name"),
                                               meta.member("effectiveDisplayName")});
    f.unknownContactDisplayName =
        firstIdentityText({row.member("unknown_contact_display_name"), meta.member("unknown_contact_display_name"),
                           meta.member("unknownContactDisplayName")});
    // The row's own key wins when it is not null; otherwise the metadata is asked under the same
    // key and then under its camel-case form. Here an empty text in the row does win, and `clean`
    // then turns it into nothing.
    const auto rowOrMeta = [&](const char *rowKey, const char *metaCamel) -> json::View {
        const json::View own = row.member(rowKey);
        if (!own.isNull()) return own;
        return firstOf(meta, {rowKey, metaCamel});
    };
    f.contactAgeLabel = clean(rowOrMeta("contact_age_label", "contactAgeLabel"));
    f.profileKind = clean(rowOrMeta("profile_kind", "profileKind"));
    f.isMemberResolved = flag(rowOrMeta("is_member_resolved", "isMemberResolved"));
    f.phoneNorm = clean(rowOrMeta("phone_norm", "phoneNorm"));
    std::optional<QString> firstBusinessNumber;
    // Finds the first business number with text in it, in the order of the list above. Only that
    // one is compared with phone_norm.
    for (const json::View number : businessNumbers)
        if ((firstBusinessNumber = firstIdentityText({number}))) break;
    if (f.phoneNorm && firstBusinessNumber && supportPhoneMatchesSenderDisplayNumber(f.phoneNorm, firstBusinessNumber))
        f.phoneNorm = std::nullopt;

    if (support) {
        // Must come after phoneNorm, the name candidates and the profile values are settled, since
        // all of them are passed on here. The row's display_name is only the fallback candidate.
        f.displayName = cleanKavelinDisplayName(resolveEffectiveSupportDisplayName(
            f.channel, fallbackName, true, phone,
            SupportDisplayNameCandidates{
                .computedDisplayName = f.computedDisplayName,
                .memberDisplayName = f.memberDisplayName,
                .unknownContactDisplayName = f.unknownContactDisplayName,
                .rawWhatsappDisplayName = f.rawDisplayName,
                .fallbackDisplayName = clean(row.member("display_name")),
                .phoneNorm = f.phoneNorm,
                .contactAgeLabel = f.contactAgeLabel,
                .profileKind = f.profileKind,
                .isMemberResolved = f.isMemberResolved,
                .stripContactAgeLabel = true,
            }));
    } else {
        const json::View name = row.member("display_name");
        f.displayName = name.isNull() ? QStringLiteral("???") : json::lenient::text(name);
    }

    f.country = clean(row.member("country"));
    const auto givenIso = clean(firstOf(row, {"country_iso", "country_code"}));
    // Some rows hold a code where the country name belongs. With country "FR" and no country_iso,
    // "FR" is handed on as the given code and the country is cleared; "France" stays the country
    // and gives no code. An explicit country_iso or country_code takes precedence as the code, but
    // a two-letter country is cleared all the same.
    const bool countryIsCode = f.country && looksLikeCountryIso(*f.country);
    f.countryIso = isoFromPhone(phone, givenIso ? givenIso : (countryIsCode ? f.country : std::nullopt));
    if (countryIsCode) f.country = std::nullopt;

    // The sender is read from the row's own keys only; the metadata maps take no part. The
    // normalized channel is passed, so this must follow the channel step.
    const InboxSenderIdentity sender = InboxSenderIdentity::fromMembers([row](std::string_view key) { return row.member(key); }, f.channel);
    f.senderProfileCode = sender.effectiveProfileCode(f.channel);
    f.senderDisplayNumber = sender.effectiveDisplayNumber();
    f.senderDisplayName = sender.effectiveDisplayName();
    f.senderPhoneNumberId = sender.effectivePhoneNumberId();
    f.senderWabaId = sender.effectiveWabaId();

    const auto created = firstDate(row, {"conversation_created_at", "created_at"});
    const auto lastCreated = firstDate(row, {"last_created_at", "last_time"});
    const auto lastMessage = date(row, "last_message_at");
    const auto latestUpdate = date(row, "latest_message_updated_at");
    const auto updated = firstDate(row, {"conversation_updated_at", "updated_at"});
    // Picks by parsed value and not by key, so a date that could not be read is passed over here.
    const auto first = [](std::initializer_list<std::optional<Instant>> times) -> std::optional<Instant> {
        for (const auto &time : times)
            if (time) return time;
        return std::nullopt;
    };
    // With no message time but a last_created_at of 10:00 and an update at 11:00, lastTime is
    // 10:00 and updateTime is 11:00. updateTime always has a value because `now` ends its list;
    // lastTime can stay empty.
    f.lastTime = first({lastMessage, lastCreated, latestUpdate, updated, created});
    f.updateTime = first({updated, latestUpdate, f.lastTime, now});
    // A first_time that is present decides alone, even when its text gives no date; the creation
    // time stands in only when the key is absent or null.
    f.firstTime = row.member("first_time").isNull() ? created : date(row, "first_time");
    f.latestMessageUpdatedAt = latestUpdate;

    // A support row does not consult the plain "status" key, while other rows accept it after
    // conversation_status.
    const json::View status = support ? firstOf(row, {"conversation_status", "conversation_state", "conversation_status_norm"})
                                      : firstOf(row, {"conversation_status", "status"});
    f.conversationStatus = status.isNull() ? QStringLiteral("open") : json::lenient::text(status).toLower();

    // An empty phone is left unset, so the cache holds null rather than an empty text.
    if (!phone.isEmpty()) f.phone = phone;
    f.avatarUrl = strictText(row, {"avatar_url"});
    f.labelName = strictText(row, {"label_name"});
    f.labelColor = clean(firstOf(row, {"label_color", "label_color_hex"}));
    f.assistantName = strictText(row, {"assistant_name", "assigned_to_name"});
    f.assignedToMemberId = strictText(row, {"assigned_to_member_id", "assigned_to_uuid", "assigned_to"});
    f.assignedBadgeText = strictText(row, {"assigned_badge_text", "badge_text"});
    f.assignedColorHex = clean(firstOf(row, {"assigned_color_hex", "color_hex"}));
    f.isAssignedToMe = flag(row.member("is_assigned_to_me"));
    f.isUnassigned = flag(row.member("is_unassigned"));
    for (const char *key : {"label_ids", "labels_ids"}) {
        // The first of the two keys that is not null is used alone, and the lists are not merged.
        // Numeric ids become texts, so 7 and "7" give the same label id.
        const json::View ids = row.member(key);
        if (ids.isNull()) continue;
        if (!ids.isArray()) refuse(key, "a list");
        for (const json::View labelId : ids.items()) f.labelIds.append(json::lenient::text(labelId));
        break;
    }
    // Keeps any JSON value as its encoded text. A list [1,2] is held as the text [1,2], written to
    // the cache as a list again, and so encodes the same when read back.
    if (const json::View labels = row.member("labels"); !labels.isNull()) f.labels = QString::fromUtf8(json::dump(labels));
    f.externalContactId = strictText(row, {"external_contact_id"});
    f.isBlocked = flag(firstOf(row, {"is_blocked", "blocked"}));
    f.blockedAt = date(row, "blocked_at");
    f.blockedReason = strictText(row, {"blocked_reason"});
    f.isBlacklisted = flag(row.member("is_blacklisted"));
    f.blacklistedAt = date(row, "blacklisted_at");
    f.blacklistedReason = strictText(row, {"blacklisted_reason"});
    f.presenceMemberId = strictText(row, {"presence_member_id"});
    f.lastType = strictText(row, {"last_type", "lastMessageType"});
    f.lastDurationMs = integer(firstOf(row, {"last_duration_ms", "duration_ms", "duration", "last_duration"}));
    f.lastMessageFromCustomer = flag(row.member("last_message_from_customer"));
    // A missing or unreadable count is zero.
    f.unreadCount = integer(row.member("unread_count")).value_or(0);
    if (const auto bucket = strictText(row, {"storage_bucket"})) f.storageBucket = bucket->trimmed();
    f.storageArchivedAt = date(row, "storage_archived_at");
    f.hasArchivedMessages = flag(row.member("has_archived_messages"));

    // The type, the sender flag and the duration must already be set, because the preview is
    // derived from them.
    const auto lastText = strictText(row, {"last_text"});
    if (json::lenient::isTrueFlag(row.member("last_text_is_preview"))) {
        // A row this client wrote back: its text already is the preview.
        f.lastText = lastText.value_or(QString());
    } else {
        namespace p = inbox_conversation_preview;
        // The preview gives nothing when the hints name no type it can label, for example a blank
        // text with last_type "text"; the list then shows an empty line.
        f.lastText = p::previewFromType(f.lastType, f.lastMessageFromCustomer, p::previewSeedText(lastText, row),
                                        f.lastDurationMs)
                         .value_or(QString());
    }
    return InboxConversationLocal(std::move(f));
}

// Optional values are written as null and not left out, so every map has the same keys whatever
// the row held.
Json InboxConversationLocal::toCacheMap() const {
    using namespace local_row_detail;
    const InboxConversationLocalFields &f = *_d;
    Json map = Json::object();
    map["conversation_id"] = Json(f.id);
    map["conv_id"] = Json(f.id);
    // fromMap does not read this key: it takes the source as an argument, so whoever reads a
    // cached map back has to supply it.
    map["source"] = Json(f.source);
    map["channel"] = Json(f.channel);
    map["conversation_kind"] = Json(f.conversationKind);
    map["channel_kind"] = Json(f.conversationKind);
    map["display_name"] = Json(f.displayName);
    map["computed_display_name"] = textOrNull(f.computedDisplayName);
    map["member_display_name"] = textOrNull(f.memberDisplayName);
    map["unknown_contact_display_name"] = textOrNull(f.unknownContactDisplayName);
    map["raw_display_name"] = textOrNull(f.rawDisplayName);
    map["raw_whatsapp_display_name"] = textOrNull(f.rawDisplayName);
    map["phone_norm"] = textOrNull(f.phoneNorm);
    map["phone"] = textOrNull(f.phone);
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
    // The labels as the value they encode, so that reading the map back gives the same text.
    if (f.labels.isEmpty()) map["labels"] = Json();
    else if (const json::DocumentResult labels = json::readDocument(f.labels.toUtf8())) map["labels"] = labels.root().toJson();
    else map["labels"] = Json(f.labels);
    map["external_contact_id"] = textOrNull(f.externalContactId);
    map["is_blocked"] = Json(f.isBlocked);
    map["blocked_at"] = timeOrNull(f.blockedAt);
    map["blocked_reason"] = textOrNull(f.blockedReason);
    map["last_message_from_customer"] = Json(f.lastMessageFromCustomer);
    map["last_type"] = textOrNull(f.lastType);
    map["last_duration_ms"] = f.lastDurationMs ? Json(*f.lastDurationMs) : Json();
    map["last_text"] = Json(f.lastText);
    map["last_text_is_preview"] = Json(true);
    map["conversation_status"] = Json(f.conversationStatus);
    // One time goes under all three keys. On reading back, last_message_at is the first choice for
    // lastTime, so the value chosen here wins over the update time.
    map["last_time"] = timeOrNull(f.lastTime);
    map["last_created_at"] = timeOrNull(f.lastTime);
    map["last_message_at"] = timeOrNull(f.lastTime);
    map["first_time"] = timeOrNull(f.firstTime);
    map["conversation_created_at"] = timeOrNull(f.firstTime);
    map["conversation_updated_at"] = timeOrNull(f.updateTime);
    map["updated_at"] = timeOrNull(f.updateTime);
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
    map["presence_member_id"] = textOrNull(f.presenceMemberId);
    return map;
}

} // namespace kavelin::message
