/*
 * Turns a chat message into the list of media descriptors that can be shown for it, and remembers
 * that list. A message that is not remembered is built: references found in its interactive
 * payload and non-text body are gathered in a seed, merged behind the message's own media, passed
 * through the resolver and then completed with sizes and thumbnails from the seed. Two memos sit
 * in front of that work, one by message object and one by a key made from the content, and a
 * remembered list is refreshed from the resolution cache before it is returned. Both memos live in
 * one composition-scoped state reached without a lock, so calls that share it must not overlap.
 */
#include "chat_media/chat_message_media_adapter.h"

#include "chat_media/chat_media_local_reference_policy.h"
#include "chat_media/chat_media_resolution_cache.h"
#include "chat_media/chat_media_resolver.h"
#include "chat_media/chat_media_url_normalizer.h"
#include "chat_values/json_values.h"
#include "runtime/composition/composition_scope.h"
#include "runtime/json/json_document.h"

#include <QHash>
#include <QSet>
#include <QRegularExpression>
#include <algorithm>
#include <climits>
#include <cmath>
#include <list>

namespace kavelin::message {

namespace chat_message_media_adapter {
namespace {

// Depths 0 to 4 are read and anything at 5 is dropped, which also bounds the recursion for JSON
// nested inside strings. A message body holding JSON is a string at depth 0, its decoded root is
// depth 1 and the members of that root are depth 2.
constexpr int maxScanDepth = 5;

// Size and thumbnail found beside a reference. They travel apart from the medium and are joined to
// the resolved descriptor again in build, by reference.
struct ResolvedExtra {
    std::optional<qint64> sizeBytes;
    std::optional<QString> thumbnailUrl;
};

// What one scan has gathered. The fallbacks come from objects that carried a reference, each from
// the first such object that had the value, so the path and the mime may stem from different
// objects.
struct AdapterSeed {
    QList<MessageMedia> media;
    QHash<QString, ResolvedExtra> extras; // by lower-cased reference
    std::optional<QString> fallbackPath;
    std::optional<QString> fallbackMime;
    std::optional<QString> fallbackName;
    std::optional<qint64> fallbackDurationMs;

    // Adds a medium unless its trimmed display path is empty or already present, ignoring case, so
    // the first sighting keeps its place. The extra is stored even for a known reference, so the
    // latest sighting's size and thumbnail are the ones kept.
    void addMedia(const MessageMedia &medium, const ResolvedExtra &extra) {
        const QString display = medium.displayPath().trimmed();
        if (display.isEmpty()) return;
        const QString lower = display.toLower();
        const bool known = std::any_of(media.cbegin(), media.cend(), [&lower](const MessageMedia &m) {
            return m.displayPath().trimmed().toLower() == lower;
        });
        if (!known) media.append(medium);
        extras.insert(lower, extra);
        // A second entry under the normalized path, because the resolver may report a reference in
        // another form than the payload did and build looks up both forms.
        const QString normalized = ChatMediaUrlNormalizer::normalizeRawPath(display).toLower();
        if (!normalized.isEmpty()) extras.insert(normalized, extra);
    }
};

// In this and the following lists the order is the preference: the first key with a usable value
// is taken. A new list must also be named in isKnownKey, or its values are scanned again as
// possible media.
const QStringList pathKeys{QStringLiteral("path"), QStringLiteral("remotePath"), QStringLiteral("remote_path"),
                           QStringLiteral("file_url")};
const QStringList urlKeys{QStringLiteral("url"), QStringLiteral("publicUrl"), QStringLiteral("public_url"),
                          QStringLiteral("remoteUrl"), QStringLiteral("remote_url")};
const QStringList signedUrlKeys{QStringLiteral("signedUrl"), QStringLiteral("signed_url")};
const QStringList localPathKeys{QStringLiteral("localPath"), QStringLiteral("local_path")};
const QStringList nameKeys{QStringLiteral("name"), QStringLiteral("fileName"), QStringLiteral("file_name"),
                           QStringLiteral("filename"), QStringLiteral("title")};
const QStringList mimeKeys{QStringLiteral("mime"), QStringLiteral("mimeType"), QStringLiteral("mime_type"),
                           QStringLiteral("contentType"), QStringLiteral("content_type"), QStringLiteral("media_type"),
                           QStringLiteral("type")};
const QStringList durationKeys{QStringLiteral("durationMs"), QStringLiteral("duration_ms"), QStringLiteral("duration")};
const QStringList sizeKeys{QStringLiteral("sizeBytes"), QStringLiteral("size_bytes"), QStringLiteral("size"),
                           QStringLiteral("fileSize"), QStringLiteral("file_size")};
const QStringList thumbnailKeys{QStringLiteral("thumbnailUrl"), QStringLiteral("thumbnail_url"),
                                QStringLiteral("thumbnail"), QStringLiteral("thumb")};
const QStringList bucketKeys{QStringLiteral("bucket"), QStringLiteral("storageBucket"), QStringLiteral("storage_bucket")};

// Tells collectMap which members it has already read as fields. The comparison ignores case, and
// the set is built once, on the first call.
bool isKnownKey(const QString &key) {
    static const QSet<QString> known = [] {
        QSet<QString> all;
        for (const QStringList *list : {&pathKeys, &urlKeys, &signedUrlKeys, &localPathKeys, &nameKeys, &mimeKeys,
                                        &durationKeys, &sizeKeys, &thumbnailKeys, &bucketKeys})
            for (const QString &k : *list) all.insert(k.toLower());
        return all;
    }();
    return known.contains(key.toLower());
}

// Payloads come from server rows and message text: they never name files on this machine.
bool acceptableScannedReference(const QString &text) {
    return !ChatMediaLocalReferencePolicy::isLocalReference(text) && !ChatMediaLocalReferencePolicy::isAlwaysRefused(text);
}

// Decides whether a bare string is a reference and not prose. Apart from direct references and the
// two storage forms, it needs both a slash and an ending of 2 to 5 letters or digits after a dot:
// "docs/A.PDF" passes once lower-cased, while "and/or" has no such ending.
bool looksLikePathToken(const QString &text) {
    if (ChatMediaUrlNormalizer::isDirectReference(text)) return true;
    const QString lower = text.toLower();
    if (lower.contains(QLatin1String("/storage/v1/object/")) || lower.startsWith(QLatin1String("chat_media/"))) return true;
    static const QRegularExpression extension(QStringLiteral("\\.[a-z0-9]{2,5}$"));
    return lower.contains(QLatin1Char('/')) && extension.match(lower).hasMatch();
}

// Blank text counts as missing, so {"path": " ", "remotePath": "a/b.png"} gives "a/b.png" for the
// path keys.
std::optional<QString> pickText(const QHash<QString, json::View> &map, const QStringList &keys) {
    for (const QString &key : keys) {
        const auto found = map.constFind(key);
        if (found == map.constEnd()) continue;
        const QString text = json_values::text(*found).trimmed();
        if (!text.isEmpty()) return text;
    }
    return std::nullopt;
}

// The first key whose value can be read as a whole number wins; a value that cannot be read moves
// on to the next key instead of ending the search. The string "1500" gives 1500, but "1500.5" is
// passed over.
std::optional<qint64> pickInteger(const QHash<QString, json::View> &map, const QStringList &keys) {
    for (const QString &key : keys) {
        const auto found = map.constFind(key);
        if (found == map.constEnd()) continue;
        const json::View value = *found;
        if (const std::optional<std::int64_t> whole = value.integer()) return qint64(*whole);
        // Reached for values too large for a signed 64-bit integer; they are capped at LLONG_MAX,
        // since a plain cast would turn them negative.
        if (const std::optional<std::uint64_t> large = value.unsignedInteger())
            return qint64(std::min<quint64>(*large, quint64(LLONG_MAX)));
        if (value.isReal()) {
            const double number = value.number();
            // The bound lies just under 2^63, about 9.22e18, so the cast cannot overflow.
            // Fractions are cut toward zero: 12.9 gives 12 and -12.9 gives -12.
            if (std::isfinite(number) && std::fabs(number) < 9.0e18) return qint64(std::trunc(number));
            continue;
        }
        if (value.isString()) {
            bool ok = false;
            const qint64 parsed = value.string().trimmed().toLongLong(&ok);
            if (ok) return parsed;
        }
    }
    return std::nullopt;
}

// Declared ahead because collect and collectMap call each other.
void collect(json::View value, int depth, AdapterSeed &seed);

// The members of an object once each, in the order they were first written, with the value a
// look-up answers (a repeated key's last).
QList<std::pair<QString, json::View>> membersOnce(json::View object) {
    QList<std::pair<QString, json::View>> out;
    QSet<QString> seen;
    for (const json::View::Member member : object.members()) {
        const QString key = QString::fromUtf8(member.key.data(), qsizetype(member.key.size()));
        if (seen.contains(key)) continue;
        seen.insert(key);
        out.append({key, object.member(member.key)});
    }
    return out;
}

// Reads an object in two passes: its own known fields form at most one medium, then the members
// with other keys are scanned for further media. The second pass also runs when the first found no
// reference, so wrapper objects are looked through.
void collectMap(json::View object, int depth, AdapterSeed &seed) {
    QHash<QString, json::View> map;
    const QList<std::pair<QString, json::View>> members = membersOnce(object);
    for (const auto &[key, value] : members) {
        if (key.isEmpty()) continue;
        map.insert(key, value);
        const QString lower = key.toLower();
        // Lets "URL" be found as "url". An exact lower-case member wins in either order: if it
        // comes first the copy is not made, and if it comes later it overwrites the copy.
        if (!map.contains(lower)) map.insert(lower, value);
    }
    if (map.isEmpty()) return;
    // A refused reference is treated as absent. The test follows the pick, so a refused "path" is
    // not replaced by "remotePath" from the same list, but a signed or plain address can still
    // become the reference.
    const auto usable = [](const std::optional<QString> &text) {
        return text && acceptableScannedReference(*text) ? text : std::nullopt;
    };
    const auto path = usable(pickText(map, pathKeys));
    const auto url = usable(pickText(map, urlKeys));
    const auto signedUrl = usable(pickText(map, signedUrlKeys));
    const auto name = pickText(map, nameKeys);
    const auto mime = pickText(map, mimeKeys);
    const auto duration = pickInteger(map, durationKeys);
    const auto size = pickInteger(map, sizeKeys);
    const auto thumbnail = usable(pickText(map, thumbnailKeys));
    const auto bucket = pickText(map, bucketKeys);
    // A path is preferred to an address, and a signed address to a plain one. Both addresses are
    // still kept on the medium below, whichever is chosen.
    std::optional<QString> reference = path ? path : signedUrl ? signedUrl : url;
    if (reference) {
        MessageMedia medium;
        medium.path = *reference;
        medium.mime = ChatMediaUrlNormalizer::inferMimeType(mime, name, reference);
        medium.bucket = bucket;
        medium.name = name;
        medium.durationMs = duration;
        medium.url = url;
        medium.signedUrl = signedUrl;
        seed.addMedia(medium, ResolvedExtra{size, thumbnail});
        if (!seed.fallbackPath) seed.fallbackPath = reference;
        // This is the mime as the payload states it, not the inferred one given to the medium, so
        // an object without a mime leaves the fallback open for a later object.
        if (!seed.fallbackMime) seed.fallbackMime = mime;
        if (!seed.fallbackName) seed.fallbackName = name;
        if (!seed.fallbackDurationMs) seed.fallbackDurationMs = duration;
    }
    // The lower-cased copies carry the same values: scanning the original keys is enough.
    for (const auto &[key, value] : members) {
        // Without the skip, a "thumbnail" address would be added as a medium of its own next to
        // the one it belongs to. Objects nested under a known key are therefore not searched
        // either.
        if (key.isEmpty() || isKnownKey(key)) continue;
        collect(value, depth + 1, seed);
    }
}

// Walks one value and adds the references it holds to the seed. Numbers and booleans add nothing.
void collect(json::View value, int depth, AdapterSeed &seed) {
    if (value.isNull() || depth >= maxScanDepth) return;
    if (value.isString()) {
        const QString text = value.string().trimmed();
        if (text.isEmpty()) return;
        if (text.startsWith(QLatin1Char('{')) || text.startsWith(QLatin1Char('['))) {
            // Text that only looks like JSON and fails to parse falls through to the path test
            // below. The document stays in scope during the walk, and the seed keeps texts and
            // numbers but no views into it.
            if (const json::DocumentResult decoded = json::readDocument(text.toUtf8())) {
                collect(decoded.root(), depth + 1, seed);
                return;
            }
        }
        if (looksLikePathToken(text) && acceptableScannedReference(text)) {
            MessageMedia medium;
            medium.path = text;
            medium.mime = ChatMediaUrlNormalizer::inferMimeType(std::nullopt, std::nullopt, text);
            // A bare string has no neighbouring fields, so it brings an empty extra and sets no
            // fallback.
            seed.addMedia(medium, ResolvedExtra{});
        }
        return;
    }
    if (value.isArray()) {
        for (const json::View item : value.items()) collect(item, depth + 1, seed);
        return;
    }
    // The depth is passed on unchanged because collectMap adds the one level for the members
    // itself.
    if (value.isObject()) collectMap(value, depth, seed);
}

// Returns the first text that is not blank, already trimmed, so a field holding only spaces gives
// way to the fallback after it.
std::optional<QString> firstNonEmpty(std::initializer_list<std::optional<QString>> values) {
    for (const auto &value : values)
        if (value && !value->trimmed().isEmpty()) return value->trimmed();
    return std::nullopt;
}

// Rebuilds a value with its object members sorted at each level, so payloads that differ only in
// member order give the same cache key. Arrays keep their order, as there it is part of the
// content.
Json canonical(const Json &value, int depth = 0) {
    // Ends the recursion on very deep payloads: what lies below level 64 enters the key as text,
    // unsorted.
    if (depth > 64) return Json(json_values::text(value));
    if (value.is_object()) {
        std::vector<std::pair<std::string, const Json *>> items;
        // The pointers refer to members of the caller's value, which is not changed while they are
        // in use.
        for (auto it = value.begin(); it != value.end(); ++it) items.emplace_back(it.key(), &it.value());
        // Ascending code-unit order of the keys (UTF-16, as the text form compares).
        std::sort(items.begin(), items.end(), [](const auto &a, const auto &b) {
            return QString::fromStdString(a.first) < QString::fromStdString(b.first);
        });
        Json out = Json::object();
        for (const auto &[key, item] : items) out[key] = canonical(*item, depth + 1);
        return out;
    }
    if (value.is_array()) {
        Json out = Json::array();
        for (const Json &item : value) out.push_back(canonical(item, depth + 1));
        return out;
    }
    return value;
}

QString trimmedText(const std::optional<QString> &text) { return text.value_or(QString()).trimmed(); }

// Reduces an address to bucket/path when a storage reference can be extracted from it, so two
// addresses that lead to the same stored object give the same cache key. Other addresses are used
// as they are, trimmed.
QString stableFileUrl(const std::optional<QString> &fileUrl) {
    const QString url = trimmedText(fileUrl);
    if (url.isEmpty()) return {};
    const auto ref = ChatMediaUrlNormalizer::tryExtractStorageRef(url);
    if (ref && !ref->bucket.isEmpty() && !ref->path.isEmpty()) return ref->bucket + QLatin1Char('/') + ref->path;
    return url;
}

// Names a medium by its stored object where possible, trying path, signed address and address in
// that order. The entry's own bucket fills in when the reference has none: bucket "chat" and path
// "a/b.png" give "chat/a/b.png". Without a complete reference the local path is used, and after
// that the raw path.
QString stableMediaIdentity(const MessageMedia &entry) {
    const QString bucket = trimmedText(entry.bucket);
    const std::optional<QString> hint = bucket.isEmpty() ? std::nullopt : std::optional<QString>(bucket);
    for (const QString &candidate : {entry.path, entry.signedUrl.value_or(QString()), entry.url.value_or(QString())}) {
        const auto ref = ChatMediaUrlNormalizer::tryExtractStorageRef(candidate, hint);
        if (!ref) continue;
        const QString refBucket = ref->bucket.isEmpty() ? bucket : ref->bucket;
        if (!refBucket.isEmpty() && !ref->path.isEmpty()) return refBucket + QLatin1Char('/') + ref->path;
    }
    const QString local = trimmedText(entry.localPath);
    return local.isEmpty() ? entry.path.trimmed() : local;
}

// A missing number becomes null, which keeps "no duration" and a duration of 0 apart in the key.
Json optionalNumber(const std::optional<qint64> &value) { return value ? Json(*value) : Json(); }

// The last list for one message object, kept only while the object lives.
struct IdentityMemo {
    struct Entry {
        // Weak, so that remembering a list does not keep its message alive.
        std::weak_ptr<const void> owner;
        ChatResolvedMediaList list;
    };
    // The key is the object's address, used for look-up and not dereferenced.
    QHash<const void *, Entry> entries;
    // The entry count at which store next looks for dead entries.
    qsizetype sweepAt = 512;

    // Gives null when nothing is remembered for this very object; another object with equal
    // content is left to the content key.
    ChatResolvedMediaList find(const Message &message) const {
        const auto identity = message.identity();
        const auto found = entries.constFind(identity.get());
        if (found == entries.constEnd() || found->owner.expired()) return nullptr;
        // A new object at the address of a dead one is another message.
        if (found->owner.lock() != identity) return nullptr;
        return found->list;
    }

    void store(const Message &message, ChatResolvedMediaList list) {
        // Dead entries are removed in batches, and the next sweep waits until the map has doubled.
        // If 300 of 512 entries survive, it comes at 600; if 100 survive, at 512 again. This keeps
        // the cost per store low even when many messages are alive.
        if (entries.size() >= sweepAt) {
            for (auto it = entries.begin(); it != entries.end();)
                it = it->owner.expired() ? entries.erase(it) : std::next(it);
            sweepAt = std::max<qsizetype>(512, entries.size() * 2);
        }
        const auto identity = message.identity();
        entries.insert(identity.get(), Entry{identity, std::move(list)});
    }
};

// Insertion-ordered, most recently used last, at most 512 keys.
struct ContentKeyMap {
    // The index holds iterators into this list, which stay valid while other nodes come and go. A
    // copy of a filled map would have iterators into the source's list, so it must not be copied.
    std::list<std::pair<QString, ChatResolvedMediaList>> order;
    QHash<QString, std::list<std::pair<QString, ChatResolvedMediaList>>::iterator> index;

    // Removes the entry as well as returning it. A caller that wants it kept must put it back,
    // which also makes it the newest.
    ChatResolvedMediaList take(const QString &key) {
        const auto found = index.find(key);
        if (found == index.end()) return nullptr;
        ChatResolvedMediaList list = found.value()->second;
        order.erase(found.value());
        index.erase(found);
        return list;
    }

    void put(const QString &key, ChatResolvedMediaList list) {
        // Drops an older entry for the same key first; otherwise its node would stay in the list
        // with no index entry leading to it.
        take(key);
        order.emplace_back(key, std::move(list));
        index.insert(key, std::prev(order.end()));
        while (int(order.size()) > ChatMessageMediaAdapter::contentKeyCapacity) {
            // The index entry goes first, because the key is read from the node that is about to
            // be destroyed.
            index.remove(order.front().first);
            order.pop_front();
        }
    }
};

struct AdapterState {
    IdentityMemo byMessage;
    ContentKeyMap byKey;
};

AdapterState &state() { return compositionScoped<AdapterState>(); }

QString trimmedOrEmpty(const std::optional<QString> &text) { return text.value_or(QString()).trimmed(); }

// True for a difference in either direction, not just for a better answer. Missing and blank texts
// count as equal, and differences in fields not compared here, such as the size, do not cause a
// replacement.
bool isUpgrade(const ChatResolvedMedia &remembered, const ChatResolvedMedia &cached) {
    return remembered.previewValidationStatus() != cached.previewValidationStatus() ||
           remembered.resolvedUrl().trimmed() != cached.resolvedUrl().trimmed() ||
           trimmedOrEmpty(remembered.signedUrl()) != trimmedOrEmpty(cached.signedUrl()) ||
           trimmedOrEmpty(remembered.previewError()) != trimmedOrEmpty(cached.previewError()) ||
           trimmedOrEmpty(remembered.effectiveStorageBucket()) != trimmedOrEmpty(cached.effectiveStorageBucket()) ||
           trimmedOrEmpty(remembered.effectiveStoragePath()) != trimmedOrEmpty(cached.effectiveStoragePath()) ||
           trimmedOrEmpty(remembered.thumbnailUrl()) != trimmedOrEmpty(cached.thumbnailUrl()) ||
           remembered.lastValidationHttpCode() != cached.lastValidationHttpCode() ||
           remembered.candidateStrategy() != cached.candidateStrategy();
}

// The remembered list with every descriptor the resolution cache has a newer answer for; the
// very same list when nothing changed.
ChatResolvedMediaList hydrate(const Message &message, const ChatResolvedMediaList &list) {
    // Media the resolver defers for automatic preview keep their remembered descriptors, without a
    // look at the resolution cache.
    if (ChatMediaResolver::deferPrivateWorkspaceMedia(message, ChatMediaResolutionIntent::automaticPreview)) return list;
    std::optional<QList<ChatResolvedMedia>> replaced;
    for (qsizetype i = 0; i < list->size(); ++i) {
        const ChatResolvedMedia &remembered = list->at(i);
        const auto cached =
            ChatMediaResolutionCache::readResolved(ChatMediaResolver::resolverCacheKey(message, remembered), false);
        if (!cached || !isUpgrade(remembered, *cached)) continue;
        // The list is copied at the first difference and not changed in place, since callers may
        // still hold the remembered one.
        if (!replaced) replaced = *list;
        (*replaced)[i] = *cached;
    }
    // Returning the same pointer is how resolve sees that nothing has to be stored again.
    if (!replaced) return list;
    return std::make_shared<const QList<ChatResolvedMedia>>(std::move(*replaced));
}

// Makes the list from scratch. The resolver works on a new message with the merged fields, and the
// one passed in is left unchanged.
ChatResolvedMediaList build(const Message &message, bool workspaceScoped) {
    AdapterSeed seed;
    QList<MessageMedia> merged = message.media();
    // Workspace-scoped messages use just their own media and fields; payload and body are not
    // searched for references.
    if (!workspaceScoped) {
        collect(message.interactivePayload(), 0, seed);
        // In a plain text message a path or address is part of what was written, not an
        // attachment.
        if (message.type().toLower() != QLatin1String("text")) {
            const Json text(message.text());
            collect(text, 0, seed);
        }
    }
    for (const MessageMedia &found : seed.media) {
        // The message's own entry wins over a scanned one with the same display path, and scanned
        // media follow after it. A size or thumbnail found by the scan can still reach that entry
        // through the extras.
        const QString lower = found.displayPath().trimmed().toLower();
        const bool known = !lower.isEmpty() && std::any_of(merged.cbegin(), merged.cend(), [&lower](const MessageMedia &m) {
            return m.displayPath().trimmed().toLower() == lower;
        });
        if (!known) merged.append(found);
    }
    MessageFields fields = message.fields();
    fields.media = merged;
    fields.fileUrl = firstNonEmpty({message.fileUrl(), seed.fallbackPath});
    fields.mimeType = firstNonEmpty({message.mimeType(), seed.fallbackMime});
    fields.fileName = firstNonEmpty({message.fileName(), seed.fallbackName});
    // Tests for presence and not for a value above zero, so a stated duration of 0 is kept.
    fields.durationMs = message.durationMs() ? message.durationMs() : seed.fallbackDurationMs;
    const ChatResolvedMessage resolved = ChatMediaResolver::resolveMessage(Message(std::move(fields)));

    const QString channel = ChatMediaResolver::normalizedSourceChannel(message.channel());
    QList<ChatResolvedMedia> decorated;
    decorated.reserve(resolved.media().size());
    for (const ChatResolvedMedia &media : resolved.media()) {
        const ResolvedExtra *extra = nullptr;
        // Trimmed and lower-cased like the keys written by addMedia. The raw reference is tried
        // first and the normalized path second.
        for (const QString &lookup : {media.rawReference().trimmed().toLower(), media.normalizedPath().trimmed().toLower()}) {
            const auto found = seed.extras.constFind(lookup);
            if (!lookup.isEmpty() && found != seed.extras.constEnd()) {
                extra = &found.value();
                break;
            }
        }
        decorated.append(media.copyWith([&](ChatResolvedMediaFields &f) {
            // Built from message, source and position, so entries of one message stay apart:
            // message "m1", label "media" and index 2 give "m1:media:2".
            if (f.id.isEmpty())
                f.id = message.id() + QLatin1Char(':') + f.sourceLabel + QLatin1Char(':') + QString::number(f.sourceIndex);
            f.sourceChannel = channel;
            // Scanned values only fill gaps; a size or thumbnail the resolver already supplied
            // stays.
            if (!f.sizeBytes && extra && extra->sizeBytes) f.sizeBytes = extra->sizeBytes;
            if (!f.thumbnailUrl && extra && extra->thumbnailUrl) f.thumbnailUrl = extra->thumbnailUrl;
        }));
    }
    return std::make_shared<const QList<ChatResolvedMedia>>(std::move(decorated));
}

} // namespace
} // namespace chat_message_media_adapter

// Writes what identifies a message's media as JSON text, so separate objects with the same content
// can share one list. Any field that starts to influence build belongs in here too, or a stale
// list may be returned for changed content. The body of a "text" message is left out, so editing
// it keeps the key.
QString ChatMessageMediaAdapter::adapterCacheKey(const Message &message) {
    using namespace chat_message_media_adapter;
    const QString type = message.type().trimmed().toLower();
    Json media = Json::array();
    for (const MessageMedia &entry : message.media()) {
        media.push_back(Json{{"identity", stableMediaIdentity(entry)},
                             {"mime", entry.mime.trimmed()},
                             {"bucket", trimmedText(entry.bucket)},
                             {"name", trimmedText(entry.name)},
                             {"localPath", trimmedText(entry.localPath)},
                             {"durationMs", optionalNumber(entry.durationMs)}});
    }
    const Json key{{"id", message.id().trimmed()},
                   {"channel", ChatMediaResolver::normalizedSourceChannel(message.channel())},
                   {"type", type},
                   {"waType", trimmedText(message.waMessageType()).toLower()},
                   {"fileUrl", stableFileUrl(message.fileUrl())},
                   {"localPath", trimmedText(message.localPath())},
                   {"mimeType", trimmedText(message.mimeType())},
                   {"mediaName", trimmedText(message.fileName())},
                   {"durationMs", optionalNumber(message.durationMs())},
                   {"text", type == QLatin1String("text") ? QString() : message.text().trimmed()},
                   {"interactivePayload", canonical(message.interactivePayload())},
                   {"media", media}};
    return QString::fromUtf8(json::dump(key));
}

// Looks by object first, as that needs no key, then by content, and builds only when both miss.
// Remembered lists pass through hydrate, so newer answers from the resolution cache appear without
// a rebuild.
ChatResolvedMediaList ChatMessageMediaAdapter::resolve(const Message &message) {
    using namespace chat_message_media_adapter;
    AdapterState &s = state();
    const bool workspaceScoped = json_values::isTrueFlag(json::member(message.metadata(), "workspace_scoped"));
    if (ChatResolvedMediaList remembered = s.byMessage.find(message)) {
        ChatResolvedMediaList current = hydrate(message, remembered);
        if (current != remembered) s.byMessage.store(message, current);
        return current;
    }
    // The scope in front keeps messages with equal content but different scopes from sharing a
    // list.
    const QString contentKey = chatMediaCacheScope(message) + QLatin1Char(':') + adapterCacheKey(message);
    if (ChatResolvedMediaList remembered = s.byKey.take(contentKey)) {
        ChatResolvedMediaList current = hydrate(message, remembered);
        // Puts back what take removed, now as the most recently used entry and with any newer
        // descriptors.
        s.byKey.put(contentKey, current);
        s.byMessage.store(message, current);
        return current;
    }
    ChatResolvedMediaList built = build(message, workspaceScoped);
    s.byKey.put(contentKey, built);
    // Both memos share the same list, so the next call for this object skips the making of the
    // key.
    s.byMessage.store(message, built);
    return built;
}

// Counts the content keys alone; entries remembered by message object are not included.
int ChatMessageMediaAdapter::contentKeyCount() { return int(chat_message_media_adapter::state().byKey.order.size()); }

// Empties both memos of the current state. The resolution cache is not touched, so a rebuilt list
// can still draw on earlier answers there.
void ChatMessageMediaAdapter::resetForTests() {
    auto &s = chat_message_media_adapter::state();
    s.byMessage = chat_message_media_adapter::IdentityMemo{};
    s.byKey = chat_message_media_adapter::ContentKeyMap{};
}

} // namespace kavelin::message
