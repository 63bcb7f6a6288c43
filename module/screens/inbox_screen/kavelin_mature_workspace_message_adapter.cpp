/*
 * Turns workspace messages into the records that chat bubbles draw, and compares messages so that
 * a record already made can be kept. A message is screened first (hidden, workspace id, own id);
 * mapScoped then settles its type, media, metadata, sender and outbox flags. The list functions do
 * this message by message; those given the rows shown before look each message up there and map it
 * only when it is new or changed. Reuse is right only while the comparison covers what the mapping
 * reads, so the two must be changed together.
 */
#include "inbox_screen/kavelin_mature_workspace_message_adapter.h"

#include "chat_media/chat_media_storage_access_policy.h"
#include "chat_media/chat_media_url_normalizer.h"
#include "runtime/diagnostics/debug_log.h"

#include <QHash>
#include <QUrl>
#include <algorithm>
#include <optional>
#include <vector>

namespace kavelin::mature_workspace {

namespace message_adapter {

// Absent and blank text both give an empty string, so a comparison with a literal simply fails for
// them.
QString lowerTrimmed(const std::optional<QString> &text) {
    return text ? text->trimmed().toLower() : QString();
}

std::optional<QString> nonEmptyTrimmed(const std::optional<QString> &text) {
    if (!text) return std::nullopt;
    const QString trimmed = text->trimmed();
    if (trimmed.isEmpty()) return std::nullopt;
    return trimmed;
}

// The workspace id trimmed and lower-cased, when it is a UUID of versions 1 to 5.
std::optional<QString> scopedWorkspaceId(const KavelinWorkspaceMessage &message) {
    // The trimmed, lower-case form is what gets checked and what is later written into the
    // metadata, not the message's own spelling.
    const QString id = lowerTrimmed(message.workspaceId);
    if (!ChatMediaUrlNormalizer::isUuid(id)) return std::nullopt;
    return id;
}

// Folds the spellings of one kind into the type the bubbles use: " PTT " gives "audio", "document"
// gives "file", and a blank type gives "text". A type with no synonym here passes through in lower
// case.
QString officialType(const QString &type) {
    const QString value = type.trimmed().toLower();
    if (value == QLatin1String("voice_note") || value == QLatin1String("voice-note") || value == QLatin1String("ptt"))
        return QStringLiteral("audio");
    if (value == QLatin1String("document")) return QStringLiteral("file");
    if (value == QLatin1String("photo")) return QStringLiteral("image");
    if (value.isEmpty()) return QStringLiteral("text");
    return value;
}

// The file ending decides first, and the displayed type only settles ".webm" and paths with no
// listed ending. The ending is that of the whole text, so "a.png?x=1" counts as having none and an
// "image" message then gives "image/jpeg".
QString mimeFor(const QString &displayedType, const QString &path) {
    const QString lower = path.toLower();
    if (lower.endsWith(QLatin1String(".webp"))) return QStringLiteral("image/webp");
    if (lower.endsWith(QLatin1String(".png"))) return QStringLiteral("image/png");
    if (lower.endsWith(QLatin1String(".gif"))) return QStringLiteral("image/gif");
    if (lower.endsWith(QLatin1String(".jpg")) || lower.endsWith(QLatin1String(".jpeg"))) return QStringLiteral("image/jpeg");
    if (lower.endsWith(QLatin1String(".webm")))
        return displayedType == QLatin1String("audio") ? QStringLiteral("audio/webm") : QStringLiteral("video/webm");
    if (lower.endsWith(QLatin1String(".ogg")) || lower.endsWith(QLatin1String(".opus"))) return QStringLiteral("audio/ogg");
    if (lower.endsWith(QLatin1String(".mp3"))) return QStringLiteral("audio/mpeg");
    if (lower.endsWith(QLatin1String(".m4a"))) return QStringLiteral("audio/mp4");
    if (lower.endsWith(QLatin1String(".mp4"))) return QStringLiteral("video/mp4");
    if (lower.endsWith(QLatin1String(".pdf"))) return QStringLiteral("application/pdf");
    if (displayedType == QLatin1String("image") || displayedType == QLatin1String("sticker"))
        return QStringLiteral("image/jpeg");
    if (displayedType == QLatin1String("video")) return QStringLiteral("video/mp4");
    if (displayedType == QLatin1String("audio") || displayedType == QLatin1String("voice")) return QStringLiteral("audio/ogg");
    return QStringLiteral("application/octet-stream");
}

QString fileNameOf(const QString &path) {
    const QUrl url(path);
    if (!url.isValid()) return QStringLiteral("media");
    const QString urlPath = url.path();
    if (urlPath.isEmpty()) return QStringLiteral("media");
    if (urlPath.endsWith(QLatin1Char('/'))) return QString();
    const QString last = urlPath.section(QLatin1Char('/'), -1);
    return last.isEmpty() ? QStringLiteral("media") : last;
}

// Both conditions must hold: a location message with real text keeps it, and the same words in
// another type of message are left alone.
bool isLocationPlaceholder(const KavelinWorkspaceMessage &message, const QString &text) {
    return message.type.trimmed().toLower() == QLatin1String("location") &&
           text.toLower().contains(QLatin1String("unsupported whatsapp message type: location"));
}

// The text goes before the body. A blank or placeholder text does not end the search, so the body
// can still supply the caption; with neither, the caption is empty.
QString caption(const KavelinWorkspaceMessage &message) {
    for (const auto &candidate : {message.text(), message.body()}) {
        if (!candidate) continue;
        const QString trimmed = candidate->trimmed();
        if (!trimmed.isEmpty() && !isLocationPlaceholder(message, trimmed)) return trimmed;
    }
    return {};
}

// Settles the link first, then the bucket, then the path, because each choice rests on the one
// before. The result may have an empty path; mapScoped drops such an entry.
MessageMedia mediaEntry(const KavelinWorkspaceMediaDescriptor &descriptor, const QString &displayedType) {
    const QString path = descriptor.storagePath ? descriptor.storagePath->trimmed() : QString();
    std::optional<QString> url = nonEmptyTrimmed(descriptor.url);
    const std::optional<QString> hint = descriptor.bucket;

    // The first candidate that yields a storage reference wins: stored path, then signed link,
    // then plain link. The signed link serves only for this lookup and is not itself put in the
    // entry.
    std::optional<ChatMediaStorageRef> descriptorRef;
    for (const auto &candidate : {std::optional<QString>(path), descriptor.signedUrl, url}) {
        const auto text = nonEmptyTrimmed(candidate);
        if (!text) continue;
        descriptorRef = ChatMediaUrlNormalizer::tryExtractStorageRef(*text, hint);
        if (descriptorRef) break;
    }
    // Read from the link alone, since descriptorRef may come from another candidate and the check
    // below has to judge this very link.
    const std::optional<ChatMediaStorageRef> urlRef =
        url ? ChatMediaUrlNormalizer::tryExtractStorageRef(*url, hint) : std::nullopt;

    // A raw link into a private bucket never survives: only bucket and path go on.
    if (url && ((urlRef && ChatMediaStorageAccessPolicy::requiresSignedUrl(urlRef->bucket)) ||
                ChatMediaStorageAccessPolicy::mustResolveBeforeDirectProbe(*url, hint)))
        url.reset();

    // A link that is kept names its own bucket or none at all; the descriptor's bucket is not
    // attached to it. Without a link, the descriptor's bucket goes before the one read from a
    // reference.
    std::optional<QString> bucket;
    if (url) {
        if (urlRef) bucket = urlRef->bucket;
    } else if (descriptor.bucket && !descriptor.bucket->trimmed().isEmpty()) {
        bucket = descriptor.bucket;
    } else if (descriptorRef) {
        bucket = descriptorRef->bucket;
    }

    QString entryPath;
    // For a private bucket the path inside the extracted reference is preferred, as the stored
    // path may itself be text from which bucket and path had to be read. The later branches take
    // the kept link, the stored path, then the reference.
    if (!url && ChatMediaStorageAccessPolicy::requiresSignedUrl(bucket)) {
        entryPath = descriptorRef ? descriptorRef->path : path;
    } else if (url) {
        entryPath = *url;
    } else if (!path.isEmpty()) {
        entryPath = path;
    } else if (descriptorRef) {
        entryPath = descriptorRef->path;
    }

    MessageMedia media;
    media.path = entryPath;
    // A type given by the descriptor is taken as it stands; only an absent or blank one is worked
    // out from the chosen path.
    media.mime = descriptor.mimeType && !descriptor.mimeType->trimmed().isEmpty() ? *descriptor.mimeType
                                                                                   : mimeFor(displayedType, entryPath);
    media.bucket = bucket;
    media.name = descriptor.fileName && !descriptor.fileName->isEmpty() ? descriptor.fileName
                                                                        : std::optional<QString>(fileNameOf(entryPath));
    media.durationMs = descriptor.durationMs;
    // Set only when the link passed the private-bucket check; otherwise the entry carries just its
    // path and, if known, its bucket.
    media.url = url;
    return media;
}

// An entry may have no bucket of its own, for example a kept link that yielded no reference; its
// display path is then tried once more, this time without a bucket hint.
bool isPrivateEntry(const MessageMedia &media) {
    std::optional<QString> bucket = media.bucket;
    if (!bucket || bucket->trimmed().isEmpty()) {
        const auto ref = ChatMediaUrlNormalizer::tryExtractStorageRef(media.displayPath());
        if (ref) bucket = ref->bucket;
    }
    return ChatMediaStorageAccessPolicy::requiresSignedUrl(bucket);
}

// Strict parsing refuses malformed text instead of repairing it, and the scheme test shuts out
// bare object paths such as "a/b.png", which are valid relative URLs.
bool isHttpUrl(const QString &text) {
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid()) return false;
    const QString scheme = url.scheme().toLower();
    return scheme == QLatin1String("https") || scheme == QLatin1String("http");
}

// The metadata starts from an empty object rather than from the message's own, and caption, media
// and sender name are not filled in, so the hidden content does not travel with the placeholder.
// Adding a field here must keep to that.
Message hiddenPlaceholder(const KavelinWorkspaceMessage &message, const QString &workspaceId) {
    Json metadata = Json::object();
    metadata["workspace_scoped"] = true;
    metadata["workspace_id"] = workspaceId;
    metadata["kavelin_workspace_id"] = workspaceId;
    metadata["preview_no_send"] = true;
    metadata["confidential_hidden"] = true;
    MessageFields fields;
    fields.id = message.id;
    fields.convId = message.conversationId;
    fields.channel = message.channel;
    fields.type = QStringLiteral("confidential_hidden");
    fields.metadata = std::move(metadata);
    fields.sender = QStringLiteral("system");
    fields.senderRole = QStringLiteral("system");
    fields.timestamp = message.createdAt.value_or(Instant());
    fields.status = QStringLiteral("hidden");
    return Message(std::move(fields));
}

// Expects a message that its caller has already screened: nothing here checks for a hidden message
// or a missing id. The workspace id passed in is the normalized one.
Message mapScoped(const KavelinWorkspaceMessage &message, const QString &workspaceId) {
    const QString type = officialType(message.type);
    const bool outbound = message.direction.trimmed().toLower() == QLatin1String("outbound");
    const bool system = lowerTrimmed(message.senderKind) == QLatin1String("system");

    QList<MessageMedia> media;
    for (const auto &descriptor : message.media) {
        MessageMedia entry = mediaEntry(descriptor, type);
        // Entries without a path are dropped here, so a message whose descriptors all come out
        // empty still reaches the single-link fallback below.
        if (!entry.path.isEmpty()) media.append(std::move(entry));
    }
    // One private entry is enough to mark the whole message; with public media only, the origin
    // stays empty and the two media keys are not written below.
    QString origin;
    for (const auto &entry : media)
        if (isPrivateEntry(entry)) {
            origin = QStringLiteral("structured");
            break;
        }
    // The message's single link counts only when no structured entry is left. A private one is
    // reduced to bucket and path with no link; a public http or https one is kept as both path and
    // link; anything else adds no media.
    if (media.isEmpty() && message.mediaUrl()) {
        const QString legacy = message.mediaUrl()->trimmed();
        const auto ref = ChatMediaUrlNormalizer::tryExtractStorageRef(legacy);
        if (ref && ChatMediaStorageAccessPolicy::requiresSignedUrl(ref->bucket)) {
            MessageMedia entry;
            entry.path = ref->path;
            entry.bucket = ref->bucket;
            entry.mime = mimeFor(type, ref->path);
            entry.name = fileNameOf(ref->path);
            media.append(entry);
            origin = QStringLiteral("legacy");
        } else if (!legacy.isEmpty() && isHttpUrl(legacy) &&
                   !ChatMediaStorageAccessPolicy::mustResolveBeforeDirectProbe(legacy)) {
            MessageMedia entry;
            entry.path = legacy;
            entry.url = legacy;
            entry.mime = mimeFor(type, legacy);
            entry.name = fileNameOf(legacy);
            media.append(entry);
        }
    }

    const bool optimistic = message.metadata.otherFlag("kavelin_optimistic");
    // An absent status counts as "sent", the same default the record gets below. The lower-case
    // form serves only the tests here; the record keeps the status as the message spells it.
    const QString statusKey = message.status ? message.status->trimmed().toLower() : QStringLiteral("sent");
    const bool pending = statusKey == QLatin1String("queued") || statusKey == QLatin1String("sending");
    const bool failed = statusKey == QLatin1String("failed");

    // The bubbles read the metadata as a map: it is made here, once per bubble.
    Json metadata = message.metadata.toJson();
    // Written after the message's own metadata is copied, so these values replace any that it
    // holds under the same keys.
    metadata["workspace_scoped"] = true;
    metadata["workspace_direction"] = message.direction.trimmed().toLower();
    if (message.senderKind)
        metadata["workspace_sender_kind"] = lowerTrimmed(message.senderKind);
    else
        metadata["workspace_sender_kind"] = nullptr;
    metadata["workspace_id"] = workspaceId;
    metadata["kavelin_workspace_id"] = workspaceId;
    metadata["preview_no_send"] = true;
    if (!origin.isEmpty()) {
        metadata["workspace_media_origin"] = origin;
        metadata["workspace_media_auto_probe"] = true;
    }

    MessageFields fields;
    fields.id = message.id;
    fields.convId = message.conversationId;
    fields.channel = message.channel;
    fields.clientMessageId = message.clientMessageId();
    // An optimistic row without a client id uses its own id, so it always carries one.
    if (!fields.clientMessageId && optimistic) fields.clientMessageId = message.id;
    fields.externalMessageId = message.externalMessageId();
    fields.text = caption(message);
    fields.type = type;
    // The first entry also fills the single-file fields, which makes the order of the media list
    // matter; the full list goes along beside them.
    if (!media.isEmpty()) {
        const MessageMedia &first = media.first();
        fields.fileUrl = first.displayPath();
        fields.fileName = first.name;
        fields.mimeType = first.mime;
        fields.durationMs = first.durationMs;
    }
    fields.media = media;
    fields.senderName = message.senderDisplayName;
    fields.buttonText = message.buttonText();
    // The type as the message spells it, unlike the folded one above: "ptt" stays "ptt" here while
    // the displayed type is "audio".
    fields.waMessageType = message.type;
    fields.metadata = std::move(metadata);
    // Taken from the authorship flag and not from the direction, so an outbound message can still
    // be one the current user did not write.
    fields.fromUser = message.authoredByCurrentActor;
    // The system kind outranks the direction. Otherwise only "outbound" gives the assistant; an
    // empty or unknown direction falls to the visitor.
    const QString sender = system ? QStringLiteral("system") : outbound ? QStringLiteral("assistant") : QStringLiteral("visitor");
    fields.sender = sender;
    fields.senderRole = sender;
    fields.memberId = message.senderMemberId();
    if (outbound && !system) fields.assistantId = message.senderMemberId();
    fields.timestamp = message.createdAt.value_or(Instant());
    fields.deliveredAt = message.deliveredAt;
    fields.readAt = message.readAt;
    fields.status = message.status.value_or(QStringLiteral("sent"));
    // Only a failed message carries an error; without a label both fields are set to an empty
    // string rather than left unset.
    if (failed) {
        const QString label = message.metadata.lastErrorLabel().value_or(QString());
        fields.lastError = label;
        fields.lastErrorLabel = label;
    }
    // An optimistic "sending" row is in the outbox and uploading; once "failed" it stays in the
    // outbox but no longer uploads. A "queued" row without the optimistic flag is neither.
    fields.isOutbox = optimistic && (pending || failed);
    fields.uploading = optimistic && pending;
    return Message(std::move(fields));
}

// Both reasons for dropping share one code. A has_id of "true" means the workspace id was at
// fault; the id itself and the text are not logged.
void logDropped(const KavelinWorkspaceMessage &message) {
    debuglog::write(QStringLiteral("[ChatPanel]"), QStringLiteral("message row dropped"),
                    {{QStringLiteral("code"), QString::fromLatin1(kKavelinMessageWorkspaceScopeRequired)},
                     {QStringLiteral("has_id"), message.id.trimmed().isEmpty() ? QStringLiteral("false")
                                                                               : QStringLiteral("true")}});
}

bool sameMedia(const KavelinWorkspaceMediaDescriptor &a, const KavelinWorkspaceMediaDescriptor &b) {
    return a == b;
}

// The timeline functions keep an old bubble record on the strength of this answer. A field that
// mapScoped reads must therefore take part here, or a changed message would go on showing its old
// bubble.
bool sameMessage(const KavelinWorkspaceMessage &a, const KavelinWorkspaceMessage &b) {
    if (!(a.id == b.id && a.workspaceId == b.workspaceId && a.conversationId == b.conversationId &&
          a.senderKind == b.senderKind && a.direction == b.direction && a.channel == b.channel && a.type == b.type &&
          a.ownTexts == b.ownTexts && a.status == b.status && a.rare == b.rare &&
          a.senderDisplayName == b.senderDisplayName && a.authoredByCurrentActor == b.authoredByCurrentActor &&
          a.deliveredAt == b.deliveredAt && a.readAt == b.readAt &&
          a.createdAt == b.createdAt))
        return false;
    // Fields alike are the same; else compared as maps (members of other producers in any order).
    if (!(a.metadata == b.metadata) && !sameKavelinMatureJsonValue(a.metadata.toJson(), b.metadata.toJson())) return false;
    // Descriptors are compared by position: the same ones in another order count as a change,
    // because the first one fills the bubble's file fields.
    if (a.media.size() != b.media.size()) return false;
    for (qsizetype i = 0; i < a.media.size(); ++i)
        if (!sameMedia(a.media[i], b.media[i])) return false;
    // Covers the flags behind the hidden test, so a message that turns hidden no longer matches
    // its shown row and is screened again.
    return a.confidentialProjection == b.confidentialProjection;
}

// A message's timeline record: none for a hidden message, nor for one without its workspace or
// id (that one is logged).
std::optional<Message> timelineRecord(const KavelinWorkspaceMessage &message) {
    // Tested before the ids, so a hidden message is left out silently even when its ids are
    // unusable.
    if (isKavelinWorkspaceMessageHidden(message)) return std::nullopt;
    const auto workspaceId = scopedWorkspaceId(message);
    if (!workspaceId || message.id.trimmed().isEmpty()) {
        logDropped(message);
        return std::nullopt;
    }
    return mapScoped(message, *workspaceId);
}

// Where a message's id stood among the rows shown before, which mostly follow in the same order
// (a page adds messages above them): each id is first looked for where the previous one left
// off; the index by id is made only when that misses. `idAt(i)` is the id of shown row i.
template <typename IdAt>
class ShownRowFinder {
public:
    ShownRowFinder(qsizetype held, IdAt idAt) : _held(held), _idAt(std::move(idAt)) {}
    // The shown row of `id`, or -1.
    qsizetype find(const QString &id) {
        // With a, b, c shown and x, a, b, c asked for, x misses and builds the index; a, b and c
        // are then each found in step without a lookup.
        qsizetype at = -1;
        if (_next < _held && _idAt(_next) == id) {
            at = _next;
        } else if (_held > 0) {
            if (!_shown) {
                _shown.emplace();
                _shown->reserve(_held);
                // Should an id occur twice among the shown rows, the later row replaces the
                // earlier one in the index.
                for (qsizetype i = 0; i < _held; ++i) _shown->insert(_idAt(i), i);
            }
            const auto found = _shown->constFind(id);
            if (found != _shown->cend()) at = *found;
        }
        // A miss leaves the position alone, so new messages in between do not break the run of
        // rows that follows.
        if (at >= 0) _next = at + 1;
        return at;
    }

private:
    qsizetype _held;
    IdAt _idAt;
    std::optional<QHash<QString, qsizetype>> _shown;
    qsizetype _next = 0;
};

} // namespace message_adapter

bool isKavelinWorkspaceMessageHidden(const KavelinWorkspaceMessage &message) {
    return message.confidentialProjection.hiddenUntilReply || !message.confidentialProjection.workspaceMatches;
}

std::optional<Message> mapWorkspaceMessageToOfficial(const KavelinWorkspaceMessage &message) {
    namespace a = message_adapter;
    // The ids are checked before the hidden test, the reverse of timelineRecord, because the
    // placeholder itself has to carry a valid workspace id. A refused message is not logged on
    // this path.
    const auto workspaceId = a::scopedWorkspaceId(message);
    if (!workspaceId || message.id.trimmed().isEmpty()) return std::nullopt;
    if (isKavelinWorkspaceMessageHidden(message)) return a::hiddenPlaceholder(message, *workspaceId);
    return a::mapScoped(message, *workspaceId);
}

QList<std::pair<KavelinWorkspaceMessage, Message>> mapWorkspaceMessagesForTimeline(
    const QList<KavelinWorkspaceMessage> &messages) {
    namespace a = message_adapter;
    QList<std::pair<KavelinWorkspaceMessage, Message>> rows;
    rows.reserve(messages.size());
    for (const auto &message : messages) {
        if (std::optional<Message> record = a::timelineRecord(message)) rows.append({message, std::move(*record)});
    }
    return rows;
}

QList<std::pair<KavelinWorkspaceMessage, Message>> mapWorkspaceMessagesForTimeline(
    const QList<KavelinWorkspaceMessage> &messages, const QList<std::pair<KavelinWorkspaceMessage, Message>> &previous) {
    if (previous.isEmpty()) return mapWorkspaceMessagesForTimeline(messages);
    namespace a = message_adapter;
    // The finder reads ids through a reference into the previous rows, so these must stay in place
    // while it is in use.
    a::ShownRowFinder shown(previous.size(), [&previous](qsizetype i) -> const QString & { return previous[i].first.id; });
    QList<std::pair<KavelinWorkspaceMessage, Message>> rows;
    rows.reserve(messages.size());
    for (const auto &message : messages) {
        const qsizetype at = shown.find(message.id);
        // A matching row is taken over without the hidden and workspace checks, so the previous
        // rows must come from an earlier run of these functions, where they passed them.
        if (at >= 0 && a::sameMessage(previous[at].first, message)) {
            rows.append(previous[at]);
            continue;
        }
        if (std::optional<Message> record = a::timelineRecord(message)) rows.append({message, std::move(*record)});
    }
    return rows;
}

KavelinMatureTimelineRows mapWorkspaceMessagesForTimeline(const QList<KavelinWorkspaceMessage> &messages,
                                                          KavelinMatureTimelineRows &&previous) {
    namespace a = message_adapter;
    KavelinMatureTimelineRows rows;
    rows.messages.reserve(messages.size());
    rows.records.reserve(messages.size());
    // Should the two lists differ in length, only the rows present in both can be reused.
    const qsizetype held = std::min(previous.messages.size(), previous.records.size());
    // A row moved out already (a repeated id) no longer matches and is mapped again.
    a::ShownRowFinder shown(held, [&previous](qsizetype i) -> const QString & { return previous.messages[i].id; });
    // Stays empty until the first row is moved out, so a run that reuses nothing allocates
    // nothing. Its size therefore has to be tested before it is indexed.
    std::vector<bool> taken;
    for (const auto &message : messages) {
        qsizetype at = shown.find(message.id);
        // The index may have been built before the row was moved and still point to it, and a
        // moved-from message must not be compared or moved again.
        if (at >= 0 && taken.size() == std::size_t(held) && taken[std::size_t(at)]) at = -1;
        if (at >= 0 && a::sameMessage(previous.messages[at], message)) {
            if (taken.empty()) taken.assign(std::size_t(held), false);
            taken[std::size_t(at)] = true;
            // The message and its record are moved in the same step, as on the mapping path below,
            // so that both lists keep equal length and order.
            rows.messages.append(std::move(previous.messages[at]));
            rows.records.append(std::move(previous.records[at]));
            continue;
        }
        if (std::optional<Message> record = a::timelineRecord(message)) {
            rows.messages.append(message);
            rows.records.append(std::move(*record));
        }
    }
    return rows;
}

QList<Message> mapWorkspaceMessagesToOfficial(const QList<KavelinWorkspaceMessage> &messages) {
    QList<Message> mapped;
    const auto rows = mapWorkspaceMessagesForTimeline(messages);
    mapped.reserve(rows.size());
    for (const auto &row : rows) mapped.append(row.second);
    return mapped;
}

bool sameKavelinMatureJsonValue(const Json &a, const Json &b) {
    if (&a == &b) return true;
    // Numbers are handled before the type test because the same value can be stored as signed,
    // unsigned or floating: 5 and 5.0 are equal here though their types differ.
    if (a.is_number() && b.is_number()) {
        // With one floating side both are compared as doubles, so integers beyond 2^53 may be
        // rounded before they are compared.
        if (a.is_number_float() || b.is_number_float()) return a.get<double>() == b.get<double>();
        if (a.is_number_unsigned() && b.is_number_unsigned()) return a.get<quint64>() == b.get<quint64>();
        if (a.is_number_unsigned() || b.is_number_unsigned()) {
            const Json &u = a.is_number_unsigned() ? a : b;
            const Json &s = a.is_number_unsigned() ? b : a;
            // The sign is tested before the cast; otherwise -1 would turn into
            // 18446744073709551615 and equal that unsigned value.
            return s.get<qint64>() >= 0 && quint64(s.get<qint64>()) == u.get<quint64>();
        }
        return a.get<qint64>() == b.get<qint64>();
    }
    // A boolean is not a number to the library, so true and 1 end here as different.
    if (a.type() != b.type()) return false;
    if (a.is_array()) {
        if (a.size() != b.size()) return false;
        for (std::size_t i = 0; i < a.size(); ++i)
            if (!sameKavelinMatureJsonValue(a[i], b[i])) return false;
        return true;
    }
    if (a.is_object()) {
        // Equal sizes keep the second iterator in range below, and make a lookup in one direction
        // enough: if each key of a is found in b, b has no room for another.
        if (a.size() != b.size()) return false;
        // Two records of one row list their keys in the same order: walked side by side, a key
        // is looked up only once the orders part.
        bool inStep = true;
        for (auto it = a.begin(), other = b.begin(); it != a.end() && inStep; ++it, ++other) {
            if (it.key() != other.key()) inStep = false;
            else if (!sameKavelinMatureJsonValue(it.value(), other.value())) return false;
        }
        if (inStep) return true;
        // Starts again from the first key. For {x:1, y:2} against {y:2, x:1} the walk stops at
        // once, and both keys are then found by name.
        for (auto it = a.begin(); it != a.end(); ++it) {
            const auto found = b.find(it.key());
            if (found == b.end() || !sameKavelinMatureJsonValue(it.value(), *found)) return false;
        }
        return true;
    }
    return a == b;
}

bool sameKavelinMatureMessage(const KavelinWorkspaceMessage &a, const KavelinWorkspaceMessage &b) {
    return message_adapter::sameMessage(a, b);
}

bool sameKavelinMatureMessageProjection(const QList<KavelinWorkspaceMessage> &a,
                                        const QList<KavelinWorkspaceMessage> &b) {
    if (a.size() != b.size()) return false;
    // Compared by position, so two rows that changed places make the lists differ even if their
    // contents are the same.
    for (qsizetype i = 0; i < a.size(); ++i)
        if (!message_adapter::sameMessage(a[i], b[i])) return false;
    return true;
}

} // namespace kavelin::mature_workspace
