/*
 * Turns a chat storage path into a loadable URL and asks the storage service to sign it only when
 * cheaper answers fail. resolveChatMediaUrl tries an immediate answer, the memory cache, the
 * persisted store and then one signing request per candidate path. The candidates are the possible
 * spellings of one path, and they key both caches, so a URL signed for one spelling answers for
 * the others too. Refusals are remembered in memory only, with lifetimes of their own. The caches
 * and the logged-once sets share one state object, and failure to get a URL comes back as an empty
 * text.
 */
#include "chat_media/chat_media_signed_urls.h"

#include "cache/cache_store.h"
#include "chat_media/chat_media_local_reference_policy.h"
#include "chat_media/chat_media_request_gate.h"
#include "chat_media/chat_media_storage_access.h"
#include "chat_media/chat_media_storage_access_policy.h"
#include "chat_media/chat_media_url_normalizer.h"
#include "runtime/json/json_document.h"
#include "runtime/async/timeout.h"
#include "runtime/clock/clock.h"
#include "runtime/composition/composition_scope.h"
#include "runtime/diagnostics/debug_log.h"
#include "runtime/json/json.h"
#include "supabase/errors.h"
#include "supabase/storage_client.h"

#include <QRegularExpression>
#include <QUrl>

namespace kavelin::message {

namespace chat_media_signed_urls {
namespace {

const QString chatBucket = QStringLiteral("chat_media");
const QString storedNamespace = QStringLiteral("chat_media_urls");

struct SupportState {
    QHash<QString, ChatMediaSignedUrlCache> signedCache;
    std::unique_ptr<CacheStore> store;
    // Both sets keep the keys already reported and grow until resetForTests clears them.
    QSet<QString> loggedMissing;
    QSet<QString> loggedForbidden;
};

SupportState &state() { return compositionScoped<SupportState>(); }

QString withoutLeadingSlashes(QString text) {
    qsizetype i = 0;
    while (i < text.size() && text.at(i) == QLatin1Char('/')) ++i;
    return i ? text.mid(i) : text;
}

// Looks at the scheme alone, whatever its case. "data:" is not in the list;
// tryResolveImmediateChatMediaUrl tests for it separately.
bool isDirectChatMediaUrl(const QString &text) {
    const QString lower = text.trimmed().toLower();
    for (const char *scheme : {"http://", "https://", "file:", "content:", "blob:"})
        if (lower.startsWith(QLatin1String(scheme))) return true;
    return false;
}

// Files one entry under each spelling, so the next lookup hits at its first candidate. It also
// overwrites refusals noted for single candidates on the way.
void cacheAll(const QStringList &candidates, const ChatMediaSignedUrlCache &entry) {
    auto &cache = state().signedCache;
    for (const QString &candidate : candidates) cache.insert(candidate, entry);
}

void logFailed(const QString &code) {
    debuglog::writeLine(QStringLiteral("[ChatMediaService] signed_url_result status=failed status_code=") + code);
}

// One signing request under the shared request bound; its time-out counts from the moment it is sent.
Task<QString> signChatObject(supabase::StorageClient *storage, QString path) {
    // The permit is a local of this coroutine, so it is held until the request has returned or
    // thrown.
    auto permit = co_await ChatMediaRequestGate::shared().acquire();
    try {
        QString url = co_await storage->from(chatBucket).createSignedUrl(
            path, ChatMediaSignedUrlCache::positiveTtlSeconds, chat_media_storage::requestTimeoutMicros);
        co_return url;
    } catch (const TimeoutError &) {
        // The time-out is only noted for the gate here; rethrowing leaves the outcome to
        // resolveChatMediaUrl.
        ChatMediaRequestGate::shared().noteTimeout();
        throw;
    }
}

} // namespace
} // namespace chat_media_signed_urls

ChatMediaSignedUrlCache::ChatMediaSignedUrlCache(QString signedUrl)
    : url(std::move(signedUrl)), createdAt(Clock::shared().now()), ttlMicros(seconds(positiveTtlSeconds)) {}

// The constructor sets the lifetime of a usable URL, so it has to be replaced here. The flag, not
// the empty URL, is what marks the entry as a remembered refusal.
ChatMediaSignedUrlCache ChatMediaSignedUrlCache::forbiddenEntry() {
    ChatMediaSignedUrlCache entry{QString()};
    entry.forbidden = true;
    entry.ttlMicros = seconds(forbiddenTtlSeconds);
    return entry;
}

// Built like forbiddenEntry but with its own flag and lifetime, so that "not found" and "not
// allowed" can age differently.
ChatMediaSignedUrlCache ChatMediaSignedUrlCache::missingEntry() {
    ChatMediaSignedUrlCache entry{QString()};
    entry.missing = true;
    entry.ttlMicros = seconds(missingTtlSeconds);
    return entry;
}

// The comparison is strict, so an entry still counts at the exact end of its lifetime.
bool ChatMediaSignedUrlCache::isExpired() const { return Clock::shared().now() > createdAt.plusMicros(ttlMicros); }

QHash<QString, ChatMediaSignedUrlCache> &ChatMediaSupport::signedCache() { return chat_media_signed_urls::state().signedCache; }

// Creates the store on first use. The reference is good until resetForTests drops the store, so a
// coroutine still using it must not run across that reset.
CacheStore &ChatMediaSupport::signedUrlStore() {
    auto &store = chat_media_signed_urls::state().store;
    if (!store) store = createCacheStore(Clock::shared());
    return *store;
}

// The key joins the raw and the normalized path, so two spellings of one file are each logged
// once. The line itself gives only the number of candidates, not the path.
void ChatMediaSupport::logMissingOnce(const QString &rawPath, const QString &normalizedPath, const QStringList &candidates) {
    const QString key = rawPath + QStringLiteral("::") + normalizedPath;
    auto &logged = chat_media_signed_urls::state().loggedMissing;
    if (logged.contains(key)) return;
    logged.insert(key);
    debuglog::writeLine(QStringLiteral("[ChatMediaService] signed_url_result status=missing attempt_count=") +
                        QString::number(candidates.size()));
}

// Keeps its own set, so a path can be reported once as forbidden and once more as missing.
void ChatMediaSupport::logForbiddenOnce(const QString &rawPath, const QString &normalizedPath, const QStringList &candidates) {
    const QString key = QStringLiteral("403::") + rawPath + QStringLiteral("::") + normalizedPath;
    auto &logged = chat_media_signed_urls::state().loggedForbidden;
    if (logged.contains(key)) return;
    logged.insert(key);
    debuglog::writeLine(QStringLiteral("[ChatMediaService] signed_url_result status=forbidden attempt_count=") +
                        QString::number(candidates.size()));
}

void ChatMediaSupport::resetForTests() {
    auto &s = chat_media_signed_urls::state();
    s.signedCache.clear();
    s.loggedMissing.clear();
    s.loggedForbidden.clear();
    s.store.reset(); // made again on first use, on the clock shared then
}

QString normalizeChatMediaPath(const QString &text) {
    if (const auto ref = ChatMediaUrlNormalizer::tryExtractStorageRef(text);
        ref && ref->bucket.toLower() == chat_media_signed_urls::chatBucket)
        return chat_media_signed_urls::withoutLeadingSlashes(ref->path);
    // Text that is not a reference into the chat bucket is cleaned step by step:
    // "\chat_media\chat\chat\a.jpg?x=1" becomes "chat/a.jpg". Backslashes must be turned before
    // the prefix tests, which look for forward slashes only.
    QString value = text;
    const qsizetype question = value.indexOf(QLatin1Char('?'));
    if (question >= 0) value.truncate(question);
    value.replace(QLatin1Char('\\'), QLatin1Char('/'));
    value = chat_media_signed_urls::withoutLeadingSlashes(value.trimmed());
    if (value.startsWith(QLatin1String("chat_media/"))) value.remove(0, 11);
    while (value.startsWith(QLatin1String("chat/chat/"))) value.remove(0, 5);
    return chat_media_signed_urls::withoutLeadingSlashes(value);
}

// Lists the spellings to try, the most literal first, because resolveChatMediaUrl signs them in
// this order. "chat/42/7.jpg" gives "chat/42/7.jpg", "chat/42.jpg", "chat/42_7.jpg" and
// "42/7.jpg". An empty path gives an empty list.
QStringList buildChatMediaStoragePathCandidates(const QString &path) {
    QStringList roots{path};
    if (path.startsWith(QLatin1String("chat/"))) roots.append(path.mid(5));
    QStringList candidates;
    const auto add = [&candidates](const QString &value) {
        const QString cleaned = chat_media_signed_urls::withoutLeadingSlashes(value);
        if (!cleaned.isEmpty() && !candidates.contains(cleaned)) candidates.append(cleaned);
    };
    // Splits at the first dot after leading digits, so "7.tar.gz" gives "7" and "tar.gz".
    static const QRegularExpression numbered(QStringLiteral("^(\\d+)\\.(.+)$"));
    for (const QString &root : roots) {
        add(root);
        const QStringList parts = root.split(QLatin1Char('/'), Qt::SkipEmptyParts);
        // With fewer than three parts there is no parent above the folder, and only the root
        // itself is listed.
        if (parts.size() < 3) continue;
        const auto match = numbered.match(parts.last());
        if (!match.hasMatch()) continue;
        const QString folder = parts.at(parts.size() - 2);
        QStringList parents = parts.mid(0, parts.size() - 2);
        const QString extension = match.captured(2);
        add((parents + QStringList{folder + QLatin1Char('.') + extension}).join(QLatin1Char('/')));
        add((parents + QStringList{folder + QLatin1Char('_') + match.captured(1) + QLatin1Char('.') + extension})
                .join(QLatin1Char('/')));
    }
    return candidates;
}

ChatMediaResolutionPlan buildChatMediaResolutionPlan(const QString &path) {
    ChatMediaResolutionPlan plan;
    plan.rawPath = path.trimmed();
    plan.normalizedPath = normalizeChatMediaPath(plan.rawPath);
    plan.candidates = buildChatMediaStoragePathCandidates(plan.normalizedPath);
    return plan;
}

// Has three outcomes: a URL to use now, an empty text when the input is empty or refused, and no
// value, which sends resolveChatMediaUrl on to the caches and signing.
std::optional<QString> tryResolveImmediateChatMediaUrl(const QString &text) {
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty()) return QString();
    // A file: URI naming a host or a UNC path would reach out to another machine: never.
    if (ChatMediaLocalReferencePolicy::isAlwaysRefused(trimmed)) return QString();
    // A direct URL that the access policy wants resolved first does not return here and goes on to
    // the clean-up.
    if (chat_media_signed_urls::isDirectChatMediaUrl(trimmed) &&
        !ChatMediaStorageAccessPolicy::mustResolveBeforeDirectProbe(trimmed))
        return trimmed;
    const QString normalized = normalizeChatMediaPath(trimmed);
    if ((chat_media_signed_urls::isDirectChatMediaUrl(normalized) || normalized.toLower().startsWith(QLatin1String("data:"))) &&
        !ChatMediaStorageAccessPolicy::mustResolveBeforeDirectProbe(normalized))
        return normalized;
    static const QRegularExpression drive(QStringLiteral("^[A-Za-z]:[\\\\/]"));
    if (normalized.startsWith(QLatin1String("http")) ||
        (!normalized.startsWith(QLatin1Char('/')) && !drive.match(normalized).hasMatch()))
        return std::nullopt;
    // Asked a second time because the clean-up may have changed the text since the first check.
    if (ChatMediaLocalReferencePolicy::isAlwaysRefused(normalized)) return QString();
    return QUrl::fromLocalFile(normalized).toString();
}

// An empty text means a remembered refusal, and no value means nothing is known. Only the latter
// lets resolveChatMediaUrl go on. Expiry is tested before the flags, so a refusal stops counting
// once its lifetime is over.
std::optional<QString> readMemoryChatMediaSignedUrl(const QStringList &candidates) {
    auto &cache = ChatMediaSupport::signedCache();
    for (const QString &candidate : candidates) {
        const auto found = cache.constFind(candidate);
        if (found == cache.constEnd()) continue;
        if (found->isExpired()) {
            cache.remove(candidate);
            continue;
        }
        if (found->missing || found->forbidden) return QString();
        if (ChatMediaStorageAccessPolicy::isValidSignedUrl(found->url)) return found->url;
        cache.remove(candidate);
    }
    return std::nullopt;
}

Task<std::optional<QString>> readPersistedChatMediaSignedUrl(QStringList candidates) {
    CacheStore &store = ChatMediaSupport::signedUrlStore();
    for (const QString &candidate : candidates) {
        const CacheKey key(chat_media_signed_urls::storedNamespace, candidate);
        std::optional<CacheEntry> entry;
        try {
            entry = co_await store.read(key);
        } catch (...) {
            // A failed read counts as a miss for this candidate only.
            continue;
        }
        if (!entry || entry->isExpired()) continue;
        const json::DocumentResult decoded = json::readDocument(entry->payload.toUtf8());
        const json::View value = decoded.root()["url"];
        if (!value.exists()) continue;
        const QString url = value.isString() ? value.string() : QString::fromUtf8(json::dump(value.toJson()));
        if (ChatMediaStorageAccessPolicy::isValidSignedUrl(url)) co_return url;
        // Removes a stored URL that no longer passes the check, so later lookups do not meet it
        // again.
        co_await store.remove(key);
    }
    co_return std::nullopt;
}

// A URL that fails the check erases the stored entries and writes none. The parameters are copies
// because resolveChatMediaUrl does not wait for this task.
Task<void> persistChatMediaSignedUrl(QStringList candidates, QString url) {
    CacheStore &store = ChatMediaSupport::signedUrlStore();
    const bool valid = ChatMediaStorageAccessPolicy::isValidSignedUrl(url);
    for (const QString &candidate : candidates) {
        const CacheKey key(chat_media_signed_urls::storedNamespace, candidate);
        if (valid) {
            CacheEntry entry;
            entry.payload = QString::fromUtf8(json::dump(Json{{"url", url}}));
            // The same lifetime that signChatObject asks for, counted from the moment of writing.
            entry.expiresAt = Clock::shared().now().plusMicros(seconds(ChatMediaSignedUrlCache::positiveTtlSeconds));
            entry.version = 1;
            co_await store.write(key, entry);
        } else {
            co_await store.remove(key);
        }
    }
}

// Each step runs only if the one before gave no answer. A hit in the persisted store is copied to
// memory under every candidate, so the next call for this path need not read the store.
Task<QString> resolveChatMediaUrl(QString path, ChatMediaStorageContext context) {
    if (const auto immediate = tryResolveImmediateChatMediaUrl(path)) co_return *immediate;
    const ChatMediaResolutionPlan plan = buildChatMediaResolutionPlan(path);
    if (const auto memory = readMemoryChatMediaSignedUrl(plan.candidates)) co_return *memory;
    const auto stored = co_await readPersistedChatMediaSignedUrl(plan.candidates);
    if (stored && !stored->isEmpty()) {
        chat_media_signed_urls::cacheAll(plan.candidates, ChatMediaSignedUrlCache(*stored));
        co_return *stored;
    }
    supabase::StorageClient *storage = nullptr;
    try {
        storage = &chat_media_storage::storageForSignedUrls(context);
    } catch (...) {
        chat_media_signed_urls::logFailed(QStringLiteral("unknown"));
        co_return QString();
    }
    for (const QString &candidate : plan.candidates) {
        // Carries the status out of the catch block. An error without a code becomes -1, which
        // stops the loop below and is logged as "unknown".
        std::optional<int> refusal;
        try {
            const QString url = co_await chat_media_signed_urls::signChatObject(storage, candidate);
            if (ChatMediaStorageAccessPolicy::isValidSignedUrl(url)) {
                chat_media_signed_urls::cacheAll(plan.candidates, ChatMediaSignedUrlCache(url));
                // Not awaited: the caller has its answer.
                persistChatMediaSignedUrl(plan.candidates, url);
                co_return url;
            }
            continue;
        } catch (const supabase::StorageException &error) {
            const auto code = chat_media_storage::statusCode(error);
            refusal = code.value_or(-1);
        } catch (...) {
            // Any other exception ends the whole resolution. Nothing is cached for it, so a later
            // call tries again.
            chat_media_signed_urls::logFailed(QStringLiteral("unknown"));
            co_return QString();
        }
        // 403 and 404 speak for one spelling, so only that candidate is marked and the next is
        // tried. Any other status stops the loop without caching anything.
        if (*refusal == 403) {
            ChatMediaSupport::signedCache().insert(candidate, ChatMediaSignedUrlCache::forbiddenEntry());
            ChatMediaSupport::logForbiddenOnce(plan.rawPath, plan.normalizedPath, plan.candidates);
            continue;
        }
        if (*refusal == 404) {
            ChatMediaSupport::signedCache().insert(candidate, ChatMediaSignedUrlCache::missingEntry());
            continue;
        }
        chat_media_signed_urls::logFailed(*refusal > 0 ? QString::number(*refusal) : QStringLiteral("unknown"));
        co_return QString();
    }
    // Reached once each candidate has ended in 403, 404 or an unusable URL.
    ChatMediaSupport::logMissingOnce(plan.rawPath, plan.normalizedPath, plan.candidates);
    co_return QString();
}

} // namespace kavelin::message
