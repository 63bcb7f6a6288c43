#pragma once

#include "chat_models/pending_attachment.h"
#include "runtime/async/task.h"
#include "runtime/json/json.h"

#include <QList>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

namespace kavelin::mature_workspace {

using namespace kavelin::message;

class KavelinWorkspaceComposerTransport;

// The pre-send step of a draft (the composer's actor-bound check); yes lets the send go out.
using KavelinMatureOutboxPreflight = std::function<Task<bool>()>;

// What became of taking a conversation the backend wants assigned before a reply: taken, the
// agent declined taking a colleague's (the message is then withdrawn, nothing sent), or it
// could not be taken.
enum class KavelinMatureTakeOver { taken, declined, failed };
using KavelinMatureOutboxTakeOver = std::function<Task<KavelinMatureTakeOver>()>;

// What the composer hands to the outbox for one message. A value: the outbox copies it into
// its entry and never changes it.
struct KavelinMatureOutboxDraft {
    std::shared_ptr<const KavelinWorkspaceComposerTransport> transport; // none: the process-wide client
    QString workspaceId;    // as the composer holds it
    QString conversationId;
    QString channel;        // "whatsapp", "messenger", ...
    QString text;           // raw; the transport trims it
    QString type = QStringLiteral("text");
    QList<PendingAttachment> attachments; // to upload
    QList<Json> media;                    // media maps that need no upload
    KavelinMatureOutboxPreflight preflight; // none counts as yes
    // Run when the backend refuses the reply until the conversation is assigned: takes it (the
    // agent agreeing when a colleague owns it); taken sends again. None: the outbox's own.
    KavelinMatureOutboxTakeOver takeConversation;
    std::optional<PendingAttachmentFile> voiceFile;
    std::optional<qint64> voiceDurationMs;
    std::optional<QString> voiceMimeType;
    std::optional<QString> guardCode;
    std::optional<QString> quotedMessageId;

    bool hasMedia() const { return voiceFile.has_value() || !attachments.isEmpty() || !media.isEmpty(); }
    // The type the bubble takes while pending: "audio", "image", "video", "file", or the draft's.
    QString optimisticType() const;
    // The trimmed text, or a French placeholder naming what is being sent.
    QString optimisticText() const;
    // The send chain of the draft: its workspace id and conversation id as given, joined by "|".
    QString chainKey() const { return workspaceId + QLatin1Char('|') + conversationId; }
    // Workspace id trimmed and lower-cased, "|", conversation id.
    QString conversationKey() const;

    // "image", "video", "audio" or "file" for a MIME type (trimmed, any letter case).
    static QString mimeKind(const QString &mimeType);
};

} // namespace kavelin::mature_workspace
