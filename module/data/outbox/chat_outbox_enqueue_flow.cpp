/*
 * Turns a send request into one stored outbox entry and stops the same content from being queued
 * twice. enqueueMessage computes a fingerprint of the draft and looks it up first among the
 * running enqueues, then among the recent ones; only a miss on both reaches enqueueInternal. That
 * step waits for the outbox's start, searches the stored entries, copies the attachments, writes
 * the entry, and only then updates the cache, publishes and wakes the queue. A duplicate is
 * refused with an exception on the business side, while other senders get the earlier entry back.
 */
#include "outbox/chat_outbox_enqueue_flow.h"

#include "outbox_records/outbox_delivery_type.h"
#include "outbox_records/outbox_state_error.h"
#include "outbox/outbox_attachment_reader.h"
#include "outbox/outbox_draft_fingerprint.h"
#include "outbox/outbox_repository.h"
#include "voice_playback/voice_draft_store.h"
#include "runtime/async/timeout.h"
#include "runtime/ids/uuid.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <algorithm>

namespace kavelin::message {

namespace {

// Five minutes in milliseconds, counted from an entry's creation. It bounds both isActive and the
// expiry set in rememberFingerprint, so changing it moves both.
constexpr qint64 kRecentWindowMs = 300'000;
// Has to be the schema behind the repository's support fingerprints, or lookupDuplicateTurn would
// find no match.
const QString kEnqueueSupportSchema = QStringLiteral("support");

// Decides what counts as the same draft. The sender's phone number and profile code and the
// customer's last message time are left out, so requests that differ only in those share a
// fingerprint. Absent prebuilt media and an empty list also give the same input. The values are
// positional and must follow the field order of OutboxDraftFingerprintInput.
OutboxDraftFingerprintInput fingerprintInput(const ChatOutboxEnqueueRequest &request) {
    return {request.conversationId, request.chatContext, request.senderContext, request.type,
            request.text,           request.attachments, request.prebuiltMedia.value_or(QList<Json>())};
}

// Tells whether an entry still blocks or absorbs a new one with the same fingerprint. An entry
// awaiting its receipt does so at any age; queued, sending and sent ones do so up to and including
// the end of the window. A sent entry created at 1,000,000 is active at 1,300,000 and no longer at
// 1,300,001. Failed and rejected entries leave the way open for a new send.
bool isActive(const OutboxMessage &message, qint64 nowMs) {
    switch (message.status) {
    case OutboxMessageStatus::awaitingReceipt:
        return true;
    case OutboxMessageStatus::queued:
    case OutboxMessageStatus::sending:
    case OutboxMessageStatus::sent:
        return message.createdAtMs + kRecentWindowMs >= nowMs;
    case OutboxMessageStatus::failed:
    case OutboxMessageStatus::providerRejected:
        return false;
    }
    return false;
}

bool isBusinessSide(const QString &senderContext) { return outboxSenderContextRequiresCustomerReply(senderContext); }

// The folder of one entry's copies, removed when the entry did not get stored.
void removeCopies(const QList<OutboxAttachment> &attachments, const QString &outboxFolder) {
    // The trailing slash keeps a sibling folder out: with the root "/data/outbox/", a file in
    // "/data/outbox-old" does not match. Paths outside the root are left on disk.
    const QString root = QFileInfo(outboxFolder).absoluteFilePath() + QLatin1Char('/');
    for (const OutboxAttachment &attachment : attachments) {
        const QFileInfo copy(attachment.localPath);
        if (copy.absoluteFilePath().startsWith(root)) QFile::remove(copy.absoluteFilePath());
    }
}

} // namespace

DuplicateConsecutiveMessageBlockedException::DuplicateConsecutiveMessageBlockedException()
    : std::runtime_error(text().toStdString()) {}

QString DuplicateConsecutiveMessageBlockedException::text() {
    return QStringLiteral("Vous ne pouvez pas renvoyer le même message à ce client tant qu’il n’a pas répondu.");
}

// Has no five-minute limit, unlike isActive: a matching turn of any age counts, and only the
// caller can let a repeat through. The match is a pointer handed out by the repository, so it is
// used up here, with no suspension in between.
std::optional<OutboxDuplicateTurnState> lookupDuplicateTurn(const OutboxRepository &repository,
                                                            const QString &conversationId, const QString &chatContext,
                                                            const QString &supportFingerprint, qint64 nowMs) {
    const OutboxEntry *match = nullptr;
    for (const OutboxEntry *entry : repository.withSupportFingerprint(supportFingerprint)) {
        const OutboxMessage &m = entry->message;
        if (m.conversationId != conversationId || m.chatContext != chatContext) continue;
        if (!isBusinessSide(m.senderContext)) continue;
        if (m.status == OutboxMessageStatus::failed || m.status == OutboxMessageStatus::providerRejected) continue;
        if (m.createdAtMs > nowMs) continue;
        // The latest turn; of equal times the first in cache order.
        if (!match || m.createdAtMs > match->message.createdAtMs) match = entry;
    }
    if (!match) return std::nullopt;
    const OutboxMessage &m = match->message;
    // The server's message id is preferred; the external one fills in when there is none, and both
    // may be absent.
    return OutboxDuplicateTurnState{true, m.createdAtMs, m.localId,
                                    m.serverMessageId ? m.serverMessageId : m.externalMessageId};
}

ChatOutboxEnqueueFlow::ChatOutboxEnqueueFlow(OutboxRepository &repository, const OutboxAttachmentReader &reader,
                                             Clock &clock, Operations operations)
    : _repository(&repository), _reader(&reader), _clock(&clock), _operations(std::move(operations)) {}

Task<OutboxEntry> ChatOutboxEnqueueFlow::enqueueTextMessage(QString text, QString chatContext, QString conversationId,
                                                            QString senderContext,
                                                            std::optional<QString> senderPhoneNumberId,
                                                            std::optional<QString> senderProfileCode,
                                                            std::optional<qint64> lastCustomerAtMs) {
    // The request keeps its default type "text" and has no attachments. The text parameters here
    // stand in another order than in the request, and a swapped pair would still compile.
    ChatOutboxEnqueueRequest request;
    request.conversationId = std::move(conversationId);
    request.chatContext = std::move(chatContext);
    request.senderContext = std::move(senderContext);
    request.text = std::move(text);
    request.senderPhoneNumberId = std::move(senderPhoneNumberId);
    request.senderProfileCode = std::move(senderProfileCode);
    request.lastCustomerAtMs = lastCustomerAtMs;
    co_return co_await enqueueMessage(std::move(request));
}

// There is no suspension between the look-ups and the insert into _inFlight, so a second call on
// the same thread finds the first one's completion and cannot start a second enqueue.
Task<OutboxEntry> ChatOutboxEnqueueFlow::enqueueMessage(ChatOutboxEnqueueRequest request) {
    const QString fingerprint = outboxDraftFingerprintForRequest(fingerprintInput(request));
    const bool business = isBusinessSide(request.senderContext);
    const qint64 now = nowMs();
    for (auto it = _recent.begin(); it != _recent.end();)
        it = it->expiresAtMs < now ? _recent.erase(it) : std::next(it);

    if (auto running = _inFlight.constFind(fingerprint); running != _inFlight.constEnd()) {
        if (business) throw DuplicateConsecutiveMessageBlockedException();
        // Copied out of the map, because the call that started the enqueue may erase the map's
        // element while this one is suspended.
        const SharedCompletion<OutboxEntry> completion = *running;
        co_return co_await completion;
    }
    if (auto existing = resolveExistingFingerprintEntry(fingerprint, now)) {
        if (business) throw DuplicateConsecutiveMessageBlockedException();
        co_return std::move(*existing);
    }

    SharedCompletion<OutboxEntry> completion;
    // Registered before the work starts, so that the fingerprint is already taken when
    // enqueueInternal first suspends.
    _inFlight.insert(fingerprint, completion);
    settle<OutboxEntry>(enqueueInternal(std::move(request), fingerprint), completion);
    // Runs after success and failure alike. Without it a failed enqueue would keep its fingerprint
    // taken and later attempts would only meet the old outcome. The isDone test leaves a running
    // enqueue in place.
    const auto forget = [this, &fingerprint] {
        auto it = _inFlight.find(fingerprint);
        if (it != _inFlight.end() && it->isDone()) _inFlight.erase(it);
    };
    try {
        OutboxEntry entry = co_await completion;
        forget();
        co_return entry;
    } catch (...) {
        forget();
        throw;
    }
}

// Prefers the repository's entry over the remembered one, since its status may have moved on since
// it was remembered. The remembered copy answers when the repository no longer has the entry or
// shows it as failed.
std::optional<OutboxEntry> ChatOutboxEnqueueFlow::resolveExistingFingerprintEntry(const QString &fingerprint,
                                                                                  qint64 nowMs) {
    auto record = _recent.find(fingerprint);
    if (record == _recent.end()) return std::nullopt;
    if (nowMs > record->expiresAtMs) {
        _recent.erase(record);
        return std::nullopt;
    }
    const OutboxEntry &current = _repository->findByLocalId(record->entry.message.localId);
    if (current.isEmpty() || current.message.status == OutboxMessageStatus::failed) return record->entry;
    return current;
}

std::optional<OutboxEntry> ChatOutboxEnqueueFlow::findEquivalentActiveEntry(const QString &fingerprint,
                                                                            qint64 nowMs) const {
    // Takes the first active entry in the repository's order, not the latest one.
    for (const OutboxEntry *entry : _repository->withFingerprint(fingerprint))
        if (isActive(entry->message, nowMs)) return *entry;
    return std::nullopt;
}

// Lets a business-side repeat through only if the customer wrote strictly after the earlier turn.
// With that turn at 5,000, a customer message at 5,001 passes while one at 5,000 is refused, as is
// a request without a last customer time.
void ChatOutboxEnqueueFlow::guardConsecutiveDuplicate(const ChatOutboxEnqueueRequest &request, qint64 nowMs) const {
    if (!isBusinessSide(request.senderContext)) return;
    const QString supportFingerprint = outboxDraftFingerprintForRequest(fingerprintInput(request), kEnqueueSupportSchema);
    const auto state =
        lookupDuplicateTurn(*_repository, request.conversationId, request.chatContext, supportFingerprint, nowMs);
    if (!state) return;
    // The customer wrote since that turn: the same words are a new answer, not a repeat.
    if (state->completed && request.lastCustomerAtMs && *request.lastCustomerAtMs > state->turnAtMs) return;
    throw DuplicateConsecutiveMessageBlockedException();
}

// The expiry counts from the entry's creation, not from now. An old entry still awaiting its
// receipt can thus be remembered with an expiry already past, and the next enqueueMessage sweeps
// it out.
void ChatOutboxEnqueueFlow::rememberFingerprint(const QString &fingerprint, const OutboxEntry &entry) {
    _recent.insert(fingerprint, RecentDraft{entry, entry.message.createdAtMs + kRecentWindowMs});
}

QString ChatOutboxEnqueueFlow::voiceAwareOutboxId(const ChatOutboxEnqueueRequest &request) {
    // A voice request with several attachments, or with a file name that holds no draft id, falls
    // through to a new UUID.
    if (request.type == QLatin1String("voice") && request.attachments.size() == 1)
        if (auto id = VoiceDraftStore::idFromName(request.attachments.first().fileName)) return *id;
    return uuid::v4();
}

// Copies the drafts one after the other and builds their records. If one fails, the copies already
// recorded are removed before the exception goes on, so the caller never gets a partial list.
Task<QList<OutboxAttachment>> ChatOutboxEnqueueFlow::cacheDraftAttachments(QList<OutboxAttachmentDraft> drafts,
                                                                           QString conversationId, QString localId) {
    QList<OutboxAttachment> out;
    try {
        for (int i = 0; i < drafts.size(); ++i) {
            const OutboxAttachmentDraft &draft = drafts.at(i);
            const QString localPath = co_await _reader->cacheLocalFile(draft, conversationId, i, localId);
            OutboxAttachment attachment;
            // The position makes the id unique within the message: local id "abc" gives "abc-0",
            // then "abc-1".
            attachment.id = localId + QLatin1Char('-') + QString::number(i);
            attachment.messageLocalId = localId;
            attachment.kind = draft.kind;
            attachment.localPath = localPath;
            attachment.mimeType = draft.mimeType;
            attachment.fileName = draft.fileName;
            // A length given by the draft is taken as it is; otherwise it is computed from the
            // cached copy.
            attachment.bytesLength = draft.bytesLength ? *draft.bytesLength
                                                       : OutboxAttachmentReader::computeLength(localPath, std::nullopt);
            attachment.durationMs = draft.durationMs;
            attachment.uploadStatus = draft.uploadStatus;
            attachment.remoteBucket = draft.remoteBucket;
            attachment.remotePath = draft.remotePath;
            attachment.remoteUrl = draft.remoteUrl;
            attachment.signedUrl = draft.remoteUrl;
            attachment.manifestVersion = draft.manifestVersion;
            attachment.sendPath = draft.sendPath;
            out.append(std::move(attachment));
        }
    } catch (...) {
        removeCopies(out, _reader->outboxFolder());
        throw;
    }
    co_return out;
}

Task<OutboxEntry> ChatOutboxEnqueueFlow::enqueueInternal(ChatOutboxEnqueueRequest request, QString fingerprint) {
    // Both look-ups below read the repository, which the start fills from disk. init and
    // initFailed are called without a test, so they have to be set; only wake may be empty.
    co_await _operations.init();
    if (_operations.initFailed()) throw OutboxStateError(QStringLiteral("Outbox unavailable (init failed)"));
    const qint64 now = nowMs();

    // Comes before guardConsecutiveDuplicate, so the customer's reply does not lift the refusal
    // while an active entry matches.
    if (auto active = findEquivalentActiveEntry(fingerprint, now)) {
        rememberFingerprint(fingerprint, *active);
        if (isBusinessSide(request.senderContext)) throw DuplicateConsecutiveMessageBlockedException();
        co_return std::move(*active);
    }
    guardConsecutiveDuplicate(request, now);

    const QString localId = voiceAwareOutboxId(request);
    // A voice note has the same id at each attempt, so sending its draft again meets the stored
    // entry here and gets it back. The same draft in another conversation or chat context is an
    // error, as one local id cannot stand for two messages.
    if (const OutboxEntry &existing = _repository->findByLocalId(localId); !existing.isEmpty()) {
        if (existing.message.conversationId == request.conversationId &&
            existing.message.chatContext == request.chatContext)
            co_return existing;
        throw OutboxStateError(QStringLiteral("VOICE_DRAFT_SCOPE_MISMATCH"));
    }

    const qint64 enqueueOrder = _repository->nextEnqueueOrder();
    OutboxMessage message;
    message.localId = localId;
    message.conversationId = request.conversationId;
    message.chatContext = request.chatContext;
    message.senderContext = request.senderContext;
    message.enqueueOrder = enqueueOrder;
    message.createdAtMs = nowMs();
    message.updatedAtMs = message.createdAtMs;
    message.type = request.type;
    message.deliverySubtype = inferOutboxDeliverySubtype(request.type);
    message.bodyText = request.text;
    // A given but empty list is still written, as an empty array; without prebuilt media the field
    // is left untouched.
    if (request.prebuiltMedia) {
        Json media = Json::array();
        for (const Json &item : *request.prebuiltMedia)
            media.push_back(item);
        message.mediaJson = QString::fromUtf8(json::dump(media));
    }
    message.whatsappLastCustomerAtMs = request.lastCustomerAtMs;
    message.senderProfileCode = request.senderProfileCode;
    message.senderPhoneNumberId = request.senderPhoneNumberId;

    QList<OutboxAttachment> attachments =
        co_await cacheDraftAttachments(request.attachments, request.conversationId, localId);
    const OutboxEntry entry{message, attachments};
    // The copies exist before the records that name them. If the write fails nothing refers to
    // them, so they are removed here.
    try {
        _repository->saveNewEntry(entry);
    } catch (...) {
        removeCopies(attachments, _reader->outboxFolder());
        throw;
    }
    // Follows the write, so that a failed write leaves no entry in the cache that is missing on
    // disk.
    _repository->replaceInCache(message, attachments);

    // The recorder hears of its voice note only once the entry is stored; an earlier exit by
    // exception or with an existing entry does not report.
    if (request.type == QLatin1String("voice") && request.attachments.size() == 1 && request.reportRecorderAccepted)
        request.reportRecorderAccepted(request.attachments.first().fileName);
    _repository->publish();
    rememberFingerprint(fingerprint, entry);
    if (_operations.wake) _operations.wake();
    co_return entry;
}

} // namespace kavelin::message
