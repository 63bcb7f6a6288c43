/*
 * Turns JSON rows from the message cache into chat messages and decides which of two copies of a
 * message is the later one. A row's members are first sorted into slots, then read field by field
 * through small readers that share one `ok` flag: a missing value leaves a field empty, a value of
 * the wrong kind clears the flag. The flag is tested once the fields are read, and a cleared one
 * drops the whole row. The delivery status comes last, because it is worked out from dates,
 * external id and metadata already stored in the row. Media lists have their own reader, which
 * takes the cache's and the views' forms.
 */
#include "local_rows/chat_message_local.h"

#include "chat_models/message_status.h"
#include "chat_values/json_values.h"

#include <QMimeDatabase>
#include <array>
#include <string_view>
#include <vector>
#include <algorithm>
#include <cmath>

namespace kavelin::message {

namespace chat_message_local {

bool present(json::View row, const char *key) {
    return !row.member(key).isNull();
}

// Leaves `ok` untouched on success and never sets it to true, so one flag, started as true by the
// caller, can gather the outcome of many reads.
std::optional<QString> optionalText(json::View row, const char *key, bool &ok) {
    const json::View value = row.member(key);
    if (value.isNull()) return std::nullopt;
    if (!value.isString()) {
        ok = false;
        return std::nullopt;
    }
    return value.string();
}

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
    // Matching by extension alone needs no file on disk, which matters because the path may be a
    // storage path or URL. "a/photo.png?token=x" has been cut to "a/photo.png" by now and gives
    // "image/png".
    const QMimeType type = database.mimeTypeForFile(file, QMimeDatabase::MatchExtension);
    if (!type.isValid() || type.isDefault()) return QStringLiteral("application/octet-stream");
    return type.name();
}

namespace {

// The first present value among `keys`, as text (any kind turned into its text form).
std::optional<QString> firstAsText(json::View map, std::initializer_list<const char *> keys) {
    // The first value that is not null ends the search even when its text is empty, so an empty
    // text under an early key hides a filled one under a later key.
    for (const char *key : keys) {
        const json::View value = map.member(key);
        if (!value.isNull()) return json_values::text(value);
    }
    return std::nullopt;
}

} // namespace

// Two kinds of bad item are told apart: one without a usable path is skipped and the rest kept,
// while one with a wrongly typed bucket, name or duration makes the whole list fail. The type
// check comes first, so such an item fails the list even if it has no path.
std::optional<QList<MessageMedia>> readMediaList(json::View value, MediaForm form) {
    QList<MessageMedia> items;
    if (!value.isArray()) return items;
    for (const json::View element : value.items()) {
        if (element.isString()) {
            const QString path = element.string();
            if (path.isEmpty()) continue;
            MessageMedia medium;
            medium.path = path;
            medium.mime = form == MediaForm::view ? mimeTypeForPath(path) : QStringLiteral("application/octet-stream");
            items.append(medium);
            continue;
        }
        if (!element.isObject()) continue;
        const std::optional<QString> signedUrl = firstAsText(element, {"signedUrl", "signed_url"});
        const std::optional<QString> url = firstAsText(element, {"url", "publicUrl", "public_url", "remoteUrl", "remote_url"});
        std::optional<QString> path = firstAsText(element, {"path", "remotePath", "remote_path", "file_url"});
        // Without a storage path the signed URL stands in, then the plain URL, so an item that has
        // only a link is still kept.
        if (!path) path = signedUrl ? signedUrl : url;
        bool ok = true;
        const std::optional<QString> bucket = optionalText(element, "bucket", ok);
        std::optional<QString> name = optionalText(element, "name", ok);
        if (!name) name = optionalText(element, "filename", ok);
        if (!name) name = optionalText(element, "file_name", ok);
        std::optional<qint64> durationMs;
        // The first key that is not null decides: {"durationMs": null, "duration": 1200} gives
        // 1200, whereas a `durationMs` that is no whole number fails the list without a look at
        // `duration`.
        for (const char *key : {"durationMs", "duration_ms", "duration"}) {
            const json::View duration = element.member(key);
            if (duration.isNull()) continue;
            const std::optional<qint64> whole = json_values::wholeNumber(duration);
            if (!whole) ok = false;
            durationMs = whole;
            break;
        }
        if (!ok) return std::nullopt;
        if (!path || path->isEmpty()) continue;
        MessageMedia medium;
        medium.path = *path;
        const std::optional<QString> mime = firstAsText(element, {"mime", "media_type", "type"});
        // The two forms differ on an empty MIME text: the cache form keeps it as stored, the view
        // form treats it as missing and looks the type up from the path.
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

std::optional<Instant> parseChatMessageDate(json::View value) {
    if (!value.isString()) return std::nullopt;
    return Instant::parseIso8601(value.string().trimmed(), Instant::MissingOffset::local);
}

namespace {

// A value that is not text is passed over in favour of the alternative spelling and no flag is
// touched, so odd metadata cannot cause a row to be dropped.
std::optional<QString> localMetadataText(const Json &metadata, const char *key, const char *alternative) {
    for (const char *name : {key, alternative}) {
        const Json &value = json::member(metadata, name);
        if (value.is_string()) return json::string(value);
    }
    return std::nullopt;
}

// Elements of other kinds are turned into text, so a numeric id 42 becomes "42". Nulls and empty
// texts are left out; order and duplicates are kept.
QStringList localBlockerIds(json::View value) {
    QStringList ids;
    if (!value.isArray()) return ids;
    for (const json::View element : value.items()) {
        const QString id = element.isNull() ? QString() : json_values::text(element);
        if (!id.isEmpty()) ids.append(id);
    }
    return ids;
}

// Takes no `ok` flag on purpose of its callers' contract: a coordinate that is text, infinite or
// not a number is lost, but the message itself survives.
std::optional<double> localCoordinate(json::View value) {
    if (!value.isNumber()) return std::nullopt;
    const double number = value.number();
    return std::isfinite(number) ? std::optional<double>(number) : std::nullopt;
}

// The client's queue time is not among the candidates, so it has no say in which copy is newer.
// Nothing is returned when all six times are missing.
std::optional<Instant> latestOf(const ChatMessageLocal &row) {
    std::optional<Instant> latest;
    for (const auto &time : {row.updatedAt, row.editedAt, row.deletedAt, row.readAt, row.deliveredAt, row.createdAt})
        if (time && (!latest || *time > *latest)) latest = time;
    return latest;
}

} // namespace

namespace chat_message_local_read {

// The keys a cached row is read from, in one enumeration so that a row's members are sorted into
// their slots in one pass (a cached row holds 32 members: looking each key up again would cost a
// hashed search per key).
enum class RowKey : int {
    // The order must match `kRowKeyNames` entry for entry, since a name's index there is used as
    // the slot number here. `count` stays last because it sizes the slot array.
    metadata, blockerMemberIds, externalMessageId, deliveredAt, readAt, createdAt, updatedAt, editedAt, deletedAt,
    clientQueuedAt, queuedAt, id, conversationId, convId, channel, clientMessageId, clientEnqueueOrder, enqueueOrder,
    sender, senderRole, visitorId, memberId, assistantId, firstName, avatarUrl, phone, countryIso, text, normalizedText,
    normalizedTextCamel, body, type, fileUrl, media, lat, lng, duration, status, count
};

constexpr std::string_view kRowKeyNames[] = {
    "metadata", "blocker_member_ids", "external_message_id", "delivered_at", "read_at", "created_at", "updated_at",
    "edited_at", "deleted_at", "client_queued_at", "queued_at", "id", "conversation_id", "conv_id", "channel",
    "client_message_id", "client_enqueue_order", "enqueue_order", "sender", "sender_role", "visitor_id", "member_id",
    "assistant_id", "first_name", "avatar_url", "phone", "country_iso", "text", "normalized_text", "normalizedText", "body",
    "type", "file_url", "media", "lat", "lng", "duration", "status"};
// Catches a name added on one side only. Two names swapped would still pass and would fill each
// other's fields.
static_assert(std::size(kRowKeyNames) == std::size_t(RowKey::count));

// A row's known members by key; a repeated key keeps its last value, as a member look-up answers.
class RowMembers {
public:
    explicit RowMembers(json::View row) {
        for (const json::View::Member member : row.members())
            if (const int slot = slotOf(member.key); slot >= 0) _values[std::size_t(slot)] = member.value;
    }
    // A key the row lacks answers with a default view, which the readers test with isNull() just
    // as they do a stored null.
    json::View operator[](RowKey key) const { return _values[std::size_t(key)]; }

private:
    static int slotOf(std::string_view key) {
        // Names are grouped by length once, on first use, so a look-up compares only names as long
        // as the key: "lat" meets just "lat" and "lng". The longest name now has 20 characters; a
        // new one must stay below 24, because filling the table does not check the index.
        static const auto byLength = [] {
            std::array<std::vector<std::pair<std::string_view, int>>, 24> table;
            for (int i = 0; i < int(RowKey::count); ++i) table[kRowKeyNames[i].size()].push_back({kRowKeyNames[i], i});
            return table;
        }();
        // A key of 24 or more characters has no group and cannot be a known name, so it is ignored
        // like other unknown members.
        if (key.size() >= byLength.size()) return -1;
        for (const auto &[name, slot] : byLength[key.size()])
            if (name == key) return slot;
        return -1;
    }
    std::array<json::View, std::size_t(RowKey::count)> _values{};
};

std::optional<QString> textOf(json::View value, bool &ok) {
    if (value.isNull()) return std::nullopt;
    if (!value.isString()) {
        ok = false;
        return std::nullopt;
    }
    return value.string();
}

// Text that does not parse as a date leaves `ok` alone: the field stays empty and the row is kept.
// Only a value that is not text counts against the row.
std::optional<Instant> dateOf(json::View value, bool &ok) {
    if (value.isNull()) return std::nullopt;
    if (!value.isString()) {
        ok = false;
        return std::nullopt;
    }
    return parseChatMessageDate(value);
}

} // namespace chat_message_local_read

std::optional<ChatMessageLocal> ChatMessageLocal::fromMap(json::View map) {
    using namespace chat_message_local;
    using namespace chat_message_local_read;
    using K = RowKey;
    if (!map.isObject()) return std::nullopt;
    const RowMembers in(map);
    bool ok = true;
    ChatMessageLocal row;
    const json::View rawMetadata = in[K::metadata];
    // Metadata of another kind is replaced by an empty object instead of failing the row, so the
    // look-ups below can rely on an object.
    row.metadata = rawMetadata.isObject() ? rawMetadata.toJson() : Json::object();
    std::optional<QString> metadataClientId;
    std::optional<QString> metadataExternalId;
    if (!row.metadata.empty()) {
        metadataClientId = localMetadataText(row.metadata, "client_message_id", "clientMessageId");
        metadataExternalId = localMetadataText(row.metadata, "external_message_id", "externalMessageId");
    }
    const json::View blockers = in[K::blockerMemberIds];
    // The row's own field wins whenever it is not null. If it is not a list the result is empty,
    // and the metadata is not consulted.
    if (!blockers.isNull()) row.blockerMemberIds = localBlockerIds(blockers);
    else if (!row.metadata.empty()) row.blockerMemberIds = localBlockerIds(json::member(row.metadata, "blocker_member_ids"));

    row.externalMessageId = textOf(in[K::externalMessageId], ok);
    // The metadata fills in only for an absent or null field; an empty text in the row itself is
    // kept.
    if (!row.externalMessageId) row.externalMessageId = metadataExternalId;
    row.deliveredAt = dateOf(in[K::deliveredAt], ok);
    row.readAt = dateOf(in[K::readAt], ok);
    row.createdAt = dateOf(in[K::createdAt], ok);
    row.updatedAt = dateOf(in[K::updatedAt], ok);
    row.editedAt = dateOf(in[K::editedAt], ok);
    row.deletedAt = dateOf(in[K::deletedAt], ok);
    // The choice rests on presence, not on parsing: a `client_queued_at` whose text is no date
    // gives nothing, and `queued_at` is not tried.
    row.clientQueuedAt = !in[K::clientQueuedAt].isNull() ? dateOf(in[K::clientQueuedAt], ok) : dateOf(in[K::queuedAt], ok);

    const std::optional<QString> id = textOf(in[K::id], ok);
    std::optional<QString> convId = textOf(in[K::conversationId], ok);
    if (!convId) convId = textOf(in[K::convId], ok);
    // Both ids are required, but only their presence is tested, so an empty text passes.
    if (!id || !convId) return std::nullopt;
    row.id = *id;
    row.convId = *convId;
    row.channel = textOf(in[K::channel], ok).value_or(QStringLiteral("visitors"));
    row.clientMessageId = textOf(in[K::clientMessageId], ok);
    if (!row.clientMessageId) row.clientMessageId = metadataClientId;
    // The first key that is not null settles the order, even if no number can be taken from it. A
    // fraction is cut towards zero, 7.9 to 7 and -2.5 to -2. The bound of 9.2e18 lies just under
    // the largest qint64 (about 9.223e18), which keeps the conversion defined; larger or infinite
    // numbers leave the field empty without failing the row.
    for (const K key : {K::clientEnqueueOrder, K::enqueueOrder}) {
        const json::View order = in[key];
        if (order.isNull()) continue;
        if (!order.isNumber()) ok = false;
        else if (const auto whole = json_values::wholeNumber(order)) row.clientEnqueueOrder = whole;
        else if (std::isfinite(order.number()) && std::abs(order.number()) < 9.2e18)
            row.clientEnqueueOrder = qint64(std::trunc(order.number()));
        break;
    }
    row.sender = textOf(in[K::sender], ok).value_or(QStringLiteral("user"));
    row.senderRole = textOf(in[K::senderRole], ok).value_or(QStringLiteral("visitor"));
    row.fromUser = false;
    row.visitorId = textOf(in[K::visitorId], ok);
    row.memberId = textOf(in[K::memberId], ok);
    row.assistantId = textOf(in[K::assistantId], ok);
    row.firstName = textOf(in[K::firstName], ok);
    row.avatarUrl = textOf(in[K::avatarUrl], ok);
    row.phone = textOf(in[K::phone], ok);
    row.countryIso = textOf(in[K::countryIso], ok);
    // Only the first field that is not null is read. An empty `text` therefore gives an empty
    // message text even if `body` is filled, and a wrong kind in a later field goes unnoticed.
    for (const K key : {K::text, K::normalizedText, K::normalizedTextCamel, K::body}) {
        if (in[key].isNull()) continue;
        row.text = textOf(in[key], ok);
        break;
    }
    row.type = textOf(in[K::type], ok).value_or(QStringLiteral("text"));
    row.fileUrl = textOf(in[K::fileUrl], ok);
    const auto media = readMediaList(in[K::media], MediaForm::cache);
    if (!media) return std::nullopt;
    row.media = *media;
    row.lat = localCoordinate(in[K::lat]);
    row.lng = localCoordinate(in[K::lng]);
    const json::View duration = in[K::duration];
    if (!duration.isNull()) {
        // Stricter than the enqueue order above: a duration that is no whole number fails the row
        // and is not truncated.
        row.duration = json_values::wholeNumber(duration);
        if (!row.duration) ok = false;
    }
    const std::optional<QString> status = textOf(in[K::status], ok);
    if (!ok) return std::nullopt;
    // A status text that is absent or not recognised goes in as nothing, leaving the result to the
    // other evidence. The fields passed here must be final by now, above all `externalMessageId`
    // with its metadata fallback.
    row.status = effectiveDeliveryStatus({.status = status ? readDeliveryStatus(*status) : std::nullopt,
                                          .deliveredAt = row.deliveredAt,
                                          .readAt = row.readAt,
                                          .externalMessageId = row.externalMessageId.value_or(QString()),
                                          .metadata = &row.metadata});
    return row;
}

// The comparison is strict: copies with equal rank and equal latest time are not newer than each
// other, in either direction. Rank outweighs time, so a higher-ranked copy wins even with older
// dates.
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
    // This test has to come first: when both copies lack times the answer is false, while a copy
    // with a time beats one without.
    if (!myLatest) return false;
    if (!theirLatest) return true;
    return *myLatest > *theirLatest;
}

} // namespace kavelin::message
