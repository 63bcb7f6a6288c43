/*
 * Takes a message and its attachments through voice preparation, upload and media payload, and
 * returns them as they stand afterwards. Progress is saved through the support object after the
 * voice step and again once there is a payload. The retry policy is asked after the voice step and
 * after each upload whether this generation of the attempt has been overtaken.
 */
#include "outbox_worker/outbox_worker_attachment_flow.h"

#include "outbox/outbox_queue_service.h"
#include "outbox/outbox_uploader.h"
#include "outbox/outbox_voice_prep.h"
#include "outbox_worker/outbox_worker_support.h"

#include <stdexcept>

namespace kavelin::message {

Task<OutboxWorkerPreparedEntry> OutboxWorkerAttachmentFlow::prepare(QList<OutboxAttachment> attachments,
                                                                     OutboxMessage message, qint64 generation) {
    OutboxWorkerSupport &support = *_support;
    OutboxQueueRetryPolicy &policy = support.queue().policy();
    OutboxWorkerPreparedEntry prepared;
    bool voiceIntent = message.hasExplicitVoiceIntent();
    if (message.chatContext.toLower() == QLatin1String("whatsapp") && voiceIntent) {
        if (OutboxVoicePrep *voice = support.context().voicePrep) {
            // Only a transcode failure is passed over, leaving the original attachments in use;
            // any other exception leaves prepare().
            bool passedOver = false;
            QList<OutboxAttachment> ready;
            try {
                ready = co_await voice->prepareWhatsappVoice(attachments, message);
            } catch (const VoiceTranscodeException &) {
                passedOver = true; // the note goes as recorded
            }
            if (!passedOver) attachments = ready;
        }
        if (message.type.toLower() == QLatin1String("audio")) {
            const std::optional<QString> subtype = message.normalizedDeliverySubtype();
            // The subtype is read before the type changes, and "voice" fills in when there is
            // none. The last error and its label are set explicitly so that the retyped message
            // keeps them.
            message = message.copyWith([&](OutboxMessage &m) {
                m.type = QStringLiteral("voice");
                m.deliverySubtype = subtype.value_or(QStringLiteral("voice"));
                m.lastError = message.lastError;
                m.lastErrorLabel = message.lastErrorLabel;
            });
        }
        support.saveAndReplace(message, attachments, true);
        voiceIntent = message.hasExplicitVoiceIntent();
        // Returns with no uploads and no payload. The result has no field for an overtaken
        // attempt, so a caller has to ask the policy again.
        if (policy.shouldAbortSend(message.localId, generation)) {
            prepared.message = message;
            prepared.attachments = attachments;
            prepared.voiceIntent = voiceIntent;
            co_return prepared;
        }
    }
    QList<OutboxAttachment> uploaded;
    for (int i = 0; i < attachments.size(); ++i) {
        OutboxAttachment stored = co_await support.context().uploader->uploadAttachment(message, attachments.at(i), i);
        // Appended before the check, so a finished upload is kept: if the second of three is
        // overtaken, two are in the list.
        uploaded.append(std::move(stored));
        if (policy.shouldAbortSend(message.localId, generation)) break;
    }
    const QList<Json> payload = support.buildMediaPayload(message, uploaded);
    if (message.type.toLower() != QLatin1String("text") && payload.isEmpty())
        throw std::runtime_error("MEDIA_NOT_UPLOADED");
    if (!payload.isEmpty()) {
        const qint64 now = support.nowMs();
        message = message.copyWith([&](OutboxMessage &m) {
            m.mediaJson = outboxMediaPayloadText(payload);
            m.updatedAtMs = now;
            m.lastError = message.lastError;
            m.lastErrorLabel = message.lastErrorLabel;
        });
        // The payload is built from the message as well as the uploads. If it has content although
        // nothing was uploaded, the given attachments are stored rather than an empty list.
        support.saveAndReplace(message, uploaded.isEmpty() ? attachments : uploaded, true);
    }
    prepared.message = message;
    prepared.attachments = attachments;
    prepared.uploaded = uploaded;
    prepared.mediaPayload = payload;
    prepared.voiceIntent = voiceIntent;
    co_return prepared;
}

} // namespace kavelin::message
