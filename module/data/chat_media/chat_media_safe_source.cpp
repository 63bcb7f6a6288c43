/*
 * Walks a list of media references in order and hands out the first that passes one fixed set of
 * checks, either as written or after resolveChatMediaUrl has turned it into another address.
 */
#include "chat_media/chat_media_safe_source.h"

#include "chat_media/chat_media_local_reference_policy.h"
#include "chat_media/chat_media_signed_urls.h"
#include "chat_media/chat_media_storage_access_policy.h"
#include "chat_media/chat_media_url_normalizer.h"

namespace kavelin::message {

namespace chat_media_safe_source {
namespace {

// All four tests must hold; no message is at hand here, so the policy's variant without one is
// asked.
bool usableAsIs(const QString &reference) {
    // A storage URL path without its host is neither fetchable nor a file of ours.
    return ChatMediaUrlNormalizer::isDirectReference(reference) &&
           !ChatMediaLocalReferencePolicy::isStorageUrlPath(reference) &&
           !ChatMediaStorageAccessPolicy::mustResolveBeforeDirectProbe(reference) &&
           ChatMediaLocalReferencePolicy::acceptsWithoutMessage(reference);
}

} // namespace
} // namespace chat_media_safe_source

Task<QString> resolveSafeChatMediaSource(QList<std::optional<QString>> candidates, ChatMediaStorageContext context) {
    for (const auto &candidate : candidates) {
        const QString reference = candidate.value_or(QString()).trimmed();
        if (reference.isEmpty()) continue;
        if (chat_media_safe_source::usableAsIs(reference)) co_return reference;
        QString resolved;
        try {
            resolved = (co_await resolveChatMediaUrl(reference, context)).trimmed();
        } catch (...) {
            // A candidate whose resolution throws is passed over, so the next one still gets its
            // turn.
            continue;
        }
        // The resolved address must pass the same checks as the original.
        if (chat_media_safe_source::usableAsIs(resolved)) co_return resolved;
    }
    co_return QString();
}

} // namespace kavelin::message
