/*
 * Turns a chat message into media descriptors without any network call, then on demand turns one
 * descriptor into a displayable one. resolveMessage builds the descriptors from the media entries
 * first, then from the message's file URL, local path or bare type. resolveMediaUrl derives a key
 * from message and descriptor, answers from ChatMediaResolutionCache when it can, and otherwise
 * runs the storage resolution through the cache's in-flight runner and stores the outcome. The
 * descriptor's id, label, index, bucket and path are parts of that key, so changing how they are
 * built also changes what the cache finds. The only mutable state held here is the table of
 * per-object scope ids.
 */
#include "chat_media/chat_media_resolver.h"

#include "chat_media/chat_media_local_reference_policy.h"
#include "chat_media/chat_media_path_support.h"
#include "chat_media/chat_media_resolution_cache.h"
#include "chat_media/chat_media_storage_resolution.h"
#include "chat_media/chat_media_url_normalizer.h"
#include "chat_values/json_values.h"
#include "runtime/composition/composition_scope.h"

#include <QHash>
#include <memory>
#include <vector>

namespace kavelin::message {

namespace chat_media_resolver {
namespace {

// Message types that promise a medium. resolveMessage asks this list whether a message without a
// descriptor still gets a placeholder, and inferKind uses it in its last test before unknown. The
// entries are lowercase, so callers must lower the type before asking.
const QStringList &mediaTypes() {
    static const QStringList types{QStringLiteral("image"), QStringLiteral("video"),      QStringLiteral("voice"),
                                   QStringLiteral("audio"), QStringLiteral("sticker"),    QStringLiteral("file"),
                                   QStringLiteral("document"), QStringLiteral("attachment"), QStringLiteral("pdf")};
    return types;
}

std::optional<QString> trimmedOrNone(const std::optional<QString> &text) { return cleanChatMediaStorageToken(text); }

// Per-object ids for messages whose workspace cannot be trusted; an entry lives as long as
// its message object.
struct UntrustedScopes {
    // The map key is a bare address, which a later message object may reuse once the first is
    // gone. The weak pointer tells the two apart: an expired owner means the id belonged to a dead
    // object and must not be handed on.
    struct Entry {
        std::weak_ptr<const void> owner;
        qint64 id = 0;
    };
    QHash<const void *, Entry> entries;
    // Only counts up, so one table does not give the same id twice; the first id handed out is 1.
    qint64 counter = 0;
    // Table size at which the next insertion first sweeps out the entries of dead messages.
    qsizetype sweepAt = 256;

    // Gives the same number for as long as the identity object lives, and a new one for another
    // object even if its content is equal. An empty identity makes an owner that is expired at
    // once, so such a message gets a fresh id on each call.
    qint64 idFor(const Message &message) {
        const std::shared_ptr<const void> identity = message.identity();
        auto found = entries.find(identity.get());
        if (found != entries.end() && !found->owner.expired()) return found->id;
        // The threshold moves with the survivors, so that a large live table is not scanned on
        // every insertion. If 300 entries survive, the next sweep waits for 600; if 40 survive, it
        // waits for the floor of 256.
        if (entries.size() >= sweepAt) {
            for (auto it = entries.begin(); it != entries.end();)
                it = it->owner.expired() ? entries.erase(it) : std::next(it);
            sweepAt = std::max<qsizetype>(256, entries.size() * 2);
        }
        const qint64 id = ++counter;
        // insert overwrites, so a dead entry at the same address is replaced rather than kept
        // beside the new one.
        entries.insert(identity.get(), Entry{identity, id});
        return id;
    }
};

UntrustedScopes &untrustedScopes() { return compositionScoped<UntrustedScopes>(); }

QString metadataText(const Message &message, const char *key) {
    return json_values::text(json::member(message.metadata(), key));
}

bool metadataTrue(const Message &message, const char *key) {
    return json_values::isTrueFlag(json::member(message.metadata(), key));
}

// Lowering the case before the check lets two spellings of one UUID compare equal in cacheScope.
// Text that is not a UUID counts as no id at all.
std::optional<QString> canonicalWorkspaceId(const Message &message, const char *key) {
    const QString value = metadataText(message, key).trimmed().toLower();
    if (!ChatMediaUrlNormalizer::isUuid(value)) return std::nullopt;
    return value;
}

// The descriptor of a reference this message may not use (a local file named by a server row).
ChatResolvedMedia refusedDescriptor(const Message &message, ChatResolvedMediaFields f) {
    // The callers have not yet filled the storage and signed URL fields when they come here, so
    // emptying these three leaves no address behind. The id, name and kind stay, and the message
    // can still show that a medium exists and why it cannot be opened.
    f.rawReference.clear();
    f.normalizedPath.clear();
    f.resolvedUrl.clear();
    f.isDirect = false;
    f.previewError = ChatMediaLocalReferencePolicy::refusalReason();
    f.sourceChannel = ChatMediaResolver::normalizedSourceChannel(message.channel());
    // failureStatus takes a finished descriptor, so one is built first and then copied with the
    // status it yields.
    const ChatResolvedMedia media(std::move(f));
    const ChatMediaPreviewValidationStatus status = ChatMediaStorageResolution::failureStatus(media);
    return media.copyWith([status](ChatResolvedMediaFields &f) { f.previewValidationStatus = status; });
}

// Picks one reference from the entry, then splits it into bucket and path. The result is empty if
// the entry names no reference, and a refused descriptor if it names some but the policy accepts
// none of them.
std::optional<ChatResolvedMedia> fromMediaEntry(int index, const MessageMedia &entry, const Message &message) {
    // The entry's best reference that this message may use: a local copy only on our own outbox entries.
    QString reference;
    bool refused = false;
    // The order is the preference: local copy, signed URL, plain URL, storage path. The first
    // accepted one wins, so a refused local path does not block a usable URL behind it.
    for (const auto &candidate : {entry.localPath, entry.signedUrl, entry.url, std::optional<QString>(entry.path)}) {
        if (!candidate || candidate->isEmpty()) continue;
        if (ChatMediaLocalReferencePolicy::accepts(message, *candidate)) {
            reference = candidate->trimmed();
            break;
        }
        refused = true;
    }
    const auto hint = cleanChatMediaStorageToken(entry.bucket);
    const QString fallbackName = trimmedOrNone(message.fileName()).value_or(QStringLiteral("Fichier"));
    ChatResolvedMediaFields f;
    // For message m1 the second entry gets the id "m1:media:1" and the label "media[1]". Both go
    // into the cache key, so an entry that changes its position is looked up under another key.
    f.id = message.id() + QStringLiteral(":media:") + QString::number(index);
    f.sourceLabel = QStringLiteral("media[") + QString::number(index) + QLatin1Char(']');
    f.sourceIndex = index;
    f.sourceChannel = ChatMediaResolver::normalizedSourceChannel(message.channel());
    f.durationMs = entry.durationMs ? entry.durationMs : message.durationMs();
    f.displayLabelBucket = hint;
    // No reference was accepted. The type and name are inferred from the entry and message alone,
    // without the refused text.
    if (reference.isEmpty()) {
        if (!refused) return std::nullopt;
        f.mimeType = ChatMediaUrlNormalizer::inferMimeType(entry.mime.trimmed(), entry.name, std::nullopt);
        f.fileName = ChatMediaUrlNormalizer::inferFileName(entry.name, fallbackName, std::nullopt);
        f.kind = ChatMediaResolver::inferKind(f.fileName, message.type(), f.mimeType, message.waMessageType());
        f.canPreviewInline = chatMediaKindCanPreviewInline(f.kind);
        return refusedDescriptor(message, std::move(f));
    }
    const auto storageRef = ChatMediaUrlNormalizer::tryExtractStorageRef(reference, hint);
    const QString normalized = ChatMediaUrlNormalizer::normalizeRawPath(reference);
    const bool direct = ChatMediaUrlNormalizer::isDirectReference(reference);
    std::optional<QString> bucket;
    QString path;
    // A hint beside a plain storage path is taken at its word: the hint is the bucket and the
    // normalized text is the path. A direct URL or a storage URL path can name its own object, so
    // there the extracted pair is used, and the hint and normalized text stand in only when
    // nothing could be extracted.
    if (hint && !direct && !reference.contains(QLatin1String("storage/v1/object/"))) {
        bucket = hint;
        path = normalized;
    } else {
        bucket = storageRef ? std::optional<QString>(storageRef->bucket) : hint;
        path = storageRef ? storageRef->path : normalized;
    }
    f.mimeType = ChatMediaUrlNormalizer::inferMimeType(entry.mime.trimmed(), entry.name, reference);
    f.fileName = ChatMediaUrlNormalizer::inferFileName(entry.name, fallbackName, reference);
    f.kind = ChatMediaResolver::inferKind(f.fileName, message.type(), f.mimeType, message.waMessageType());
    f.rawReference = reference;
    f.normalizedPath = normalized;
    // An empty path leaves both storage fields at their defaults, so they are not set to an empty
    // text.
    if (!path.isEmpty()) {
        f.storagePath = path;
        f.storageObjectPath = path;
    }
    f.storageBucket = bucket;
    f.storageBucketId = bucket;
    f.isDirect = direct;
    f.canPreviewInline = chatMediaKindCanPreviewInline(f.kind);
    // The signed URL travels along even when another reference, such as a local copy, was chosen
    // above.
    f.signedUrl = trimmedOrNone(entry.signedUrl);
    return ChatResolvedMedia(std::move(f));
}

// Builds a descriptor from the message's own fields. The label selects the field, localPath for
// "message.localPath" and fileUrl for any other text, and it also becomes part of the descriptor's
// id and cache key, so its spelling matters twice.
std::optional<ChatResolvedMedia> fromMessageFallback(const Message &message, const QString &label) {
    const bool local = label == QLatin1String("message.localPath");
    const QString reference = (local ? message.localPath() : message.fileUrl()).value_or(QString()).trimmed();
    if (reference.isEmpty()) return std::nullopt;
    ChatResolvedMediaFields f;
    f.id = message.id() + QLatin1Char(':') + label;
    f.sourceLabel = label;
    f.sourceIndex = 0;
    f.sourceChannel = ChatMediaResolver::normalizedSourceChannel(message.channel());
    f.durationMs = message.durationMs();
    f.mimeType = ChatMediaUrlNormalizer::inferMimeType(message.mimeType(), message.fileName(), reference);
    f.fileName = ChatMediaUrlNormalizer::inferFileName(message.fileName(), QStringLiteral("Fichier"), reference);
    f.kind = ChatMediaResolver::inferKind(f.fileName, message.type(), f.mimeType, message.waMessageType());
    f.canPreviewInline = chatMediaKindCanPreviewInline(f.kind);
    // There is only one reference to try here, so a refusal ends the search. The check comes after
    // name, type and kind are filled in because the refused descriptor still carries them.
    if (!ChatMediaLocalReferencePolicy::accepts(message, reference)) return refusedDescriptor(message, std::move(f));

    const auto inferred = inferChatMediaFallbackBucket(reference);
    const auto storageRef = ChatMediaUrlNormalizer::tryExtractStorageRef(reference, inferred);
    const auto found = storageRef ? cleanChatMediaStorageToken(storageRef->bucket) : std::nullopt;
    // The bucket found in the reference stands if none was inferred or both agree. If they differ,
    // say found "a" and inferred "b", shouldPreferChatMediaExplicitFallbackBucket decides between
    // them. If nothing was found, the inferred bucket is used, which may be none.
    const std::optional<QString> bucket =
        found && (!inferred || inferred == found || !shouldPreferChatMediaExplicitFallbackBucket(reference, inferred))
            ? found
            : inferred;
    // The prefix to strip is that of the bucket chosen just above, so this step has to follow that
    // choice.
    const QString path =
        stripChatMediaBucketPrefix(storageRef ? storageRef->path : ChatMediaUrlNormalizer::normalizeRawPath(reference),
                                   bucket)
            .trimmed();
    f.rawReference = reference;
    f.normalizedPath = ChatMediaUrlNormalizer::normalizeRawPath(reference);
    if (!path.isEmpty()) {
        f.storagePath = path;
        f.storageObjectPath = path;
    }
    f.storageBucket = bucket;
    f.storageBucketId = bucket;
    f.isDirect = ChatMediaUrlNormalizer::isDirectReference(reference);
    return ChatResolvedMedia(std::move(f));
}

// Placeholder for a message whose type promises a medium but which gave no descriptor. It is
// created already failed, with "missing_path" as the reason, and has no reference that could be
// resolved later.
ChatResolvedMedia missingPathFallback(const Message &message) {
    ChatResolvedMediaFields f;
    f.id = message.id() + QStringLiteral(":message.type");
    const QString mime = message.mimeType().value_or(QString()).trimmed().toLower();
    f.mimeType = mime.isEmpty() ? QStringLiteral("application/octet-stream") : mime;
    f.fileName = trimmedOrNone(message.fileName()).value_or(QStringLiteral("Fichier"));
    // The kind is judged from the message's own file name, not from the "Fichier" label that
    // stands in when there is none.
    f.kind = ChatMediaResolver::inferKind(message.fileName(), message.type(), f.mimeType, message.waMessageType());
    f.canPreviewInline = chatMediaKindCanPreviewInline(f.kind);
    f.sourceLabel = QStringLiteral("message.type");
    f.sourceIndex = 0;
    f.sourceChannel = ChatMediaResolver::normalizedSourceChannel(message.channel());
    f.durationMs = message.durationMs();
    f.previewError = QStringLiteral("missing_path");
    f.previewValidationStatus = ChatMediaPreviewValidationStatus::failed;
    return ChatResolvedMedia(std::move(f));
}

QString normalizedRawOf(const ChatResolvedMedia &media) {
    return ChatMediaUrlNormalizer::normalizeRawPath(media.rawReference());
}

// Runs one resolution and stores what comes back, failures included, except when a forced refresh
// would replace a working address with none. The parameters are taken by value because the
// coroutine can outlive the call that started it.
Task<ChatResolvedMedia> resolveAndStore(Message message, ChatResolvedMedia media, QString key, bool forceRefresh) {
    ChatResolvedMedia result = co_await ChatMediaStorageResolution::resolve(message, media, key, forceRefresh);
    // A refresh that finds no address at all does not take away the one that worked: the medium
    // keeps it (an inline note's never expires), and a player pressed again still has it.
    if (forceRefresh && result.resolvedUrl().trimmed().isEmpty()) {
        // Looked up after the await, because the cache may have changed while the resolution ran.
        const auto live = ChatMediaResolutionCache::entryFor(key);
        if (live && live->media.previewValidationStatus() == ChatMediaPreviewValidationStatus::ready &&
            !live->media.resolvedUrl().trimmed().isEmpty()) {
            // Returned without calling store, so this path leaves the cached entry as it was.
            ChatResolvedMedia kept = live->media;
            co_return kept;
        }
    }
    ChatMediaResolutionCache::store(key, result);
    co_return result;
}

// Three wide ranges, bounds included. U+1F44D falls in the first, U+2764 in the second and U+231A
// in the third. Skin tones and the regional letters that form flags lie in the first range, so
// they count as emoji by themselves.
bool isEmojiCodePoint(char32_t c) {
    return (c >= 0x1F000 && c <= 0x1FAFF) || (c >= 0x2600 && c <= 0x27BF) || (c >= 0x2300 && c <= 0x23FF);
}

} // namespace
} // namespace chat_media_resolver

// The first test that hits wins, so the order is the rule. An image/webp picture is a sticker and
// not an image, because the webp test comes first. A message of type "voice" with MIME type
// video/mp4 is audio, because the voice test stands before the video one. Absent inputs are
// treated as empty text.
ChatResolvedMediaKind ChatMediaResolver::inferKind(const std::optional<QString> &fileNameIn,
                                                   const std::optional<QString> &typeIn,
                                                   const std::optional<QString> &mimeIn,
                                                   const std::optional<QString> &waTypeIn) {
    const QString type = typeIn.value_or(QString()).toLower();
    const QString waType = waTypeIn.value_or(QString()).toLower();
    const QString mime = mimeIn.value_or(QString()).toLower();
    const QString fileName = fileNameIn.value_or(QString()).toLower();
    // Matches a word in either the message type or the WhatsApp type. The sticker, reaction and
    // audio tests use it, while the image, video and file tests look at the message type alone.
    const auto typeIs = [&](std::initializer_list<const char *> words) {
        for (const char *word : words)
            if (type == QLatin1String(word) || waType == QLatin1String(word)) return true;
        return false;
    };
    if (typeIs({"sticker"}) || mime.contains(QLatin1String("webp")) || mime.contains(QLatin1String("sticker")) ||
        fileName.endsWith(QLatin1String(".webp")))
        return ChatResolvedMediaKind::sticker;
    if (typeIs({"reaction"})) return ChatResolvedMediaKind::reaction;
    if (mime.startsWith(QLatin1String("image/")) || type == QLatin1String("image")) return ChatResolvedMediaKind::image;
    if (typeIs({"audio", "voice", "voice_note", "ptt"})) return ChatResolvedMediaKind::audio;
    if (mime.startsWith(QLatin1String("video/")) || type == QLatin1String("video")) return ChatResolvedMediaKind::video;
    if (mime.startsWith(QLatin1String("audio/"))) return ChatResolvedMediaKind::audio;
    if (ChatMediaUrlNormalizer::looksLikePdf(fileName, mime, fileName)) return ChatResolvedMediaKind::pdf;
    // Catches media types for which nothing above found a more precise kind. Any other type ends
    // as unknown.
    if (type == QLatin1String("file") || type == QLatin1String("document") || type == QLatin1String("attachment") ||
        chat_media_resolver::mediaTypes().contains(type))
        return ChatResolvedMediaKind::file;
    return ChatResolvedMediaKind::unknown;
}

// Folds the spellings of a channel into four values, so that "member" and "members" give the same
// cache key. An empty or unlisted channel becomes "support".
QString ChatMediaResolver::normalizedSourceChannel(const QString &channel) {
    const QString lower = channel.trimmed().toLower();
    if (lower == QLatin1String("whatsapp")) return lower;
    if (lower == QLatin1String("members") || lower == QLatin1String("member")) return QStringLiteral("members");
    if (lower == QLatin1String("visitors") || lower == QLatin1String("visitor") || lower == QLatin1String("webvisitor") ||
        lower == QLatin1String("web_visitor"))
        return QStringLiteral("visitors");
    return QStringLiteral("support");
}

// When both sides have a bucket and a path, these alone decide, and equal raw text does not
// outweigh a mismatch. Otherwise the normalized raw references are compared, then the normalized
// paths. Empty texts do not count as equal there, so two descriptors without any reference are not
// taken for the same medium.
bool ChatMediaResolver::sameResolvedMediaIdentity(const ChatResolvedMedia &a, const ChatResolvedMedia &b) {
    const ChatMediaCanonicalIdentity left = canonicalizeChatMediaIdentity(a);
    const ChatMediaCanonicalIdentity right = canonicalizeChatMediaIdentity(b);
    if (left.hasIdentity() && right.hasIdentity()) return left.bucket == right.bucket && left.path == right.path;
    const QString leftRaw = chat_media_resolver::normalizedRawOf(a);
    if (!leftRaw.isEmpty() && leftRaw == chat_media_resolver::normalizedRawOf(b)) return true;
    return !a.normalizedPath().isEmpty() && a.normalizedPath() == b.normalizedPath();
}

// The sources are tried in falling order of detail. The file URL may join the media entries, but
// the local path is used only when the list is still empty, and the type placeholder only after
// that. A message with one usable entry and a local path therefore gives one descriptor.
ChatResolvedMessage ChatMediaResolver::resolveMessage(const Message &message) {
    QList<ChatResolvedMedia> list;
    const QList<MessageMedia> &entries = message.media();
    for (int i = 0; i < entries.size(); ++i)
        if (auto descriptor = chat_media_resolver::fromMediaEntry(i, entries.at(i), message)) list.append(*descriptor);

    const QString fileUrl = message.fileUrl().value_or(QString()).trimmed();
    if (!fileUrl.isEmpty()) {
        // Two checks keep the file URL from showing one medium twice. The text comparison with the
        // entries is cheap and avoids building a descriptor; the identity comparison below also
        // catches another spelling of the same object.
        bool named = false;
        for (const MessageMedia &entry : entries)
            if (entry.displayPath().trimmed() == fileUrl) named = true;
        if (!named) {
            if (auto fallback = chat_media_resolver::fromMessageFallback(message, QStringLiteral("message.fileUrl"))) {
                bool same = false;
                for (const ChatResolvedMedia &kept : list)
                    if (sameResolvedMediaIdentity(*fallback, kept)) same = true;
                if (!same) list.append(*fallback);
            }
        }
    }
    if (list.isEmpty() && !message.localPath().value_or(QString()).trimmed().isEmpty())
        if (auto fallback = chat_media_resolver::fromMessageFallback(message, QStringLiteral("message.localPath")))
            list.append(*fallback);
    // A refused descriptor already fills the list, so a refused reference keeps its own reason and
    // does not turn into "missing_path".
    if (list.isEmpty() && chat_media_resolver::mediaTypes().contains(message.type().toLower()))
        list.append(chat_media_resolver::missingPathFallback(message));
    return ChatResolvedMessage(message, std::move(list));
}

// Searches images and stickers only, and falls back to the first of them when there is no
// preference or no match. The media are walked in order and the first to match by reference or by
// name wins, so a name match on an earlier medium comes before a reference match on a later one.
std::optional<ChatResolvedMedia> ChatMediaResolver::matchPreferred(const ChatResolvedMessage &resolved,
                                                                   const std::optional<MessageMedia> &preferred) {
    const QSet<ChatResolvedMediaKind> imageKinds{ChatResolvedMediaKind::image, ChatResolvedMediaKind::sticker};
    if (!preferred) return resolved.firstByKinds(imageKinds);
    const QString displayPath = preferred->displayPath().trimmed();
    const QString name = preferred->name.value_or(QString()).trimmed();
    for (const ChatResolvedMedia &media : resolved.media()) {
        if (!imageKinds.contains(media.kind())) continue;
        if (!displayPath.isEmpty() && (media.rawReference() == displayPath || media.normalizedPath() == displayPath))
            return media;
        if (!name.isEmpty() && media.fileName() == name) return media;
    }
    return resolved.firstByKinds(imageKinds);
}

// A workspace scope is shared between messages only if both workspace ids are UUIDs, they agree,
// and the conversation id is not empty. Failing that, the per-object id keeps the message's cache
// entries apart from those of other messages, at the price of no reuse between them. Messages
// without the "workspace_scoped" flag skip the check and are scoped by conversation.
QString ChatMediaResolver::cacheScope(const Message &message) {
    const QString conversation = message.convId().trimmed();
    if (!chat_media_resolver::metadataTrue(message, "workspace_scoped")) return QStringLiteral("legacy|") + conversation;
    const auto workspaceId = chat_media_resolver::canonicalWorkspaceId(message, "workspace_id");
    const auto kavelinWorkspaceId = chat_media_resolver::canonicalWorkspaceId(message, "kavelin_workspace_id");
    if (workspaceId && kavelinWorkspaceId && *workspaceId == *kavelinWorkspaceId && !conversation.isEmpty())
        return QStringLiteral("workspace|") + *workspaceId + QLatin1Char('|') + conversation;
    return QStringLiteral("workspace-untrusted|") +
           QString::number(chat_media_resolver::untrustedScopes().idFor(message)) + QLatin1Char('|') + conversation;
}

// For message m1 in legacy conversation c1, first entry, canonical bucket "b" and path "a.jpg",
// the key is "m1:media:0|legacy|c1|m1|media[0]|0|b/a.jpg|b|a.jpg|image/jpeg|whatsapp". Every
// reader and writer of the resolution cache in this class must use this one form, or a stored
// result is not found again.
QString ChatMediaResolver::resolverCacheKey(const Message &message, const ChatResolvedMedia &media) {
    const ChatMediaCanonicalIdentity identity = canonicalizeChatMediaIdentity(media);
    // Relies on hasIdentity meaning that bucket and path are both set. Without them the raw
    // reference stands in, so that different addresses still give different keys.
    const QString identityText = identity.hasIdentity() ? *identity.bucket + QLatin1Char('/') + *identity.path
                                                        : media.rawReference().trimmed();
    const QString key = QStringList{cacheScope(message),
                                    message.id().trimmed(),
                                    media.sourceLabel().trimmed(),
                                    QString::number(media.sourceIndex()),
                                    identityText,
                                    identity.bucket.value_or(QString()).trimmed(),
                                    identity.path.value_or(QString()).trimmed(),
                                    media.mimeType().trimmed().toLower(),
                                    media.sourceChannel().trimmed().toLower()}
                            .join(QLatin1Char('|'));
    const QString id = media.id().trimmed();
    return id.isEmpty() ? key : id + QLatin1Char('|') + key;
}

// True only when an automatic preview meets a workspace-scoped message whose
// "workspace_media_auto_probe" is false and whose origin is "structured" or "legacy". The origin
// is trimmed but compared with regard to case. Any other intent is let through, which is how an
// explicit request still resolves the medium.
bool ChatMediaResolver::deferPrivateWorkspaceMedia(const Message &message, ChatMediaResolutionIntent intent) {
    if (intent != ChatMediaResolutionIntent::automaticPreview) return false;
    if (!chat_media_resolver::metadataTrue(message, "workspace_scoped")) return false;
    if (!json_values::isFalseFlag(json::member(message.metadata(), "workspace_media_auto_probe"))) return false;
    const QString origin = chat_media_resolver::metadataText(message, "workspace_media_origin").trimmed();
    return origin == QLatin1String("structured") || origin == QLatin1String("legacy");
}

// Drops the resolved and signed addresses together with the outcome of earlier validation. The raw
// reference and storage fields stay, so the same descriptor can still be resolved by a later call
// with another intent.
ChatResolvedMedia ChatMediaResolver::explicitActionFallback(const ChatResolvedMedia &media) {
    return media.copyWith([](ChatResolvedMediaFields &f) {
        f.resolvedUrl.clear();
        f.signedUrl.reset();
        f.previewError = QStringLiteral("explicit_action_required");
        f.previewValidationStatus = ChatMediaPreviewValidationStatus::fallbackReady;
        f.candidateStrategy = QStringLiteral("workspace_auto_probe_disabled");
        f.retryAfter.reset();
        f.lastValidationHttpCode.reset();
    });
}

// The deferral check stands before the cache read, so a deferred medium gets the fallback even if
// a resolved copy is cached. A forced refresh skips the cache read but still goes through
// runInFlight under the same key.
Task<ChatResolvedMedia> ChatMediaResolver::resolveMediaUrl(Message message, ChatResolvedMedia media, bool forceRefresh,
                                                           ChatMediaResolutionIntent intent) {
    if (deferPrivateWorkspaceMedia(message, intent)) co_return explicitActionFallback(media);
    const QString key = resolverCacheKey(message, media);
    if (!forceRefresh)
        if (auto cached = ChatMediaResolutionCache::readResolved(key, false)) co_return std::move(*cached);
    // Not a coroutine itself: it hands its copies to one, so nothing it captures dies mid-run.
    std::function<Task<ChatResolvedMedia>()> start = [message, media, key, forceRefresh]() {
        return chat_media_resolver::resolveAndStore(message, media, key, forceRefresh);
    };
    ChatResolvedMedia result = co_await ChatMediaResolutionCache::runInFlight(key, start);
    co_return result;
}

Task<QList<ChatResolvedMedia>> ChatMediaResolver::resolveMediaUrls(Message message, QList<ChatResolvedMedia> mediaList,
                                                                   ChatMediaResolutionIntent intent) {
    // All tasks are created in the first loop and awaited in the second; awaiting inside the first
    // would run them one after another. Each call passes false for forceRefresh, so cached answers
    // are used.
    std::vector<Task<ChatResolvedMedia>> running;
    running.reserve(size_t(mediaList.size()));
    for (const ChatResolvedMedia &media : mediaList) running.push_back(resolveMediaUrl(message, media, false, intent));
    QList<ChatResolvedMedia> results;
    results.reserve(mediaList.size());
    for (auto &task : running) results.append(co_await std::move(task));
    co_return results;
}

// Follows the same deferral rule as an automatic resolveMediaUrl, so a deferred medium looks
// unresolved here even when an explicit request has already cached it.
std::optional<ChatResolvedMedia> ChatMediaResolver::peekResolvedMedia(const Message &message, const ChatResolvedMedia &media) {
    if (deferPrivateWorkspaceMedia(message, ChatMediaResolutionIntent::automaticPreview)) return std::nullopt;
    return ChatMediaResolutionCache::readResolved(resolverCacheKey(message, media), false);
}

bool ChatMediaResolver::isEmojiOnly(const QString &text) {
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty()) return false;
    QString compact;
    for (const QChar c : trimmed)
        if (!c.isSpace()) compact.append(c);
    if (compact.isEmpty()) return false;
    // One ASCII letter or digit settles the answer before any decoding. This also turns away
    // keycap emoji, whose first character is a plain digit.
    for (const QChar c : compact)
        if (c.unicode() < 128 && c.isLetterOrNumber()) return false;
    // Counts code points, not visible pictures: a thumb with a skin tone counts as two. Only zero
    // or more than zero matters at the end.
    int emoji = 0;
    for (qsizetype i = 0; i < compact.size(); ++i) {
        char32_t code = compact.at(i).unicode();
        // Code points above U+FFFF take two QChar units. U+D83D and U+DC4D combine to U+1F44D, and
        // the extra increment steps over the second half. A lone surrogate keeps its own value,
        // lies outside the emoji ranges and makes the text fail.
        if (QChar::isHighSurrogate(code) && i + 1 < compact.size() && compact.at(i + 1).isLowSurrogate()) {
            code = QChar::surrogateToUcs4(compact.at(i), compact.at(i + 1));
            ++i;
        }
        if (chat_media_resolver::isEmojiCodePoint(code)) {
            ++emoji;
            continue;
        }
        // The zero-width joiner and the emoji variation selector pass without being counted, so a
        // text made of these alone is not accepted.
        if (code == 0x200D || code == 0xFE0F) continue;
        return false;
    }
    return emoji > 0;
}

// Assigning a fresh table also sets the counter back, so the ids start again at 1.
void ChatMediaResolver::resetForTests() { chat_media_resolver::untrustedScopes() = chat_media_resolver::UntrustedScopes{}; }

} // namespace kavelin::message
