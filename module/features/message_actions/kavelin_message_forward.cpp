/*
 * Copies messages into other conversations as new outgoing messages, building one send request per
 * pair of target and message and awaiting them in turn. The forward first rejects the whole batch
 * if a message is masked, then maps each message's type, media and text into a request and gives
 * it to the injected send function. A refused or throwing send is counted and the loop goes on, so
 * the caller gets totals that can be turned into a notice.
 */
#include "message_actions/kavelin_message_forward.h"

#include "message_actions/kavelin_message_action_backend.h"
#include "runtime/ids/uuid.h"

namespace kavelin::message_actions {

namespace message_forward {

// RFC 4122's URL namespace.
const QString kUrlNamespace = QStringLiteral("6ba7b811-9dad-11d1-80b4-00c04fd430c8");

// A value made only of spaces counts as absent, so callers fall through to their next choice.
bool present(const std::optional<QString> &value) { return value && !value->trimmed().isEmpty(); }

} // namespace message_forward

KavelinForwardTarget KavelinForwardTarget::fromInboxItem(const KavelinWorkspaceInboxItem &item, const Instant &now) {
    const auto &conversation = item.conversation.fields();
    KavelinForwardTarget target;
    target.conversationId = conversation.id;
    target.channel = conversation.channel;
    target.title = item.title(now);
    if (message_forward::present(conversation.lastMessagePreview)) target.subtitle = *conversation.lastMessagePreview;
    else if (message_forward::present(conversation.senderDisplayNumber)) target.subtitle = *conversation.senderDisplayNumber;
    else target.subtitle = conversation.channel;
    return target;
}

// Trimming and lower-casing come first, so " Voice_Note " becomes "audio". A type that no rule
// names passes through in that normalized form.
QString KavelinMessageForwardService::transportType(const QString &messageType) {
    const QString type = messageType.trimmed().toLower();
    if (type == QLatin1String("voice") || type == QLatin1String("voice_note")) return QStringLiteral("audio");
    if (type == QLatin1String("file") || type == QLatin1String("document")) return QStringLiteral("file");
    if (type == QLatin1String("sticker") || type == QLatin1String("photo")) return QStringLiteral("image");
    // The empty entry makes a blank message type go out as text.
    static const QStringList asText{QStringLiteral("location"), QStringLiteral("contacts"), QStringLiteral("contact"),
                                    QStringLiteral("button"), QStringLiteral("reaction"), QString()};
    if (asText.contains(type)) return QStringLiteral("text");
    return type;
}

// Absent or blank fields leave no key at all, so a reader of the payload must test for presence.
// The stored value itself is not trimmed.
Json KavelinMessageForwardService::mediaPayload(const KavelinWorkspaceMediaDescriptor &media) {
    Json payload = Json::object();
    const auto put = [&payload](const char *key, const std::optional<QString> &value) {
        if (message_forward::present(value)) payload[key] = value->toStdString();
    };
    put("bucket", media.bucket);
    put("path", media.storagePath);
    // The plain address only: a signed one expires and names a grant, not the object.
    put("url", media.url);
    put("mime", media.mimeType);
    put("name", media.fileName);
    put("type", media.mediaType);
    if (media.durationMs) payload["duration_ms"] = *media.durationMs;
    payload["forwarded"] = true;
    return payload;
}

// A v5 UUID depends only on its input: the same batch, message and conversation give the same id,
// and changing one of them gives another. The '|' keeps the parts apart, so "a" with "bc" cannot
// read like "ab" with "c".
QString KavelinMessageForwardService::clientMessageId(const QString &batchId, const QString &messageId,
                                                      const QString &conversationId) {
    return uuid::v5(message_forward::kUrlNamespace, batchId + QLatin1Char('|') + messageId + QLatin1Char('|') + conversationId);
}

QString KavelinMessageForwardService::notice(const KavelinForwardResult &result) {
    if (result.failed == 0) return QStringLiteral("Message transféré à %1 conversation(s).").arg(result.succeeded);
    // Six sends with one refusal read "5 transfert(s) réussi(s), 1 échec(s).".
    return QStringLiteral("%1 transfert(s) réussi(s), %2 échec(s).").arg(result.succeeded).arg(result.failed);
}

Task<KavelinForwardResult> KavelinMessageForwardService::forward(QList<KavelinWorkspaceMessage> messages,
                                                                 QList<KavelinForwardTarget> targets,
                                                                 QString workspaceId) const {
    // The whole list is checked before the first send, including messages past the kMaxMessages
    // cut, so a refusal never leaves a batch half sent.
    for (const KavelinWorkspaceMessage &message : messages)
        if (message.isMasked())
            throw KavelinMessageActionError(QStringLiteral("KAVELIN_CONFIDENTIAL_MESSAGE_FORWARD_FORBIDDEN"));
    // The local copy lives in the coroutine frame, so the sends after a suspension do not read the
    // member again.
    const KavelinForwardSend send = _send;
    const QString batchId = uuid::v4();
    KavelinForwardResult result;
    // Extra entries are dropped and not counted as failures: 25 messages to 7 targets make 20 x 5
    // = 100 sends.
    const qsizetype targetCount = std::min<qsizetype>(targets.size(), kMaxTargets);
    const qsizetype messageCount = std::min<qsizetype>(messages.size(), kMaxMessages);
    for (qsizetype t = 0; t < targetCount; ++t) {
        // Both lists were taken by value and live in the coroutine frame, so these references stay
        // valid across the await below.
        const KavelinForwardTarget &target = targets[t];
        for (qsizetype m = 0; m < messageCount; ++m) {
            const KavelinWorkspaceMessage &message = messages[m];
            KavelinForwardSendRequest request;
            for (const KavelinWorkspaceMediaDescriptor &media : message.media) request.media.append(mediaPayload(media));
            request.text = message.copyText().value_or(QString());
            request.type = transportType(message.type);
            request.clientMessageId = clientMessageId(batchId, message.id, target.conversationId);
            request.channel = target.channel;
            request.conversationId = target.conversationId;
            request.workspaceId = workspaceId;
            // Starting from false makes an empty send function count as a failure for each pair.
            bool accepted = false;
            try {
                // One await per statement: an await inside && is not safe with this compiler.
                if (send) accepted = co_await send(std::move(request));
            } catch (...) {
                // One failing send must not stop the pairs that follow, so the exception ends
                // here.
                accepted = false;
            }
            if (accepted) ++result.succeeded;
            else ++result.failed;
        }
    }
    co_return result;
}

} // namespace kavelin::message_actions
