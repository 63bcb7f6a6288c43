/*
 * Turns a loosely shaped JSON row into a ChatMessageLocal and decides which of two copies of a
 * message is newer. fromMap reads the fields through small helpers that share one ok flag: absent
 * values fall back to other keys, metadata or defaults, while a value of the wrong type clears the
 * flag and in the end rejects the whole row. Delivery status is worked out last, because it draws
 * on the times, external id and metadata read before it. readMediaList follows the same pattern
 * for attachments, with a flag for each element.
 */
#include "message/chat/local/chat_message_local.h"

#include "message/chat/models/message_status.h"
#include "message/chat/utils/values/json_values.h"

#include <QMimeDatabase>
#include <algorithm>
#include <cmath>

namespace kavelin::message {

namespace chat_message_local {

bool present(json::View row, const char *key) {
    return !row.member(key).isNull();
}

// Only ever clears ok, so a caller can read many fields and test the flag once. Null gives none
// and leaves ok alone; a number such as 5 gives none and clears it.
std::optional<QString> optionalText(json::View row, const char *key, bool &ok) {
    const json::View value = row.member(key);
    if (value.isNull()) return std::nullopt;
    if (!value.isString()) {
        ok = false;
        return std::nullopt;
    }
    return value.string();
}

// Only a value that is not a string clears ok; what the parser makes of a string does not affect
// the flag.
std::optional<Instant> optionalDate(json::View row, const char *key, bool &ok) {
    const json::View value = row.member(key);
    if (value.isNull()) return std::nullopt;
    if (!value.isString()) {
        ok = false;
        return std::nullopt;
    }
    return parseChatMessageDate(value);
}

QString mimeTypeForPath(const QString &path) {
    static const QMimeDatabase database;
    // A signed URL carries its token after "?"; only the path names the file.
    const QString file = path.section(QLatin1Char('?'), 0, 0).section(QLatin1Char('#'), 0, 0);
    // Matches by extension alone, without opening a file: "a/photo.png?token=x" is looked up as
    // "a/photo.png" and gives image/png.
    const QMimeType type = database.mimeTypeForFile(file, QMimeDatabase::MatchExtension);
    if (!type.isValid() || type.isDefault()) return QStringLiteral("application/octet-stream");
    return type.name();
}

namespace {

// The first present value among `keys`, as text (any kind turned into its text form).
std::optional<QString> firstAsText(json::View map, std::initializer_list<const char *> keys) {
    for (const char *key : keys) {
        const json::View value = map.member(key);
        if (!value.isNull()) return json_values::text(value);
    }
    return std::nullopt;
}

} // namespace

// None means a malformed element and fails the whole list; a value that is not an array gives an
// empty list, which is valid. Elements without a usable path are skipped.
std::optional<QList<MessageMedia>> readMediaList(json::View value, MediaForm form) {
    QList<MessageMedia> items;
    if (!value.isArray()) return items;
    for (const json::View element : value.items()) {
        if (element.isString()) {
            const QString path = element.string();
            if (path.isEmpty()) continue;
            MessageMedia medium;
            medium.path = path;
            // Only the view form guesses a type from the path; the cache form stores the generic
            // one.
            medium.mime = form == MediaForm::view ? mimeTypeForPath(path) : QStringLiteral("application/octet-stream");
            items.append(medium);
            continue;
        }
        if (!element.isObject()) continue;
        const std::optional<QString> signedUrl = firstAsText(element, {"signedUrl", "signed_url"});
        const std::optional<QString> url = firstAsText(element, {"url", "publicUrl", "public_url", "remoteUrl", "remote_url"});
        std::optional<QString> path = firstAsText(element, {"path", "remotePath", "remote_path", "file_url"});
        // Without a path of its own the medium is addressed by its signed URL, and failing that by
        // its plain URL.
        if (!path) path = signedUrl ? signedUrl : url;
        bool ok = true;
        const std::optional<QString> bucket = optionalText(element, "bucket", ok);
        std::optional<QString> name = optionalText(element, "name", ok);
        if (!name) name = optionalText(element, "filename", ok);
        if (!name) name = optionalText(element, "file_name", ok);
        std::optional<qint64> durationMs;
        // The first key that is not null decides. If its value is not a whole number the list
        // fails, and the later keys are not tried.
        for (const char *key : {"durationMs", "duration_ms", "duration"}) {
            const json::View duration = element.member(key);
            if (duration.isNull()) continue;
            const std::optional<qint64> whole = json_values::wholeNumber(duration);
            if (!whole) ok = false;
            durationMs = whole;
            break;
        }
        // Tested before the path, so a wrongly typed name or bucket fails the list even on an
        // element that would have been skipped.
        if (!ok) return std::nullopt;
        if (!path || path->isEmpty()) continue;
        MessageMedia medium;
        medium.path = *path;
        const std::optional<QString> mime = firstAsText(element, {"mime", "media_type", "type"});
        // The cache form keeps an empty type as it was given; the view form replaces it with one
        // derived from the path.
        if (mime && (form == MediaForm::cache || !mime->isEmpty())) medium.mime = *mime;
        else medium.mime = form == MediaForm::view ? mimeTypeForPath(*path) : QStringLiteral("application/octet-stream");
        medium.bucket = bucket;
        medium.name = name;
        medium.durationMs = durationMs;
        medium.localPath = firstAsText(element, {"localPath", "local_path"});
        medium.url = url;
        medium.signedUrl = signedUrl;
        items.append(medium);
    }
    return items;
}

} // namespace chat_message_local

// Surrounding spaces are dropped, and a time without an offset is read as local time, so its
// instant depends on the machine's time zone.
std::optional<Instant> parseChatMessageDate(json::View value) {
    if (!value.isString()) return std::nullopt;
    return Instant::parseIso8601(value.string().trimmed(), Instant::MissingOffset::local);
}

namespace {

// A value that is not a string is passed over in favour of the other spelling, and no error is
// raised. An empty string counts as found.
std::optional<QString> localMetadataText(const Json &metadata, const char *key, const char *alternative) {
    for (const char *name : {key, alternative}) {
        const Json &value = json::member(metadata, name);
        if (value.is_string()) return json::string(value);
    }
    return std::nullopt;
}

// Keeps order and duplicates, turns other kinds such as numbers into text, and drops null and
// empty entries.
QStringList localBlockerIds(json::View value) {
    QStringList ids;
    if (!value.isArray()) return ids;
    for (const json::View element : value.items()) {
        const QString id = element.isNull() ? QString() : json_values::text(element);
        if (!id.isEmpty()) ids.append(id);
    }
    return ids;
}

std::optional<double> localCoordinate(json::View value) {
    if (!value.isNumber()) return std::nullopt;
    const double number = value.number();
    return std::isfinite(number) ? std::optional<double>(number) : std::nullopt;
}

// The queue time is left out, so it plays no part in isNewerThan. None when the row has no other
// time.
std::optional<Instant> latestOf(const ChatMessageLocal &row) {
    std::optional<Instant> latest;
    for (const auto &time : {row.updatedAt, row.editedAt, row.deletedAt, row.readAt, row.deliveredAt, row.createdAt})
        if (time && (!latest || *time > *latest)) latest = time;
    return latest;
}

} // namespace

std::optional<ChatMessageLocal> ChatMessageLocal::fromMap(json::View map) {
    using namespace chat_message_local;
    if (!map.isObject()) return std::nullopt;
    bool ok = true;
    ChatMessageLocal row;
    const json::View rawMetadata = map.member("metadata");
    row.metadata = rawMetadata.isObject() ? rawMetadata.toJson() : Json::object();
    std::optional<QString> metadataClientId;
    std::optional<QString> metadataExternalId;
    if (!row.metadata.empty()) {
        metadataClientId = localMetadataText(row.metadata, "client_message_id", "clientMessageId");
        metadataExternalId = localMetadataText(row.metadata, "external_message_id", "externalMessageId");
    }
    const json::View blockers = map.member("blocker_member_ids");
    // Any value in the row beats the metadata, even an empty list: [] in the row with ["a"] in the
    // metadata gives no blockers.
    if (!blockers.isNull()) row.blockerMemberIds = localBlockerIds(blockers);
    else if (!row.metadata.empty()) row.blockerMemberIds = localBlockerIds(json::member(row.metadata, "blocker_member_ids"));

    row.externalMessageId = optionalText(map, "external_message_id", ok);
    if (!row.externalMessageId) row.externalMessageId = metadataExternalId;
    row.deliveredAt = optionalDate(map, "delivered_at", ok);
    row.readAt = optionalDate(map, "read_at", ok);
    row.createdAt = optionalDate(map, "created_at", ok);
    row.updatedAt = optionalDate(map, "updated_at", ok);
    row.editedAt = optionalDate(map, "edited_at", ok);
    row.deletedAt = optionalDate(map, "deleted_at", ok);
    // The choice depends on the key holding a value, not on that value parsing, so an unreadable
    // client_queued_at does not fall back to queued_at.
    row.clientQueuedAt = present(map, "client_queued_at") ? optionalDate(map, "client_queued_at", ok)
                                                          : optionalDate(map, "queued_at", ok);

    const std::optional<QString> id = optionalText(map, "id", ok);
    std::optional<QString> convId = optionalText(map, "conversation_id", ok);
    if (!convId) convId = optionalText(map, "conv_id", ok);
    // Both ids are required, so a row lacking either is rejected even though ok is still true.
    if (!id || !convId) return std::nullopt;
    row.id = *id;
    row.convId = *convId;
    row.channel = optionalText(map, "channel", ok).value_or(QStringLiteral("visitors"));
    row.clientMessageId = optionalText(map, "client_message_id", ok);
    if (!row.clientMessageId) row.clientMessageId = metadataClientId;
    for (const char *key : {"client_enqueue_order", "enqueue_order"}) {
        const json::View order = map.member(key);
        if (order.isNull()) continue;
        // Only a value that is not a number rejects the row. A fraction that wholeNumber does not
        // accept is cut toward zero, 7.9 to 7 and -7.9 to -7. The bound stays just under the
        // qint64 maximum of about 9.22e18, beyond which the cast would be undefined; larger
        // numbers leave the order unset.
        if (!order.isNumber()) ok = false;
        else if (const auto whole = json_values::wholeNumber(order)) row.clientEnqueueOrder = whole;
        else if (std::isfinite(order.number()) && std::abs(order.number()) < 9.2e18)
            row.clientEnqueueOrder = qint64(std::trunc(order.number()));
        break;
    }
    row.sender = optionalText(map, "sender", ok).value_or(QStringLiteral("user"));
    row.senderRole = optionalText(map, "sender_role", ok).value_or(QStringLiteral("visitor"));
    row.fromUser = false;
    row.visitorId = optionalText(map, "visitor_id", ok);
    row.memberId = optionalText(map, "member_id", ok);
    row.assistantId = optionalText(map, "assistant_id", ok);
    row.firstName = optionalText(map, "first_name", ok);
    row.avatarUrl = optionalText(map, "avatar_url", ok);
    row.phone = optionalText(map, "phone", ok);
    row.countryIso = optionalText(map, "country_iso", ok);
    // The first key that is not null wins, even with an empty string: "text" set to "" hides a
    // filled "body".
    for (const char *key : {"text", "normalized_text", "normalizedText", "body"}) {
        if (!present(map, key)) continue;
        row.text = optionalText(map, key, ok);
        break;
    }
    row.type = optionalText(map, "type", ok).value_or(QStringLiteral("text"));
    row.fileUrl = optionalText(map, "file_url", ok);
    const auto media = readMediaList(map.member("media"), MediaForm::cache);
    if (!media) return std::nullopt;
    row.media = *media;
    // A coordinate of the wrong type is simply left unset, unlike the duration below, which
    // rejects the row.
    row.lat = localCoordinate(map.member("lat"));
    row.lng = localCoordinate(map.member("lng"));
    const json::View duration = map.member("duration");
    if (!duration.isNull()) {
        row.duration = json_values::wholeNumber(duration);
        if (!row.duration) ok = false;
    }
    const std::optional<QString> status = optionalText(map, "status", ok);
    // Must stay after the last read that can clear ok, which is the status itself.
    if (!ok) return std::nullopt;
    row.status = effectiveDeliveryStatus({.status = status ? readDeliveryStatus(*status) : std::nullopt,
                                          .deliveredAt = row.deliveredAt,
                                          .readAt = row.readAt,
                                          .externalMessageId = row.externalMessageId.value_or(QString()),
                                          .metadata = &row.metadata});
    return row;
}

// Delivery rank comes first and time only breaks a tie: a row of rank 2 beats one of rank 1 even
// if its times are older. With equal rank and equal latest time neither row is newer.
bool ChatMessageLocal::isNewerThan(const ChatMessageLocal &other) const {
    // Ranked again from the row's own evidence, without its metadata.
    const auto rankOf = [](const ChatMessageLocal &row) {
        return deliveryStatusRank(effectiveDeliveryStatus({.status = row.status,
                                                           .deliveredAt = row.deliveredAt,
                                                           .readAt = row.readAt,
                                                           .externalMessageId = row.externalMessageId.value_or(QString())}));
    };
    const int mine = rankOf(*this);
    const int theirs = rankOf(other);
    if (mine != theirs) return mine > theirs;
    const std::optional<Instant> myLatest = latestOf(*this);
    const std::optional<Instant> theirLatest = latestOf(other);
    // A row without any time never wins a tie, even against another one without.
    if (!myLatest) return false;
    if (!theirLatest) return true;
    return *myLatest > *theirLatest;
}

} // namespace kavelin::message
