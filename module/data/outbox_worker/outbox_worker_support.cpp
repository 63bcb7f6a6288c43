/*
 * Keeps what the send attempts of one worker share: access to the stored entries, the claims on
 * equivalent drafts, the media payload and the receipt hold. Status checks go back to the
 * repository by local id instead of relying on the attempt's own copy, so a change made meanwhile
 * is seen. The hold writes an entry as awaiting its receipt before the provider is called, then
 * writes the answer over it through the same commit. After a failure, that stored status decides
 * whether the entry is reconciled or left to the caller's failure handling.
 */
#include "outbox_worker/outbox_worker_support.h"

#include "outbox_records/outbox_delivery_type.h"
#include "outbox/outbox_draft_fingerprint.h"
#include "outbox/outbox_queue_service.h"
#include "outbox/outbox_reconcile.h"
#include "outbox/outbox_repository.h"
#include "outbox/outbox_sender.h"
#include "app_services/supabase_ready.h"

namespace kavelin::message {

const QString &OutboxWorkerSupport::invalidVoiceText() {
    static const QString text = QStringLiteral(
        "Note vocale invalide : format OGG/Opus requis. Reessayez ou utilisez l'application mobile ou desktop si "
        "vous etes sur le Web.");
    return text;
}

const QString &OutboxWorkerSupport::unreadableVoiceText() {
    static const QString text = QStringLiteral(
        "Note vocale illisible : l'enregistrement n'a pas pu être lu. Enregistrez-la à nouveau.");
    return text;
}

// Starting from an explicit array makes an empty payload the text "[]" and not null.
QString outboxMediaPayloadText(const QList<Json> &payload) {
    Json list = Json::array();
    for (const Json &item : payload) list.push_back(item);
    return QString::fromUtf8(json::dump(list));
}

OutboxWorkerSupport::OutboxWorkerSupport(OutboxWorkerContext context) : _context(std::move(context)) {
    // clock() and nowMs() dereference the pointer unchecked, so a context without a clock gets the
    // shared one here.
    if (!_context.clock) _context.clock = &Clock::shared();
}

// A client given in the context wins without a readiness check. Otherwise the result can be null,
// and callers have to allow for that.
supabase::SupabaseClient *OutboxWorkerSupport::client() const {
    if (_context.client) return _context.client;
    return services::SupabaseReady::isReady() ? services::SupabaseReady::clientOrNull() : nullptr;
}

const OutboxEntry &OutboxWorkerSupport::current(const QString &localId) const {
    return _context.repository->findByLocalId(localId);
}

bool OutboxWorkerSupport::isSettledOrHeld(const QString &localId) const {
    const OutboxEntry &entry = current(localId);
    // An unknown id counts as neither settled nor held.
    if (entry.isEmpty()) return false;
    return entry.message.status == OutboxMessageStatus::sent || preventsProviderRetry(entry.message.status);
}

OutboxMessage OutboxWorkerSupport::markSending(const OutboxEntry &entry) {
    const qint64 retries = entry.message.retryCount;
    const qint64 max = queue().policy().maxAutoRetries();
    const qint64 now = nowMs();
    const OutboxMessage sending = entry.message.copyWith([&](OutboxMessage &m) {
        m.status = OutboxMessageStatus::sending;
        m.nextRetryAtMs = 0;
        // A first attempt (retryCount 0) keeps whatever label the entry had; with retryCount 2 and
        // a maximum of 5 the label is built from 2 and 5.
        if (retries >= 1) m.lastErrorLabel = outboxRetryingLabel(retries, max);
        m.updatedAtMs = now;
    });
    // The write comes first: if it throws, neither the cache nor the listeners have been told of a
    // `sending` state that was not stored.
    repository().saveMessage(sending);
    repository().replaceInCache(sending);
    repository().publish();
    return sending;
}

// If entry A holds a fingerprint and B arrives with the same one, B gets A's id back and claims
// nothing. A asking again gets nothing back and keeps its claim, so a retry is not blocked by its
// own earlier attempt.
std::optional<QString> OutboxWorkerSupport::claimEquivalentSend(const OutboxEntry &entry) {
    const QString fingerprint = outboxDraftFingerprintForEntry(entry);
    const auto found = _equivalentSends.constFind(fingerprint);
    if (found != _equivalentSends.constEnd() && *found != entry.message.localId) return *found;
    _equivalentSends.insert(fingerprint, entry.message.localId);
    return std::nullopt;
}

// The fingerprint is computed afresh, so the entry must still yield the one it was claimed under;
// otherwise the claim is not found and stays in the table.
void OutboxWorkerSupport::releaseEquivalentSend(const OutboxEntry &entry) {
    const QString fingerprint = outboxDraftFingerprintForEntry(entry);
    const auto found = _equivalentSends.find(fingerprint);
    // Only the holder can free a claim. An entry that was turned away may call this without
    // releasing the one being sent.
    if (found != _equivalentSends.end() && *found == entry.message.localId) _equivalentSends.erase(found);
}

void OutboxWorkerSupport::saveAndReplace(const OutboxMessage &message, std::optional<QList<OutboxAttachment>> attachments,
                                         bool publishAfter) {
    repository().saveMessage(message);
    repository().replaceInCache(message, std::move(attachments));
    if (publishAfter) repository().publish();
}

QList<OutboxAttachment> OutboxWorkerSupport::reloadAttachmentsIfAvailable(const QString &localId,
                                                                          const QList<OutboxAttachment> &fallback) const {
    // A failed read and an empty result are treated alike: both give the fallback, so a storage
    // error does not strip the attempt of its attachments.
    try {
        QList<OutboxAttachment> stored = repository().loadAttachments(localId);
        if (!stored.isEmpty()) return stored;
    } catch (...) {
        // The fallback is what this attempt knew of them.
    }
    return fallback;
}

QList<OutboxAttachment> OutboxWorkerSupport::combineAttachments(const QList<OutboxAttachment> &uploaded,
                                                                const QList<OutboxAttachment> &attachments) {
    // Uploaded versions come first and win over the originals with the same id: uploads 1 and 2
    // with attachments 1, 2 and 3 give uploads 1 and 2, then attachment 3.
    QList<OutboxAttachment> out = uploaded;
    for (const OutboxAttachment &attachment : attachments) {
        bool seen = false;
        for (const OutboxAttachment &u : uploaded)
            if (u.id == attachment.id) {
                seen = true;
                break;
            }
        if (!seen) out.append(attachment);
    }
    return out;
}

QString OutboxWorkerSupport::mediaPath(const Json &map) {
    if (!map.is_object()) return {};
    for (const char *key : {"path", "remotePath", "remote_path"}) {
        const auto found = map.find(key);
        // A null value passes on to the next key, but an empty string counts as found and ends the
        // search.
        if (found == map.end() || found->is_null()) continue;
        if (found->is_string()) return QString::fromStdString(found->get<std::string>());
        // A value that is not text is returned as its JSON text, so the number 12 becomes "12".
        return QString::fromUtf8(json::dump(*found));
    }
    return {};
}

bool OutboxWorkerSupport::isLocalOnlyMediaPath(const QString &path) {
    return path.startsWith(QLatin1String("data:")) || path.startsWith(QLatin1String("blob:"));
}

QList<Json> OutboxWorkerSupport::buildMediaPayload(const OutboxMessage &message,
                                                   const QList<OutboxAttachment> &uploaded) const {
    QList<Json> payload;
    for (const OutboxAttachment &attachment : uploaded)
        payload.append(OutboxSender::sanitizeMediaJson(OutboxSender::toMediaJson(attachment)));
    // A single uploaded item is enough to set the message's stored media aside; the two sources
    // are not merged.
    if (!payload.isEmpty()) return payload;
    const bool whatsapp = message.chatContext.toLower() == QLatin1String("whatsapp");
    for (const Json &item : message.parsedMedia().value_or(QList<Json>())) {
        const Json clean = OutboxSender::sanitizeMediaJson(item);
        // Applies to stored media only, after sanitizing. An item without a path gives an empty
        // string here and is therefore kept.
        if (whatsapp && isLocalOnlyMediaPath(mediaPath(clean))) continue;
        payload.append(clean);
    }
    return payload;
}

OutboxMessage OutboxProviderReceiptHold::beforeInvoke(const OutboxMessage &message,
                                                      const QList<OutboxAttachment> &attachments,
                                                      const QList<Json> &mediaPayload) {
    if (message.senderContext == QLatin1String("visitor") || !isOutboxProviderChannel(message.chatContext)) return message;
    // The stored status is read, not that of `message`, which may date from before another attempt
    // or a receipt settled the entry.
    const OutboxMessageStatus status = _support->current(message.localId).message.status;
    if (preventsProviderRetry(status) || status == OutboxMessageStatus::sent) throw OutboxSendCancelled();
    SendOutcome pending;
    pending.messageId = message.localId;
    // Since commit maps only `rejected` to providerRejected, `uncertain` stores the entry as
    // awaitingReceipt. Until an answer brings the server's id, the local id stands in
    // serverMessageId.
    pending.providerState = OutboxProviderState::uncertain;
    return commit(message, attachments, mediaPayload, pending);
}

OutboxMessage OutboxProviderReceiptHold::commit(const OutboxMessage &message, const QList<OutboxAttachment> &attachments,
                                                const QList<Json> &mediaPayload, const SendOutcome &outcome) {
    const OutboxEntry &current = _support->current(message.localId);
    // A confirmed send wins over a late or uncertain answer: the stored message is returned and
    // nothing is written.
    if (!current.isEmpty() && current.message.status == OutboxMessageStatus::sent) return current.message;
    const qint64 now = _support->nowMs();
    const OutboxMessage held = message.copyWith([&](OutboxMessage &m) {
        m.status = outcome.providerState == OutboxProviderState::rejected ? OutboxMessageStatus::providerRejected
                                                                          : OutboxMessageStatus::awaitingReceipt;
        m.serverMessageId = outcome.messageId;
        // An answer without an external id leaves the one already known in place, whereas the
        // server id above is replaced each time.
        if (outcome.externalMessageId) m.externalMessageId = outcome.externalMessageId;
        m.mediaJson = outboxMediaPayloadText(mediaPayload);
        // Zero clears the scheduled retry; a held or rejected entry has no next attempt time.
        m.nextRetryAtMs = 0;
        m.lastError = outcome.receiptCode();
        m.lastErrorLabel = outcome.receiptLabel();
        m.updatedAtMs = now;
    });
    // Stored, cached and published before the reconciler patches its side, so a failed write stops
    // here and the patch does not run.
    _support->saveAndReplace(held, attachments, true);
    _support->reconcile().patchLocalMessage(held);
    return held;
}

// The arguments are taken by value because the coroutine can be suspended after the caller's own
// objects are gone.
Task<bool> OutboxProviderReceiptHold::preserveAfterFailure(OutboxMessage message, QList<OutboxAttachment> attachments) {
    const OutboxEntry &current = _support->current(message.localId);
    if (current.isEmpty()) co_return false;
    if (current.message.status == OutboxMessageStatus::sent) co_return true;
    // False hands the entry back to the caller's failure handling; only an entry still awaiting
    // its receipt goes on to reconciliation.
    if (current.message.status != OutboxMessageStatus::awaitingReceipt) co_return false;
    OutboxEntry probe;
    // The probe copies the stored message, which carries the fields written by the hold, and pairs
    // it with the caller's attachments. The copy is made before the await, so nothing after it
    // depends on the repository's reference.
    probe.message = current.message;
    probe.attachments = std::move(attachments);
    co_await _support->reconcile().reconcileWithRemote(std::move(probe));
    // True whatever the reconciliation found; an exception from it reaches the caller instead.
    co_return true;
}

} // namespace kavelin::message
