// The view model's sends and the composer's pending attachments. No send talks to the backend:
// each hands one request to the process-wide outbox, which stores it, shows it at once and
// sends it later.
#include "chat_view_model/chat_view_model.h"

#include "chat_services/chat_backend_failure.h"
#include "errors/exception_text.h"
#include "support_inbox/support_sender_identity_cache.h"
#include "chat_media/chat_media_clipboard.h"
#include "outbox/chat_outbox_enqueue_flow.h"
#include "outbox/chat_outbox_service.h"
#include "outbox/kavelin_chat_runtime_settings_store.h"
#include "runtime/diagnostics/debug_log.h"
#include "app_services/supabase_ready.h"

#include <QPointer>
#include <stdexcept>

namespace kavelin::message {

namespace {

// Normalises names before comparison, so " WhatsApp " equals "whatsapp".
QString vmSendLower(const QString &text) { return text.trimmed().toLower(); }

// The diagnostic record of a failed send of this view, for the log line that reports it.
QString vmSendFlowContext(const ChatViewModel &vm, const QString &flow, const QString &type, int attachments,
                          const QString &senderContext, std::exception_ptr error) {
    // Collects only identifiers, kinds and counts, not the message text. The result is one JSON
    // string that the caller appends to its log line.
    ChatFlowStep step;
    step.channel = vm.channel;
    step.conversationId = vm.conversationId;
    step.flow = flow;
    step.messageType = type;
    step.sendPath = QStringLiteral("outbox");
    step.stateClass = QStringLiteral("ChatViewModel");
    step.attachmentCount = attachments;
    step.hasMedia = attachments > 0;
    if (!senderContext.isEmpty()) step.senderContext = senderContext;
    step.error = std::move(error);
    return QString::fromUtf8(json::dump(chatFlowContext(step)));
}

// Two spellings of the same refusal: text, quick reply and voice sends use the plain one, sends of
// pending attachments the accented one. sendRefusedByWindowOrBlock puts the given text into
// errorMessage unchanged.
const QString kVmBlockedPlain = QStringLiteral("Conversation bloquee. Envoi impossible.");
const QString kVmBlockedAccented = QStringLiteral("Conversation bloquée. Envoi impossible.");

// The outbox the composition root did not hand over fails like one whose store never opened.
[[noreturn]] void vmSendNoOutbox() { throw std::runtime_error("Outbox unavailable (init failed)"); }

} // namespace

// Only the role "visitor" maps to the visitor context; any other role text, including an empty
// one, counts as "member".
QString ChatViewModel::senderContext() const {
    return actorRoleText() == QLatin1String("visitor") ? QStringLiteral("visitor") : QStringLiteral("member");
}

// Time of the customer's last inbound message in milliseconds. Nullopt means that none is known,
// which is kept distinct from a time of zero.
std::optional<qint64> ChatViewModel::lastCustomerAtMs() const {
    const std::optional<Instant> at = whatsappLastInboundAt();
    if (!at) return std::nullopt;
    return at->millis();
}

void ChatViewModel::showSnack(const QString &text) const {
    // The callbacks are optional: a view model without a snack bar drops the text silently.
    if (_showSnackBar) _showSnackBar(text);
}

void ChatViewModel::hideSnack() const {
    if (_hideSnackBar) _hideSnackBar();
}

// Tells a blocked repeat of the last message from a real failure. If it returns true, the notice
// is set, listeners are told and the caller must stop; if false, nothing was changed and the
// caller reports the error itself.
bool ChatViewModel::handleDuplicateConsecutiveSendBlock(std::exception_ptr error) {
    bool duplicate = false;
    try {
        // Rethrowing is how the type behind an exception_ptr can be examined. The pointer must not
        // be null here, so callers test their failure first.
        std::rethrow_exception(error);
    } catch (const DuplicateConsecutiveMessageBlockedException &) {
        duplicate = true;
    } catch (...) {
    }
    const QString notice = DuplicateConsecutiveMessageBlockedException::text();
    // The text comparison also catches a duplicate that arrives as another exception type but maps
    // to the same friendly message.
    if (!duplicate && friendlyChatSendFailureMessage(error) != notice) return false;
    // A duplicate is shown as a notice and not as an error, so an older error must not remain
    // beside it.
    errorMessage.reset();
    duplicateSendNotice = notice;
    notify();
    return true;
}

// Hands the notice out once: the first call takes it and later calls get nullopt until a new
// duplicate is blocked.
std::optional<QString> ChatViewModel::takeDuplicateSendNotice() {
    if (!duplicateSendNotice || duplicateSendNotice->trimmed().isEmpty()) return std::nullopt;
    std::optional<QString> notice = std::move(duplicateSendNotice);
    // Moving from an optional leaves it engaged, so the reset is what really empties the field. It
    // comes before notify() so that a listener asking again finds nothing.
    duplicateSendNotice.reset();
    notify();
    return notice;
}

// Waits for the history before a send. The wait is skipped when messages are visible, the network
// load has settled and no fetch is running; if one of the three does not hold, the load is
// awaited.
Task<void> ChatViewModel::ensureMessagesLoadedForSendPath(QString operation) {
    const QString id = conversationId.trimmed();
    if (id.isEmpty() || (!_visible.isEmpty() && networkSettled && !networkFetchInFlight)) co_return;
    debuglog::writeLine(QStringLiteral("[ChatMessagesLoad] SEND path awaiting history convId=") + id);
    debuglog::writeLine(QStringLiteral("[ChatMessagesLoad] SEND calls function=ensureConversationMessagesLoadedOnOpen source=") +
                        operation);
    co_await ensureConversationMessagesLoadedOnOpen(QStringLiteral("send_path_") + operation, true);
}

// Answers from the cache alone. Nullopt is returned for channels other than WhatsApp, for visitors
// and when the cache has no entry; the send then goes on without a sender number or profile.
std::optional<InboxSenderIdentity> ChatViewModel::resolveOutboxSenderIdentity(const QString &id, const QString &context) {
    if (vmSendLower(channel) != QLatin1String("whatsapp") || vmSendLower(context) == QLatin1String("visitor"))
        return std::nullopt;
    const KavelinChatRuntimeSettings settings = KavelinChatRuntimeSettingsStore::instance().cached();
    const std::optional<SupportSenderIdentityCacheEntry> entry = SupportSenderIdentityCache::instance().entry(id);
    QString reason;
    if (entry && entry->hasRoutingIdentity()) {
        // An entry exactly at the maximum age still counts as fresh; only an older one asks for a
        // refresh.
        if (clock().now().microsSince(entry->fetchedAt) > settings.senderIdentityCacheMaxAge())
            reason = QStringLiteral("chat_view_model_send_stale_cache");
    } else {
        // Covers both a missing entry and one that holds no routing identity.
        reason = QStringLiteral("chat_view_model_send");
    }
    // The send never waits for the network: the refresh fills the cache for the next one.
    if (!reason.isEmpty()) {
        if (supabase::SupabaseClient *backend = client())
            support_sender_identity::tryRefreshSupportConversationSenderIdentity(backend, id, reason,
                                                                                settings.senderIdentityTimeout());
    }
    if (!entry) return std::nullopt;
    // A stale entry is still used for this send, even though its refresh has just been requested.
    return entry->identity;
}

// Chooses the path for what the composer holds. Pending attachments come first, then media or a
// type other than "text" goes as a quick reply, and what remains is plain text.
Task<bool> ChatViewModel::sendFromComposer(QList<Json> media, QString text, QString type) {
    QPointer self(this);
    errorMessage.reset();
    duplicateSendNotice.reset();
    if (!_pending.isEmpty()) {
        co_await sendPendingAttachmentsWithOptionalText(std::move(media), std::move(text));
    } else if (!media.isEmpty() || type != QLatin1String("text")) {
        co_await sendQuickReply(std::move(media), std::move(text), std::move(type));
    } else {
        co_await sendText(std::move(text));
    }
    if (!self) co_return false;
    // The send paths return nothing, so the result is read from the two fields they set. Both were
    // cleared at the start; otherwise a message from an earlier send would count against this one.
    co_return !errorMessage && !duplicateSendNotice;
}

// Sends one plain text through the outbox. The guards run in order: blank text, window or block,
// missing conversation, history; only then are context and identity read.
Task<void> ChatViewModel::sendText(QString text) {
    QPointer self(this);
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty()) co_return;
    // Cleared after the blank check, so an empty send leaves an earlier error or notice standing.
    errorMessage.reset();
    duplicateSendNotice.reset();
    // Ids and lengths only: what an agent writes stays out of the log.
    debuglog::writeLine(QStringLiteral("[ChatVM] sendText conv=%1 length=%2").arg(conversationId).arg(trimmed.size()));
    if (sendRefusedByWindowOrBlock(kVmBlockedPlain)) co_return;
    if (sendRefusedWithoutConversation(QStringLiteral("Conversation introuvable pour envoyer le message."))) co_return;
    co_await ensureMessagesLoadedForSendPath(QStringLiteral("sendText"));
    // The view model may be destroyed while the history loads; its members must not be touched
    // after that.
    if (!self) co_return;
    const QString context = senderContext();
    const std::optional<qint64> lastCustomer = lastCustomerAtMs();
    std::exception_ptr failure;
    try {
        const std::optional<InboxSenderIdentity> identity = resolveOutboxSenderIdentity(conversationId, context);
        if (!_sendOutbox) vmSendNoOutbox();
        Task<OutboxEntry> enqueue = _sendOutbox->enqueueTextMessage(
            trimmed, channel, conversationId, context, identity ? identity->effectivePhoneNumberId() : std::nullopt,
            identity ? identity->effectiveProfileCode(QStringLiteral("whatsapp")) : std::nullopt, lastCustomer);
        const OutboxEntry entry = co_await std::move(enqueue);
        debuglog::writeLine(QStringLiteral("[ChatVM] sendText enqueued for conv=%1 localId=%2")
                                .arg(conversationId, entry.message.localId));
    } catch (...) {
        failure = std::current_exception();
    }
    // Errors are reported through fields of the view model, so there is nowhere to put them once
    // it is gone.
    if (!failure || !self) co_return;
    if (handleDuplicateConsecutiveSendBlock(failure)) co_return;
    errorMessage = friendlyChatSendFailureMessage(failure);
    debuglog::writeLine(QStringLiteral("[ChatVM] sendText enqueue failed: ") + core::exceptionText(failure) +
                        QStringLiteral(" context=") +
                        vmSendFlowContext(*this, QStringLiteral("send_text"), QStringLiteral("text"), 0, context, failure));
    notify();
}

// The conversation's sender identity on a request: its WhatsApp number and profile code.
void ChatViewModel::stampSenderIdentity(ChatOutboxEnqueueRequest &request) {
    // Uses the sender context already on the request, so that must be set before this call.
    // Without an identity the two sender fields are left as they were.
    const std::optional<InboxSenderIdentity> identity = resolveOutboxSenderIdentity(conversationId, request.senderContext);
    if (!identity) return;
    request.senderPhoneNumberId = identity->effectivePhoneNumberId();
    request.senderProfileCode = identity->effectiveProfileCode(QStringLiteral("whatsapp"));
}

// Returns true when the send must stop. The window is checked first, so the block message is not
// set when the window has already refused.
bool ChatViewModel::sendRefusedByWindowOrBlock(const QString &blockedMessage) {
    if (guardWhatsappWindow()) return true;
    if (!blocked) return false;
    errorMessage = blockedMessage;
    notify();
    return true;
}

// A conversation id made of spaces counts as missing. The caller supplies the message because the
// wording differs between text and attachments.
bool ChatViewModel::sendRefusedWithoutConversation(const QString &message) {
    if (!conversationId.trimmed().isEmpty()) return false;
    errorMessage = message;
    notify();
    return true;
}

// One prepared request into the outbox; a refusal becomes the view's French message.
Task<void> ChatViewModel::enqueueAndReport(ChatOutboxEnqueueRequest request, QString operation) {
    QPointer self(this);
    std::exception_ptr failure;
    try {
        stampSenderIdentity(request);
        // Thrown inside the try so that a missing outbox takes the same reporting path as a
        // refused enqueue.
        if (!_sendOutbox) vmSendNoOutbox();
        Task<OutboxEntry> enqueue = _sendOutbox->enqueueMessage(std::move(request));
        co_await std::move(enqueue);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure || !self) co_return;
    if (handleDuplicateConsecutiveSendBlock(failure)) co_return;
    errorMessage = friendlyChatSendFailureMessage(failure);
    debuglog::writeLine(QStringLiteral("[ChatVM] %1 enqueue failed: ").arg(operation) + core::exceptionText(failure));
    notify();
}

// Sends text, ready-made media or both as one request. Only a call with neither is dropped without
// a message.
Task<void> ChatViewModel::sendQuickReply(QList<Json> media, QString text, QString type) {
    QPointer self(this);
    errorMessage.reset();
    duplicateSendNotice.reset();
    if (sendRefusedByWindowOrBlock(kVmBlockedPlain)) co_return;
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty() && media.isEmpty()) co_return;
    if (sendRefusedWithoutConversation(QStringLiteral("Conversation introuvable pour envoyer le message."))) co_return;
    co_await ensureMessagesLoadedForSendPath(QStringLiteral("sendQuickReply"));
    if (!self) co_return;
    ChatOutboxEnqueueRequest request;
    request.conversationId = conversationId;
    request.chatContext = channel;
    request.senderContext = senderContext();
    request.text = trimmed;
    // Without media the type is forced to "text", whatever was passed. With media, a blank type
    // becomes "image" and another, such as "video", is kept.
    request.type = media.isEmpty() ? QStringLiteral("text") : (type.trimmed().isEmpty() ? QStringLiteral("image") : type);
    // Set only when there is media, so a text-only request carries no prebuilt list at all.
    if (!media.isEmpty()) request.prebuiltMedia = media;
    request.lastCustomerAtMs = lastCustomerAtMs();
    Task<void> enqueued = enqueueAndReport(std::move(request), QStringLiteral("sendQuickReply"));
    co_await std::move(enqueued);
}

// Queues one recorded attachment as a message of type "voice". The callback travels inside the
// request to the outbox; on a refusal above it is not called from here.
Task<void> ChatViewModel::sendMedia(OutboxAttachmentDraft draft, std::function<void(const QString &)> reportRecorderAccepted) {
    QPointer self(this);
    errorMessage.reset();
    duplicateSendNotice.reset();
    if (sendRefusedByWindowOrBlock(kVmBlockedPlain)) co_return;
    if (sendRefusedWithoutConversation(QStringLiteral("Conversation introuvable pour l'envoi de la piece jointe."))) co_return;
    co_await ensureMessagesLoadedForSendPath(QStringLiteral("sendMedia"));
    if (!self) co_return;
    ChatOutboxEnqueueRequest request;
    request.conversationId = conversationId;
    request.chatContext = channel;
    request.senderContext = senderContext();
    request.type = QStringLiteral("voice");
    request.attachments = {std::move(draft)};
    request.lastCustomerAtMs = lastCustomerAtMs();
    request.reportRecorderAccepted = std::move(reportRecorderAccepted);
    Task<void> enqueued = enqueueAndReport(std::move(request), QStringLiteral("sendMedia"));
    co_await std::move(enqueued);
}

// Sends the pending attachments and any extra media as one message, followed by the text as a
// second one. The attachments leave the pending list only after the outbox has accepted them, so a
// failed send keeps them for another try.
Task<void> ChatViewModel::sendPendingAttachmentsWithOptionalText(QList<Json> media, QString text) {
    QPointer self(this);
    errorMessage.reset();
    duplicateSendNotice.reset();
    if (sendRefusedByWindowOrBlock(kVmBlockedAccented)) co_return;
    // With nothing pending, the media and text are passed on as a quick reply.
    if (_pending.isEmpty()) {
        co_await sendQuickReply(std::move(media), std::move(text), QStringLiteral("text"));
        co_return;
    }
    if (sendingAttachments) co_return;
    const QString trimmed = text.trimmed();
    if (conversationId.trimmed().isEmpty()) {
        errorMessage = QStringLiteral("Conversation introuvable pour envoyer le fichier.");
        showSnack(QStringLiteral("Conversation introuvable."));
        notify();
        co_return;
    }
    std::exception_ptr failure;
    // Turns true once the busy state has been shown, so that the clean-up at the end knows there
    // is something to undo.
    bool begun = false;
    try {
        ChatOutboxEnqueueRequest request;
        request.conversationId = conversationId;
        request.chatContext = channel;
        request.senderContext = senderContext();
        co_await ensureMessagesLoadedForSendPath(QStringLiteral("sendPendingAttachmentsWithOptionalText"));
        if (!self) co_return;
        stampSenderIdentity(request);
        // The attachments of this send, by id: one added while it is prepared stays pending.
        const QList<PendingAttachment> sending = _pending;
        for (const PendingAttachment &attachment : sending)
            request.attachments.append(PendingAttachmentPreparation::outboxDraft(attachment));
        QList<Json> rows;
        for (const Json &row : media)
            rows.append(row.is_object() ? row : Json::object());
        if (!rows.isEmpty()) request.prebuiltMedia = rows;
        // The type is derived from the attachments and the media rows together, since both travel
        // in the same message.
        request.type = pendingAttachmentMessageType(sending, rows);
        request.lastCustomerAtMs = lastCustomerAtMs();
        begun = true;
        sendingAttachments = true;
        attachmentStatusText = QStringLiteral("Envoi en cours...");
        notify();
        if (!_sendOutbox) vmSendNoOutbox();
        Task<OutboxEntry> enqueue = _sendOutbox->enqueueMessage(std::move(request));
        co_await std::move(enqueue);
        if (!self) co_return;
        QSet<QString> sent;
        for (const PendingAttachment &attachment : sending)
            sent.insert(attachment.id());
        // Removal goes by the ids of the snapshot and not by clearing the list: if A and B were
        // sent and C was added during the wait, C remains.
        _pending.removeIf([&sent](const PendingAttachment &attachment) { return sent.contains(attachment.id()); });
        notify();
        // The text becomes its own outbox message after the attachments. A refused enqueue of it
        // is reported by sendText and does not bring the attachments back.
        if (!trimmed.isEmpty()) co_await sendText(trimmed);
        if (!self) co_return;
        hideSnack();
    } catch (...) {
        failure = std::current_exception();
    }
    // Covers both the normal end and the catch block: a destroyed view model has no state left to
    // reset.
    if (!self) co_return;
    if (failure) {
        // A duplicate shows its notice alone; other failures set errorMessage and also replace the
        // current snack with a retry hint.
        if (handleDuplicateConsecutiveSendBlock(failure)) {
            hideSnack();
        } else {
            errorMessage = friendlyChatSendFailureMessage(failure);
            debuglog::writeLine(QStringLiteral("[ChatVM] sendPendingAttachments failed: ") + core::exceptionText(failure));
            hideSnack();
            showSnack(QStringLiteral("Échec d'envoi. Réessayez."));
            notify();
        }
    }
    // Success and failure both clear the busy flag and its status text; if this were skipped, the
    // next call would return early at the busy check.
    if (begun || failure) {
        sendingAttachments = false;
        attachmentStatusText.reset();
        notify();
    }
}

// Pending attachments -------------------------------------------------------------------------

Task<std::optional<QString>> ChatViewModel::addPendingDroppedFiles(QList<ChatMediaFile> files) {
    QPointer self(this);
    if (files.isEmpty()) co_return std::nullopt;
    if (_pending.size() >= kMaxPendingAttachments) co_return QStringLiteral("Maximum 30 fichiers par message.");
    // At least one after the check above. With five free slots and eight files, the first five are
    // examined and the cut is remembered for the notice.
    const qsizetype freeSlots = kMaxPendingAttachments - _pending.size();
    const bool cutOff = files.size() > freeSlots;
    if (cutOff) files = files.mid(0, freeSlots);
    const QList<PendingAttachment> before = _pending;
    // The size limit covers the whole message, so counting starts from what is already pending.
    qint64 total = 0;
    for (const PendingAttachment &attachment : before)
        total += attachment.sizeBytes();
    const PendingAttachmentPreparation preparation(kPendingPreviewBytes);
    QList<PendingAttachment> kept;
    bool overSize = false;
    for (const ChatMediaFile &file : files) {
        const std::optional<PendingAttachment> prepared = co_await preparation.prepare(file);
        if (!self) co_return std::nullopt;
        // A file that could not be prepared is skipped without ending the batch.
        if (!prepared) continue;
        bool repeated = false;
        // A file counts as a repeat when its display name and its size both match an attachment
        // that was pending before this call; the content is not compared.
        for (const PendingAttachment &earlier : before)
            repeated |= earlier.displayName() == prepared->displayName() && earlier.sizeBytes() == prepared->sizeBytes();
        if (repeated) continue;
        total += prepared->sizeBytes();
        // The first file that passes the limit ends the batch. Taking the 80 MB of the notice,
        // with 70 pending and files of 5, 8 and 1, the 5 is kept, the 8 would make 83 and stops
        // the loop, and the 1 is not tried.
        if (total > kMaxPendingBytes) {
            overSize = true;
            break;
        }
        kept.append(*prepared);
    }
    // The list is extended once after the loop, so listeners see one change for the batch and none
    // when nothing was kept.
    if (!kept.isEmpty()) {
        _pending.append(kept);
        notify();
    }
    // Only one notice is returned, so the order matters: the size limit outranks the count limit,
    // and a partial cut is mentioned only if files were kept.
    if (overSize) co_return QStringLiteral("Limite totale de 80 Mo dépassée.");
    if (cutOff && kept.isEmpty()) co_return QStringLiteral("Maximum 30 fichiers par message.");
    if (kept.isEmpty()) co_return QStringLiteral("Aucun fichier valide.");
    if (cutOff) co_return QStringLiteral("Limite de fichiers atteinte, certains ajouts ignorés.");
    co_return std::nullopt;
}

// Adds clipboard images to the pending list and returns by how many it grew. Zero covers an empty
// clipboard, images that were all left out and a view model that is gone.
Task<int> ChatViewModel::tryPasteImagesToPending(bool showFeedback) {
    QPointer self(this);
    const QList<ChatMediaFile> images = co_await readImagesFromClipboardImpl();
    if (!self || images.isEmpty()) co_return 0;
    const qsizetype before = _pending.size();
    const std::optional<QString> message = co_await addPendingDroppedFiles(images);
    if (!self) co_return 0;
    // The notice is shown only on request. The count is returned either way, so a silent caller
    // can still tell whether images were taken.
    if (message && showFeedback) {
        hideSnack();
        showSnack(*message);
    }
    co_return int(_pending.size() - before);
}

// Opens the picker and adds the choice. Nullopt means there is nothing to tell the user: no picker
// was supplied, it gave no result, or all went in.
Task<std::optional<QString>> ChatViewModel::pickFilesToPending(bool imagesOnly) {
    QPointer self(this);
    std::optional<QString> result;
    try {
        if (!_pickFiles) co_return std::nullopt;
        const std::optional<QList<PlatformPickedFile>> picked = co_await _pickFiles(imagesOnly);
        if (!self || !picked) co_return std::nullopt;
        result = co_await addPendingPlatformFiles(*picked);
    } catch (...) {
        // A throwing picker is logged with its detail, while the user sees only a general text.
        debuglog::writeLine(QStringLiteral("[ChatVM] pickFilesToPending failed: ") + core::exceptionText(std::current_exception()));
        result = QStringLiteral("Sélection de fichiers impossible.");
    }
    co_return result;
}

Task<std::optional<QString>> ChatViewModel::addPendingPlatformFiles(QList<PlatformPickedFile> files) {
    // Picked files that cannot be converted are left out here. If none remain, the empty list
    // makes addPendingDroppedFiles return without a notice.
    QList<ChatMediaFile> usable;
    for (const PlatformPickedFile &file : files)
        if (std::optional<ChatMediaFile> media = PendingAttachmentPreparation::fromPlatformFile(file)) usable.append(*media);
    const std::optional<QString> result = co_await addPendingDroppedFiles(std::move(usable));
    co_return result;
}

void ChatViewModel::removePendingAttachment(const QString &id) {
    const qsizetype before = _pending.size();
    _pending.removeIf([&id](const PendingAttachment &attachment) { return attachment.id() == id; });
    // Listeners are told only if the id was found; an unknown id changes nothing.
    if (_pending.size() != before) notify();
}

void ChatViewModel::clearPendingAttachments() {
    // An already empty list returns early, which spares listeners a needless update.
    if (_pending.isEmpty()) return;
    _pending.clear();
    notify();
}

} // namespace kavelin::message
