/*
 * Turns a media record of a message into one with a URL to show, or with a failure that says
 * whether to try again. The resolve method first refuses references the local policy does not
 * accept, then probes a direct URL, then walks the bucket and path pairs of buildCandidates in
 * order and stops at the first that yields a URL. Each pair goes through resolveCandidate, which
 * uses a public URL, a signed URL or, without member storage, resolveChatMediaUrl. Failures are
 * remembered under the caller's key, so that a later run can pass over pairs still blocked.
 */
#include "chat_media/chat_media_storage_resolution.h"

#include "chat_media/chat_media_local_reference_policy.h"
#include "chat_media/chat_media_path_support.h"
#include "chat_media/chat_media_preview_probe.h"
#include "chat_media/chat_media_request_gate.h"
#include "chat_media/chat_media_resolution_cache.h"
#include "chat_media/chat_media_signed_urls.h"
#include "chat_media/chat_media_storage_access.h"
#include "chat_media/chat_media_storage_access_policy.h"
#include "chat_media/chat_media_url_normalizer.h"
#include "runtime/async/timeout.h"
#include "runtime/clock/clock.h"
#include "supabase/errors.h"
#include "supabase/storage_client.h"

#include <QRegularExpression>

namespace kavelin::message {

namespace chat_media_storage_resolution {
namespace {

using Status = ChatMediaPreviewValidationStatus;

// Reads the same shared clock as the block check in resolve, so both times are comparable.
Instant retryInstant() {
    return Clock::shared().now().plusMicros(seconds(ChatMediaStorageResolution::retryAfterSeconds));
}

// Tests presence, not content: given nothing, an empty text and "a", it returns the empty text and
// does not look at "a". Callers therefore clean the result before they use it.
std::optional<QString> firstPresent(std::initializer_list<std::optional<QString>> values) {
    for (const auto &value : values)
        if (value) return value;
    return std::nullopt;
}

std::optional<QString> nonEmptyTrimmed(const std::optional<QString> &text) { return cleanChatMediaStorageToken(text); }

// Leaves the URLs and the HTTP code unset, so resolve treats it as a lasting failure and goes on
// to the next candidate.
ChatMediaCandidateAttempt failedAttempt(const QString &reason) {
    ChatMediaCandidateAttempt attempt;
    attempt.status = Status::failed;
    attempt.reason = reason;
    return attempt;
}

// A signing request of any bucket under the shared request bound.
Task<QString> signObject(supabase::StorageClient *storage, QString bucket, QString path) {
    // The permit lives until this coroutine ends and so covers the whole request. Waiting for it
    // comes first and does not use up the request's own 8 seconds.
    auto permit = co_await ChatMediaRequestGate::shared().acquire();
    try {
        QString url = co_await storage->from(bucket).createSignedUrl(path, ChatMediaStorageResolution::signedUrlSeconds,
                                                                       chat_media_storage::requestTimeoutMicros);
        co_return url;
    } catch (const TimeoutError &) {
        // The gate is told of the time-out here, and the rethrow lets resolveCandidate report a
        // retry instead of a lasting failure.
        ChatMediaRequestGate::shared().noteTimeout();
        throw;
    }
}

Task<ChatMediaCandidateAttempt> resolveWithoutClient(ChatMediaStorageCandidate candidate, ChatMediaStorageContext context) {
    // The call below takes a path without a bucket and looks in the chat bucket, so a path of
    // another bucket would be searched for in the wrong place.
    if (candidate.bucket != QLatin1String("chat_media")) co_return failedAttempt(QStringLiteral("candidate_unresolved"));
    QString url;
    try {
        const QString path = candidate.path;
        // The lambda holds its own copies of path and context, and the 8 seconds span the whole
        // resolution, not one request. A time-out or any other exception ends as
        // "candidate_unresolved".
        auto work = [path, context](AbortSignal) { return resolveChatMediaUrl(path, context); };
        url = (co_await withTimeout<QString>(Clock::shared(), chat_media_storage::requestTimeoutMicros, work,
                                             QStringLiteral("media:chat_url")))
                  .trimmed();
    } catch (...) {
        co_return failedAttempt(QStringLiteral("candidate_unresolved"));
    }
    if (url.isEmpty()) co_return failedAttempt(QStringLiteral("candidate_unresolved"));
    // The answer can also be a reference that needed no signing, so it has to pass a probe before
    // it counts. The URL goes on only as resolvedUrl; signedUrl stays unset on this path even when
    // the URL is signed.
    const ChatMediaPreviewValidation probe = co_await ChatMediaPreviewProbe::validate(url);
    ChatMediaCandidateAttempt attempt;
    attempt.status = probe.status;
    attempt.reason = probe.reason;
    attempt.httpCode = probe.httpCode;
    if (probe.status == Status::ready) attempt.resolvedUrl = url;
    co_return attempt;
}

} // namespace
} // namespace chat_media_storage_resolution

// Image-like media end in fallbackReady instead of failed, so a lasting failure of an image must
// be recognised by previewError and the empty URL, not by the status alone.
ChatMediaPreviewValidationStatus ChatMediaStorageResolution::failureStatus(const ChatResolvedMedia &media) {
    return media.isImageLike() ? ChatMediaPreviewValidationStatus::fallbackReady : ChatMediaPreviewValidationStatus::failed;
}

// Works on a copy and removes both URLs and the retry time, so nothing of an earlier success stays
// beside the error. Storage fields and the HTTP code are kept, which resolve relies on when it
// fills them in before calling this.
ChatResolvedMedia ChatMediaStorageResolution::terminalFailure(const ChatResolvedMedia &media, const QString &reason,
                                                              ChatMediaPreviewValidationStatus status) {
    return media.copyWith([&reason, status](ChatResolvedMediaFields &f) {
        f.resolvedUrl.clear();
        f.signedUrl.reset();
        f.previewError = reason;
        f.previewValidationStatus = status;
        f.retryAfter.reset();
    });
}

// Returns further bucket names to try, the prefix found in the raw reference first. The list may
// hold the same name twice; buildCandidates drops the doubles.
QStringList ChatMediaStorageResolution::legacyBucketAliases(const std::optional<QString> &displayBucket,
                                                            const std::optional<QString> &splitBucket) {
    QStringList aliases;
    if (splitBucket && !splitBucket->trimmed().isEmpty()) aliases.append(splitBucket->trimmed());
    if (const auto display = cleanChatMediaStorageToken(displayBucket)) {
        aliases.append(*display);
        const QString lower = display->toLower();
        if (lower == QLatin1String("formation qvtr")) aliases.append(QStringLiteral("galbern-assets"));
        static const QRegularExpression others(QStringLiteral("[^a-z0-9]+"));
        // Each run of other characters becomes one joiner: a label "Team  Photos" gives
        // "team-photos" and "team_photos". A label that is already "team-photos" adds only
        // "team_photos", because the unchanged form is left out.
        for (const QString &joiner : {QStringLiteral("-"), QStringLiteral("_")}) {
            QString replaced = lower;
            replaced.replace(others, joiner);
            if (!replaced.isEmpty() && replaced != lower) aliases.append(replaced);
        }
    }
    return aliases;
}

// The order of the list is the priority, since resolve takes the first pair that works: explicit
// metadata, then the bucket prefix of the raw reference, then the aliases, then the default chat
// bucket.
QList<ChatMediaStorageCandidate> ChatMediaStorageResolution::buildCandidates(const Message &message,
                                                                            const ChatResolvedMedia &media) {
    Q_UNUSED(message);
    using chat_media_storage_resolution::firstPresent;
    const ChatMediaCanonicalIdentity identity = canonicalizeChatMediaIdentity(media);
    const QString normRaw = ChatMediaUrlNormalizer::normalizeRawPath(media.rawReference());
    const auto path = cleanChatMediaStorageToken(firstPresent({identity.path, media.storageObjectPath(), media.storagePath()}));
    const auto split = splitChatMediaBucketPrefixedPath(normRaw);
    // The raw reference stands in only when the metadata gives no usable path.
    const QString pathOrRaw = path.value_or(normRaw);

    QList<ChatMediaStorageCandidate> candidates;
    // Accepts a pair only when bucket and path are both present after cleaning and the path is not
    // itself a direct reference. A pair whose key is already listed is dropped, so it keeps its
    // earlier place and strategy and is not requested twice.
    const auto add = [&candidates](const std::optional<QString> &bucket, const std::optional<QString> &objectPath,
                                   const QString &strategy) {
        const auto cleanBucket = cleanChatMediaStorageToken(bucket);
        const auto cleanPath = cleanChatMediaStorageToken(objectPath);
        if (!cleanBucket || !cleanPath) return;
        const QString normalized = ChatMediaUrlNormalizer::normalizeRawPath(*cleanPath);
        if (normalized.isEmpty() || ChatMediaUrlNormalizer::isDirectReference(normalized)) return;
        ChatMediaStorageCandidate candidate{*cleanBucket, normalized, strategy};
        for (const auto &existing : candidates)
            if (existing.key() == candidate.key()) return;
        candidates.append(std::move(candidate));
    };

    add(firstPresent({identity.bucket, media.storageBucketId(), media.storageBucket()}), pathOrRaw,
        QStringLiteral("metadata_explicit"));
    if (split) {
        add(split->bucket, split->path, QStringLiteral("raw_bucket_prefix"));
        add(firstPresent({identity.bucket, media.storageBucket()}), split->path,
            QStringLiteral("metadata_bucket_plus_split_path"));
    }
    // Aliases change the bucket only. Without a path in the metadata they use the split path,
    // because the full raw text would repeat the bucket inside the object path.
    const QString legacyPath = path ? *path : (split ? split->path : normRaw);
    for (const QString &alias : legacyBucketAliases(identity.displayBucket,
                                                    split ? std::optional<QString>(split->bucket) : std::nullopt))
        add(alias, legacyPath, QStringLiteral("legacy_mapping"));
    add(QStringLiteral("chat_media"), pathOrRaw, QStringLiteral("channel_default"));
    if (candidates.isEmpty())
        add(firstPresent({media.storageBucketId(), media.storageBucket(), QStringLiteral("chat_media")}), pathOrRaw,
            QStringLiteral("last_resort"));
    return candidates;
}

// Probes the URL and writes the outcome into a copy of the media. The caller returns a ready
// result at once and keeps any other as the fallback for when the storage candidates fail too.
Task<ChatResolvedMedia> ChatMediaStorageResolution::resolveDirectReference(ChatResolvedMedia media, QString url) {
    const ChatMediaPreviewValidation probe = co_await ChatMediaPreviewProbe::validate(url);
    const ChatMediaPreviewValidationStatus failed = failureStatus(media);
    // Named first: g++ 12 destroys a capturing lambda written inside co_return twice.
    const auto probed = [&probe, &url, failed](ChatResolvedMediaFields &f) {
        f.isDirect = true;
        f.candidateStrategy = QStringLiteral("direct_reference");
        f.lastValidationHttpCode = probe.httpCode;
        switch (probe.status) {
        case ChatMediaPreviewValidationStatus::ready:
            f.resolvedUrl = url;
            f.previewError.reset();
            f.previewValidationStatus = ChatMediaPreviewValidationStatus::ready;
            f.retryAfter.reset();
            break;
        case ChatMediaPreviewValidationStatus::retrying:
            // A passing fault keeps the URL, as it may work later, and sets the time for the next
            // try.
            f.resolvedUrl = url;
            f.previewError = probe.reason;
            f.previewValidationStatus = ChatMediaPreviewValidationStatus::retrying;
            f.retryAfter = chat_media_storage_resolution::retryInstant();
            break;
        // Every other outcome is lasting: the URL is dropped and no retry time is set.
        default:
            f.resolvedUrl.clear();
            f.previewError = probe.reason;
            f.previewValidationStatus = failed;
            f.retryAfter.reset();
            break;
        }
    };
    const ChatResolvedMedia resolved = media.copyWith(probed);
    co_return resolved;
}

Task<ChatMediaCandidateAttempt> ChatMediaStorageResolution::resolveCandidate(ChatMediaStorageCandidate candidate,
                                                                            ChatMediaStorageContext context) {
    using Status = ChatMediaPreviewValidationStatus;
    // Asked for again with each candidate, so a sign-in or sign-out between two of them takes
    // effect on the next one.
    supabase::StorageClient *storage = chat_media_storage::memberStorageOrNull();
    if (!storage) co_return co_await chat_media_storage_resolution::resolveWithoutClient(candidate, context);

    if (!ChatMediaStorageAccessPolicy::requiresSignedUrl(candidate.bucket)) {
        QString publicUrl;
        try {
            // An exception leaves publicUrl empty, which leads to signing below. The same happens
            // when the probe is not ready, so a bucket outside the private list still gets a
            // second chance.
            publicUrl = storage->from(candidate.bucket).getPublicUrl(candidate.path).trimmed();
        } catch (...) {
        }
        if (!publicUrl.isEmpty()) {
            const ChatMediaPreviewValidation probe = co_await ChatMediaPreviewProbe::validate(publicUrl);
            if (probe.status == Status::ready) {
                ChatMediaCandidateAttempt attempt;
                attempt.status = Status::ready;
                attempt.resolvedUrl = publicUrl;
                attempt.reason = QStringLiteral("public_url_valid");
                attempt.httpCode = probe.httpCode;
                co_return attempt;
            }
        }
    }

    ChatMediaCandidateAttempt attempt;
    try {
        // A newly signed URL is accepted without a probe. It is stored in both fields, which tells
        // resolve that this attempt was signed; a public URL fills resolvedUrl only.
        const QString url = co_await chat_media_storage_resolution::signObject(storage, candidate.bucket, candidate.path);
        attempt.status = Status::ready;
        attempt.resolvedUrl = url;
        attempt.signedUrl = url;
        attempt.reason = QStringLiteral("signed_url_created");
    } catch (const TimeoutError &) {
        attempt.status = Status::retrying;
        attempt.reason = QStringLiteral("signed_timeout");
    } catch (const supabase::StorageException &error) {
        // The error's message is the service's text; a code is enough and leaks nothing.
        const auto code = chat_media_storage::statusCode(error);
        // These four codes would come back the same on a repeat, so the candidate fails for good;
        // other codes and a missing code stay open for a retry. A 400 named "not_found" arrives
        // here as 404 and gives failed with "signed_error:http_404", while a 500 gives retrying
        // with "signed_error:http_500".
        const bool lasting = code && (*code == 400 || *code == 401 || *code == 403 || *code == 404);
        attempt.status = lasting ? Status::failed : Status::retrying;
        attempt.reason = QStringLiteral("signed_error:") + (code ? QStringLiteral("http_") + QString::number(*code)
                                                                 : QStringLiteral("unknown"));
        attempt.httpCode = code;
    } catch (const supabase::TransportException &) {
        attempt.status = Status::retrying;
        attempt.reason = QStringLiteral("signed_error:network");
    } catch (...) {
        // An unknown exception counts as passing, so it does not mark an existing object as lost.
        attempt.status = Status::retrying;
        attempt.reason = QStringLiteral("signed_error:unknown");
    }
    co_return attempt;
}

Task<ChatResolvedMedia> ChatMediaStorageResolution::resolve(Message message, ChatResolvedMedia media, QString key,
                                                            bool forceRefresh) {
    using Status = ChatMediaPreviewValidationStatus;
    const QString raw = media.rawReference().trimmed();
    // A record already refused by the local policy is returned unchanged, before any request is
    // made.
    if (media.previewError() == ChatMediaLocalReferencePolicy::refusalReason()) co_return media;
    if (!raw.isEmpty() && !ChatMediaLocalReferencePolicy::accepts(message, raw))
        co_return terminalFailure(media, ChatMediaLocalReferencePolicy::refusalReason(), failureStatus(media));

    const ChatMediaCanonicalIdentity identity = canonicalizeChatMediaIdentity(media);
    // With neither a reference nor a path there is nothing to ask storage for, so this ends
    // without a request.
    if (raw.isEmpty() && !identity.path && !chat_media_storage_resolution::nonEmptyTrimmed(media.storagePath()))
        co_return terminalFailure(media, QStringLiteral("missing_path"), failureStatus(media));

    std::optional<ChatResolvedMedia> direct;
    // A storage URL path without its host is no file to open: only its storage candidates count.
    if (!raw.isEmpty() && ChatMediaUrlNormalizer::isDirectReference(raw) &&
        !ChatMediaLocalReferencePolicy::isStorageUrlPath(raw) &&
        !ChatMediaStorageAccessPolicy::mustResolveBeforeDirectProbe(raw, identity.bucket)) {
        // Private objects without a proper signed URL do not get here, as a direct fetch of them
        // would be refused; they go straight to the candidates.
        ChatResolvedMedia result = co_await resolveDirectReference(media, raw);
        if (result.previewValidationStatus() == Status::ready) co_return result;
        direct = result;
    }

    const QList<ChatMediaStorageCandidate> candidates = buildCandidates(message, media);
    if (candidates.isEmpty()) {
        // The result of the direct probe says more than "missing_candidate", so its reason, code
        // and retry time are kept.
        if (direct) co_return std::move(*direct);
        co_return terminalFailure(media, QStringLiteral("missing_candidate"), failureStatus(media));
    }
    const ChatMediaStorageContext context = resolveChatMediaStorageContextForChannel(message.channel());

    // One passing fault is enough to make the whole result retrying, even if each later candidate
    // fails for good.
    bool anyRetrying = direct && direct->previewValidationStatus() == Status::retrying;
    std::optional<QString> lastUrl;
    std::optional<QString> lastReason;
    std::optional<int> lastCode;
    if (direct) {
        if (!direct->resolvedUrl().trimmed().isEmpty()) lastUrl = direct->resolvedUrl().trimmed();
        lastReason = direct->previewError();
        lastCode = direct->lastValidationHttpCode();
    }
    std::optional<ChatMediaStorageCandidate> lastCandidate;

    for (const ChatMediaStorageCandidate &candidate : candidates) {
        if (!forceRefresh) {
            // Looked up anew in each turn, because other work can change the cache while an
            // attempt is awaited.
            if (const auto entry = ChatMediaResolutionCache::entryFor(key)) {
                const auto failure = entry->failures.constFind(candidate.key());
                // A failure without blockedUntil blocks with no end, one with a time blocks until
                // then, and forceRefresh ignores both. A skipped candidate leaves the last values
                // as they are; if all are skipped and no direct probe ran, the reason is
                // "resolve_failed".
                if (failure != entry->failures.constEnd() &&
                    (!failure->blockedUntil || Clock::shared().now() < *failure->blockedUntil))
                    continue;
            }
        }
        const ChatMediaCandidateAttempt attempt = co_await resolveCandidate(candidate, context);
        // All three values are overwritten together, also with nothing, so reason and code in the
        // final result come from the same attempt.
        lastUrl = attempt.resolvedUrl.trimmed().isEmpty() ? std::nullopt : std::optional<QString>(attempt.resolvedUrl.trimmed());
        lastReason = attempt.reason;
        lastCode = attempt.httpCode;
        // A ready status with a blank URL is no success; it is remembered below as a failure that
        // is not retrying.
        if (attempt.status == Status::ready && !attempt.resolvedUrl.trimmed().isEmpty()) {
            const auto found = [&attempt, &candidate](ChatResolvedMediaFields &f) {
                f.resolvedUrl = attempt.resolvedUrl.trimmed();
                f.signedUrl = attempt.signedUrl ? cleanChatMediaStorageToken(attempt.signedUrl) : std::nullopt;
                // Must run before storageBucket is overwritten, because the old bucket name serves
                // as the label when none is set. With no label, storageBucket "Team Photos" and
                // candidate "team-photos", the label becomes "Team Photos" and the bucket
                // "team-photos".
                f.displayLabelBucket = f.displayLabelBucket ? *f.displayLabelBucket
                                                            : f.storageBucket.value_or(candidate.bucket);
                f.storageBucket = candidate.bucket;
                f.storageBucketId = candidate.bucket;
                f.storagePath = candidate.path;
                f.storageObjectPath = candidate.path;
                f.isDirect = false;
                f.previewError.reset();
                f.previewValidationStatus = Status::ready;
                f.candidateStrategy = candidate.strategy;
                f.retryAfter.reset();
                f.lastValidationHttpCode = attempt.httpCode;
            };
            const ChatResolvedMedia resolved = media.copyWith(found);
            co_return resolved;
        }
        const bool retrying = attempt.status == Status::retrying;
        anyRetrying = anyRetrying || retrying;
        // This is the entry that the check at the top of the loop reads on a later run with the
        // same key.
        ChatMediaResolutionCache::rememberCandidateFailure(key, candidate.key(), retrying, attempt.httpCode);
        lastCandidate = candidate;
    }

    // Shared by both failure results. If no candidate was tried, the storage fields keep their old
    // values and the code is that of the direct probe, if there was one.
    const auto lastTried = [&lastCandidate, &lastCode](ChatResolvedMediaFields &f) {
        if (lastCandidate) {
            f.storageBucket = lastCandidate->bucket;
            f.storageBucketId = lastCandidate->bucket;
            f.storagePath = lastCandidate->path;
            f.storageObjectPath = lastCandidate->path;
            f.candidateStrategy = lastCandidate->strategy;
        }
        f.lastValidationHttpCode = lastCode;
    };
    // If the first candidate times out and the second answers 404, the result is retrying but
    // carries "signed_error:http_404" and code 404, since the reason comes from the last attempt.
    if (anyRetrying) {
        const auto retrying = [&lastTried, &lastUrl, &lastReason](ChatResolvedMediaFields &f) {
            lastTried(f);
            // A failed candidate leaves no URL, so text appears here only when the direct probe
            // supplied it and no candidate was tried afterwards.
            f.resolvedUrl = lastUrl.value_or(QString());
            f.signedUrl.reset();
            f.previewError = lastReason.value_or(QStringLiteral("provider_unavailable"));
            f.previewValidationStatus = Status::retrying;
            f.retryAfter = chat_media_storage_resolution::retryInstant();
        };
        const ChatResolvedMedia retried = media.copyWith(retrying);
        co_return retried;
    }
    const ChatResolvedMedia withStorage = media.copyWith(lastTried);
    // The storage fields go in first because terminalFailure copies what it is given and changes
    // only the URLs, error, status and retry time.
    co_return terminalFailure(withStorage, lastReason.value_or(QStringLiteral("resolve_failed")), failureStatus(media));
}

} // namespace kavelin::message
