/*
 * Holds the timing rules for outbox sends, the bookkeeping that lets a running send be cancelled,
 * and the functions that sort failure texts. Durations are microseconds and come from
 * applyRuntimeSettings. A send takes a generation from beginSend, asks shouldAbortSend whether
 * that number is outdated, and hands it back to finishSend; markSendCancelled outdates it. The
 * attachment methods return changed copies and also save them. The free functions compare
 * fragments of error text, so the order of their tests decides the answer when a text matches more
 * than one group.
 */
#include "outbox/outbox_queue_retry_policy.h"

#include "outbox/outbox_repository.h"

#include <QRegularExpression>
#include <QStringList>
#include <algorithm>

namespace kavelin::message {

namespace {

// One second in microseconds, the unit of the delays and time-outs here.
constexpr qint64 kSecond = 1'000'000;

// The comparison is case-sensitive and the words are in upper case, so the text must be
// upper-cased beforehand.
bool policyContainsAny(const QString &text, std::initializer_list<const char *> words) {
    for (const char *word : words)
        if (text.contains(QLatin1String(word))) return true;
    return false;
}

// An asset that was already in storage at enqueue (its local path is its remote reference): there
// is no local file to upload again.
bool isReusedRemoteAsset(const OutboxAttachment &a) {
    if (a.uploadStatus != QLatin1String("uploaded")) return false;
    // Besides requiring a full storage place, this guarantees that remotePath has a value when it
    // is dereferenced below.
    if (!a.remoteBucket || a.remoteBucket->trimmed().isEmpty() || !a.remotePath || a.remotePath->trimmed().isEmpty())
        return false;
    // The local path is compared with remoteUrl when there is one, and with remotePath otherwise.
    return a.localPath == a.remoteUrl.value_or(*a.remotePath);
}

} // namespace

// Replaces the values as a set. Later calls use the new ones; due times already stored in messages
// are not recalculated.
void OutboxQueueRetryPolicy::applyRuntimeSettings(const KavelinChatRuntimeSettings &s) {
    _readyRetryDelay = s.outboxReadyRetryDelay();
    _autoRetryBaseDelay = s.outboxAutoRetryBaseDelay();
    _maxAutoRetryDelay = s.outboxMaxAutoRetryDelay();
    _ambiguousRetryFloor = s.outboxAmbiguousRetryFloor();
    _maxAutoRetries = s.outboxSupportSendRetryLimit;
    _stuckTtl = s.outboxStuckTtl();
    _stuckWarnQueued = s.outboxStuckWarnQueued();
    _stuckWarnSending = s.outboxStuckWarnSending();
    _textSendTimeout = s.outboxTextSendTimeout();
    _mediaSendTimeout = s.outboxMediaSendTimeout();
    _maxSendEntryDuration = s.outboxMaxSendEntryDuration();
}

// Grows linearly with the try number, in whole seconds. With a base of 5 s and a maximum of 30 s,
// try 1 waits 5 s, try 3 waits 15 s and try 10 waits 30 s; a number of 0 or less gives the base. A
// base under one second counts as one, so the delay cannot be zero.
qint64 OutboxQueueRetryPolicy::retryDelayFor(qint64 n) const {
    const qint64 base = std::max<qint64>(1, _autoRetryBaseDelay / kSecond);
    // A maximum under the base would leave no range: the base is then the only delay.
    const qint64 max = std::max(base, _maxAutoRetryDelay / kSecond);
    return std::clamp(n * base, base, max) * kSecond;
}

// Zero or less becomes one second, whatever the maximum. With a maximum of 30 s, 45 s becomes 30
// s, but an override of 60 s lets the 45 s stand.
qint64 OutboxQueueRetryPolicy::normalizeRetryDelay(qint64 delay, std::optional<qint64> maxDelayOverride) const {
    if (delay <= 0) return kSecond;
    return std::min(delay, maxDelayOverride.value_or(_maxAutoRetryDelay));
}

// For sends whose outcome is unknown: the usual delay, but not under a floor, which is itself
// limited by the maximum. With a base of 5 s, a floor of 20 s and a maximum of 30 s, try 1 waits
// 20 s instead of 5 s, and try 5 waits its own 25 s.
qint64 OutboxQueueRetryPolicy::ambiguousRetryDelayFor(qint64 n) const {
    const qint64 delay = retryDelayFor(n);
    const qint64 floor = normalizeRetryDelay(_ambiguousRetryFloor);
    // Normalised again because retryDelayFor can exceed the maximum when the base does: a base of
    // 40 s and a maximum of 30 s give 30 s here.
    return delay < floor ? floor : normalizeRetryDelay(delay);
}

qint64 OutboxQueueRetryPolicy::sendEntryTimeoutFor(const OutboxEntry &entry) const {
    const auto media = entry.message.parsedMedia();
    // Media without attachments still counts as a media send, with no bytes to add to the time
    // below.
    if (entry.attachments.isEmpty() && (!media || media->isEmpty())) return _textSendTimeout;
    qint64 total = 0;
    for (const OutboxAttachment &attachment : entry.attachments)
        total += attachment.bytesLength;
    // Rounds up to whole MiB, so 1.5 MiB counts as 2 and an empty file as 0.
    const qint64 mib = (std::max<qint64>(0, total) + (1 << 20) - 1) / (1 << 20);
    // Eight seconds per MiB, at most 60: 2 MiB adds 16 s, and 8 MiB would add 64 s but is held to
    // 60 s.
    const qint64 extra = std::clamp<qint64>(mib * 8, 0, 60) * kSecond;
    const qint64 t = _mediaSendTimeout + extra;
    if (t > _maxSendEntryDuration) return _maxSendEntryDuration;
    // A send with media gets at least the time of a text. This holds even when the text time-out
    // is the longer of it and the maximum.
    if (t < _textSendTimeout) return _textSendTimeout;
    return t;
}

// Each send of a message gets a number one higher than the recorded one, starting at 1. Beginning
// a second send therefore outdates the first. The caller keeps the number for shouldAbortSend and
// finishSend.
qint64 OutboxQueueRetryPolicy::beginSend(const QString &localId) {
    const qint64 generation = _generations.value(localId, 0) + 1;
    _generations.insert(localId, generation);
    return generation;
}

// Raises the number without giving it to anybody. If beginSend returned 3, the record becomes 4
// and shouldAbortSend with 3 turns true. The running send has to ask; nothing is interrupted here.
void OutboxQueueRetryPolicy::markSendCancelled(const QString &localId) {
    _generations.insert(localId, _generations.value(localId, 0) + 1);
}

bool OutboxQueueRetryPolicy::shouldAbortSend(const QString &localId, qint64 generation) const {
    auto it = _generations.constFind(localId);
    // No record means no abort: finishSend has removed it, or no send was begun.
    return it != _generations.constEnd() && *it != generation;
}

void OutboxQueueRetryPolicy::finishSend(const QString &localId, qint64 generation) {
    auto it = _generations.find(localId);
    // Removed only by the send that still holds the current number. Without this test, an outdated
    // send ending late would erase the record of its successor, which could then no longer be
    // cancelled by a comparison of numbers.
    if (it != _generations.end() && *it == generation) _generations.erase(it);
}

// True the first time an id is added, false while it stays in the set, so the caller can log once.
bool OutboxQueueRetryPolicy::markSlow(const QString &localId) {
    if (_slow.contains(localId)) return false;
    _slow.insert(localId);
    return true;
}

QList<OutboxAttachment> OutboxQueueRetryPolicy::markAttachmentsFailed(const QList<OutboxAttachment> &attachments,
                                                                      const QString &lastError) const {
    QList<OutboxAttachment> out;
    for (const OutboxAttachment &attachment : attachments) {
        // The addresses are dropped with the failure, while the bucket and path are not touched.
        // The error stored here is what normalizeFailureCode later prefers to the raw text.
        OutboxAttachment failed = attachment.copyWith([&](OutboxAttachment &a) {
            a.uploadStatus = QStringLiteral("failed");
            a.remoteUrl.reset();
            a.signedUrl.reset();
            a.lastError = lastError;
        });
        _repository->saveAttachment(failed);
        out.append(std::move(failed));
    }
    return out;
}

QList<OutboxAttachment> OutboxQueueRetryPolicy::resetAttachmentsForRetry(
    const QList<OutboxAttachment> &attachments) const {
    QList<OutboxAttachment> out;
    for (const OutboxAttachment &attachment : attachments) {
        // The owner is looked up for each attachment by its own message id. When it is not in the
        // cache, only the reused-asset test can keep the attachment unchanged.
        const OutboxEntry &owner = _repository->findByLocalId(attachment.messageLocalId);
        // A held message's upload may be what the provider already has: reusing it is the only
        // safe course, and a reusable remote asset stays as it is too.
        const bool keep = (!owner.isEmpty() && preventsProviderRetry(owner.message.status)) ||
                          isReusedRemoteAsset(attachment);
        OutboxAttachment next = keep ? attachment : attachment.copyWith([](OutboxAttachment &a) {
            a.uploadStatus = QStringLiteral("pending");
            a.remoteUrl.reset();
            a.signedUrl.reset();
            a.lastError.reset();
        });
        // Kept attachments are saved and returned too, so the result has the same length and order
        // as the input.
        _repository->saveAttachment(next);
        out.append(std::move(next));
    }
    return out;
}

// Doubles with each try: 2 s, 4 s, 8 s, up to 64 s for try 6, then a flat 300 s from try 7. Zero
// and negative numbers count as 1. The early return also keeps the shift from growing past the
// width of the type.
qint64 outboxConnectivityRetryDelayFor(qint64 n) {
    const qint64 k = std::max<qint64>(1, n);
    if (k >= 7) return 300 * kSecond;
    return (qint64(1) << k) * kSecond;
}

// Compares the whole code, unlike the fragment searches below. ALREADY_ASSIGNED is retryable here
// but terminal in isTerminalBusinessError, so a caller using both gets a different answer
// depending on which it asks first.
bool isRetryableOutboxAssignmentGuard(const QString &guardCode) {
    const QString code = guardCode.trimmed().toUpper();
    return code == QLatin1String("ALREADY_ASSIGNED") || code == QLatin1String("REPLY_REQUIRES_ASSIGNMENT");
}

bool isOutboxConnectivityFailure(const std::optional<QString> &wrapperCode, const QString &code,
                                 const ChatSendFailureTexts &texts) {
    const QString t = code.trimmed();
    // The wrapper code is matched exactly, in lower case and untrimmed. Any other value falls
    // through to the tests on the text.
    if (wrapperCode && (*wrapperCode == QLatin1String("client_unavailable") || *wrapperCode == QLatin1String("app_sleep") ||
                        *wrapperCode == QLatin1String("timeout")))
        return true;
    const QString kind = texts.kind(t);
    if (kind == QLatin1String("network") || kind == QLatin1String("timeout")) return true;
    return isOutboxConnectivityErrorText(t.toUpper());
}

// Upper-cases its input itself, so a stored send_timeout_45s matches SEND_TIMEOUT. Absent or blank
// text is no connectivity error, and the word timeout alone does not match.
bool isOutboxConnectivityErrorText(const std::optional<QString> &text) {
    const QString t = text.value_or(QString()).trimmed().toUpper();
    if (t.isEmpty()) return false;
    return policyContainsAny(t, {"NETWORK_UNAVAILABLE", "SEND_TIMEOUT", "FAILED TO FETCH", "NETWORK EXCEPTION", "NETWORKERROR",
                           "NETWORK REQUEST FAILED", "SOCKETEXCEPTION", "CLIENTEXCEPTION", "HANDSHAKEEXCEPTION",
                           "CONNECTION CLOSED", "CONNECTION RESET", "NETWORK IS UNREACHABLE", "FAILED HOST LOOKUP",
                           "CLIENT_UNAVAILABLE", "APP_SLEEP"});
}

namespace outbox_failure {

bool isBlockedSendFailure(const QString &text) {
    return policyContainsAny(text.toUpper(), {"MEMBER_BLOCKED", "VISITOR_BLOCKED", "YOU_BLOCKED_THIS_MEMBER", "BLOCKED_BY_OTHER_MEMBER"});
}

// Expects upper-case text. A code is found inside a longer message too, so a wrapped error is
// still terminal.
bool isTerminalBusinessError(const QString &upper) {
    return isBlockedSendFailure(upper) ||
           policyContainsAny(upper, {"WHATSAPP_WINDOW_EXPIRED", "RECIPIENT_BLOCKED", "VOICE_FORMAT_INVALID", "MEDIA_NOT_UPLOADED",
                               "INVALID_SESSION", "VISITOR_SESSION_MISSING", "AUTH_REQUIRED", "ALREADY_ASSIGNED",
                               "OLDER_PENDING_CONVERSATION_FIRST", "OLDER_UNASSIGNED_PENDING_FIRST"});
}

// Expects upper-case text, and has to be asked before the terminal test when a message may contain
// codes of both kinds.
bool isRetryableVoiceTransportFailure(const QString &upper) {
    return policyContainsAny(upper, {"VOICE_CONVERSION_FAILED", "VOICE_CONVERSION_UPLOAD_FAILED", "WA_VOICE_MEDIA_UPLOAD_FAILED",
                               "CONVERTER_TIMEOUT", "UNSUPPORTED AUDIO MIME TYPE"});
}

bool isTimeoutFailure(bool timeoutError, const QString &text) {
    // The word may stand anywhere in the text, so CONVERTER_TIMEOUT counts as well.
    return timeoutError || text.trimmed().toUpper().contains(QLatin1String("TIMEOUT"));
}

std::optional<int> statusCodeFromText(const QString &text) {
    // Accepts STATUS=503 and "status 503" in either case, but not an underscore before the digits;
    // the second pattern covers FAILED_STATUS_503 and is case-sensitive. Both are static, so they
    // are compiled once.
    static const QRegularExpression status(QStringLiteral("STATUS(?:=|\\s+)(\\d{3})"),
                                           QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression failed(QStringLiteral("FAILED_STATUS_(\\d{3})"));
    // The first pattern wins when both match. Text without a match gives no value rather than 0.
    if (auto m = status.match(text); m.hasMatch()) return m.captured(1).toInt();
    if (auto m = failed.match(text); m.hasMatch()) return m.captured(1).toInt();
    return std::nullopt;
}

// True when trying again may help. The groups are tested in order, and the first match decides: a
// voice transport failure is retried even beside a terminal code, and a terminal code beats a
// server status, so RECIPIENT_BLOCKED with status 503 gives false.
bool isTransientFailure(const QString &code, std::optional<int> httpStatus, bool timeoutError,
                        const ChatSendFailureTexts &texts) {
    const QString t = code.trimmed();
    const QString upper = t.toUpper();
    if (isRetryableVoiceTransportFailure(upper)) return true;
    if (isTerminalBusinessError(upper)) return false;
    const QString kind = texts.kind(t);
    if (kind == QLatin1String("schema_cache_unavailable") || kind == QLatin1String("backend_recovery_mode") ||
        kind == QLatin1String("timeout") || kind == QLatin1String("network"))
        return true;
    // A status passed in replaces one found in the text: 404 with "STATUS 503" is judged as 404.
    const std::optional<int> status = httpStatus ? httpStatus : statusCodeFromText(upper);
    // Only 500 to 599 decides here. Another status does not end the search, so a 404 whose text
    // mentions a timeout is still transient.
    if (status && *status >= 500 && *status <= 599) return true;
    if (isTimeoutFailure(timeoutError, code)) return true;
    // The last two fragments end in the first digit of the status, which makes them match any 5xx.
    return policyContainsAny(upper, {"FAILED TO FETCH", "NETWORK EXCEPTION", "NETWORKERROR", "NETWORK REQUEST FAILED",
                               "SOCKETEXCEPTION", "CLIENTEXCEPTION", "HANDSHAKEEXCEPTION", "CONNECTION CLOSED",
                               "CONNECTION RESET", "NETWORK IS UNREACHABLE", "VISITOR_UPLOAD_FAILED_STATUS_5",
                               "WA-SEND FAILED (STATUS 5"});
}

// Yields one code for storage. The first attachment with a non-blank error wins over the message
// text, since a send can fail because of its upload.
QString normalizeFailureCode(const QString &rawText, const QList<OutboxAttachment> &attachments,
                             const ChatSendFailureTexts &texts) {
    for (const OutboxAttachment &attachment : attachments)
        if (attachment.lastError && !attachment.lastError->trimmed().isEmpty()) return attachment.lastError->trimmed();
    const QString t = rawText.trimmed();
    if (t.isEmpty()) return QStringLiteral("UNKNOWN_OUTBOX_FAILURE");
    static const QHash<QString, QString> byKind{
        {QStringLiteral("schema_cache_unavailable"), QStringLiteral("SCHEMA_CACHE_UNAVAILABLE")},
        {QStringLiteral("backend_recovery_mode"), QStringLiteral("DATABASE_RECOVERY_MODE")},
        {QStringLiteral("timeout"), QStringLiteral("SEND_TIMEOUT")},
        {QStringLiteral("network"), QStringLiteral("NETWORK_UNAVAILABLE")},
        {QStringLiteral("auth_session_invalid"), QStringLiteral("AUTH_REQUIRED")},
        {QStringLiteral("invalid_session"), QStringLiteral("INVALID_SESSION")}};
    // The text's kind is translated to a fixed code. An unlisted kind returns the trimmed text
    // itself, with its case unchanged, so the result is not always one of the codes above.
    return byKind.value(texts.kind(t), t);
}

// Picks the sentence shown to the user by the first matching group, so a text with several codes
// gets the label of the earliest test. The comparison is on an upper-cased copy.
QString userVisibleFailureLabel(const QString &code, const ChatSendFailureTexts &texts) {
    const QString upper = code.toUpper();
    if (upper.contains(QLatin1String("WHATSAPP_WINDOW_EXPIRED")))
        return QStringLiteral("Fenetre WhatsApp 24 h expiree : le client n'a pas ecrit depuis plus de 24 h.");
    if (policyContainsAny(upper, {"RECIPIENT_BLOCKED", "MEMBER_BLOCKED", "VISITOR_BLOCKED", "YOU_BLOCKED_THIS_MEMBER",
                            "BLOCKED_BY_OTHER_MEMBER"}))
        return QStringLiteral("Impossible d'envoyer : destinataire bloque.");
    if (upper.contains(QLatin1String("VOICE_FORMAT_INVALID")))
        return QStringLiteral("Note vocale invalide : format OGG/Opus requis. Reessayez ou utilisez l'application mobile "
                              "ou desktop si vous etes sur le Web.");
    if (policyContainsAny(upper, {"VOICE_CONVERSION_FAILED", "VOICE_CONVERSION_UPLOAD_FAILED", "WA_VOICE_MEDIA_UPLOAD_FAILED",
                            "CONVERTER_TIMEOUT"}))
        return QStringLiteral("Note vocale non envoyee : conversion audio impossible. Reessayez.");
    if (upper.contains(QLatin1String("MEDIA_NOT_UPLOADED"))) return QStringLiteral("Fichier non pret pour l'envoi. Reessayez.");
    // These are codes that normalizeFailureCode produces. Their wording comes from the shared
    // texts, which receive the code in its original case.
    if (policyContainsAny(upper, {"SCHEMA_CACHE_UNAVAILABLE", "DATABASE_RECOVERY_MODE", "SEND_TIMEOUT", "NETWORK_UNAVAILABLE"}))
        return texts.sendFailureText(code);
    if (policyContainsAny(upper, {"INVALID_SESSION", "AUTH_REQUIRED"}))
        return QStringLiteral("Session expiree. Reconnectez-vous puis reessayez.");
    // Anything unlisted ends here, for example ALREADY_ASSIGNED or UNKNOWN_OUTBOX_FAILURE, so the
    // user does not see a raw code.
    return QStringLiteral("Envoi impossible pour le moment. Reessayez.");
}

} // namespace outbox_failure

} // namespace kavelin::message
