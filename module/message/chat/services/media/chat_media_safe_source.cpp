/*
 * Picks the first media reference that can be used directly, trying the candidates in the order
 * given. One that fails the test is resolved, and the result must pass the same test. If no
 * candidate passes, the result is an empty string.
 */
#include "message/chat/services/media/chat_media_safe_source.h"

#include "message/chat/services/media/chat_media_local_reference_policy.h"
#include "message/chat/services/media/chat_media_signed_urls.h"
#include "message/chat/services/media/chat_media_storage_access_policy.h"
#include "message/chat/services/media/chat_media_url_normalizer.h"

namespace chatmediasafesource {
namespace {

bool usableAsIs(const QString &reference) {
    // A storage URL path without its host is neither fetchable nor a file of ours.
    return ChatMediaUrlNormalizer::isDirectReference(reference) &&
           !ChatMediaLocalReferencePolicy::isStorageUrlPath(reference) &&
           !ChatMediaStorageAccessPolicy::mustResolveBeforeDirectProbe(reference) &&
           ChatMediaLocalReferencePolicy::acceptsWithoutMessage(reference);
}

} // namespace
} // namespace chatmediasafesource

// The parameters are taken by value because the coroutine still needs them after it suspends.
Task<QString> resolveSafeChatMediaSource(QList<std::optional<QString>> candidates, ChatMediaStorageContext context) {
    for (const auto &candidate : candidates) {
        const QString reference = candidate.value_or(QString()).trimmed();
        if (reference.isEmpty()) continue;
        if (chatmediasafesource::usableAsIs(reference)) co_return reference;
        QString resolved;
        try {
            resolved = (co_await resolveChatMediaUrl(reference, context)).trimmed();
        } catch (...) {
            // A failed resolution rules out this candidate only; the loop goes on to the next.
            continue;
        }
        if (chatmediasafesource::usableAsIs(resolved)) co_return resolved;
    }
    co_return QString();
}
