#pragma once

#include "inbox_screen/kavelin_mature_compose_gate.h"
#include "chat_models/pending_attachment.h"
#include "composer/composer_text_controller.h"
#include "voice_recorder/recorder_send_attempt.h"
#include "runtime/async/generation.h"
#include "runtime/async/task.h"
#include "runtime/json/json.h"

#include <QList>
#include <QObject>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

namespace kavelin::mature_workspace {

using namespace kavelin::message;

// The message a draft answers, as the reply selection held it when the agent sent: its checks
// run just before the enqueue and after it.
struct KavelinMatureComposerReply {
    QString messageId;
    std::function<bool()> canSend; // the choice still holds
    std::function<void()> clear;   // clears the choice when it is still this one
};

// One draft handed to the submission (checks, then the screen's outbox).
struct KavelinMatureComposerDraft {
    QString workspaceId;
    QString conversationId;
    QString channel;
    QString text;
    QString type = QStringLiteral("text");
    QList<Json> media;
    QList<PendingAttachment> attachments;
    std::optional<QString> voiceFile;
    std::optional<qint64> voiceDurationMs;
    std::optional<QString> voiceMime;
    // The voice recorder's send attempt: the outbox's acceptance names the voice file, notices
    // shown while the submission runs are its refusal texts.
    std::function<void(QString fileName)> reportVoiceAccepted;
    std::function<void(QString text)> reportVoiceNotice;
    std::optional<QString> guardCode;
    // Run by the outbox right before it sends: false stops the send.
    std::function<Task<bool>()> preflight;
    std::optional<KavelinMatureComposerReply> reply;
    // A message the outbox withdrew (nothing sent) comes back to the composer it was written in.
    std::function<void(QString text, QList<PendingAttachment> attachments)> giveBack;
};

// What the composer submits with: true when the draft was taken (it then leaves the composer).
using KavelinMatureComposerSubmit = std::function<Task<bool>(KavelinMatureComposerDraft draft)>;

// What a composer is built with.
struct KavelinMatureComposerInputs {
    QString workspaceId;
    QString conversationId;
    QString channel;
    bool enabled = false; // the agent may compose here
    std::optional<QString> guardCode; // the scope-mismatch code of a conversation of another workspace
    KavelinMatureComposerSubmit submit;
    std::function<Task<bool>()> preflight; // none: nothing to check before the send
    std::function<void(QString message)> showNotice; // the composer's feedback
    std::function<void()> onTyping;
    std::function<void()> onTypingCleared;
    std::function<void()> openAutomation; // none: the agent may not manage automation
    std::function<void()> jumpToLatest;

    // The three ids joined by vertical bars: another conversation always gets a fresh composer.
    QString identityKey() const { return workspaceId + QLatin1Char('|') + conversationId + QLatin1Char('|') + channel; }
};

// The draft of one conversation's composer: its text, its pending attachments, its gate and a
// generation that tells late answers (pickers, submissions) from current ones. The draft lives
// only in memory; leaving the conversation discards it.
class KavelinMatureComposerState final : public QObject {
    Q_OBJECT
public:
    explicit KavelinMatureComposerState(KavelinMatureComposerInputs inputs, QObject *parent = nullptr);
    ~KavelinMatureComposerState() override;

    const KavelinMatureComposerInputs &inputs() const { return _inputs; }
    ComposerTextController &text() { return _text; }
    KavelinMatureComposeGate &gate() { return _gate; }
    const QList<PendingAttachment> &pendingAttachments() const { return _attachments; }
    quint64 generation() const { return _generation.current(); }
    bool isDisposed() const { return _disposed; }

    // New inputs: another workspace, conversation or channel starts a new generation with an
    // empty draft.
    void update(KavelinMatureComposerInputs inputs);

    // The gate's verdict for the current inputs.
    Task<bool> guard(KavelinMatureComposeIntent intent);
    // Submits a draft; true when the submission took it.
    Task<bool> send(QString text, QList<Json> media = {}, QString type = QStringLiteral("text"),
                    std::optional<QString> voiceFile = std::nullopt, std::optional<qint64> voiceDurationMs = std::nullopt,
                    std::optional<QString> voiceMime = std::nullopt,
                    std::shared_ptr<RecorderSendAttempt> voiceAttempt = nullptr);
    // Clears the text as the composer's own change and empties the pending attachments.
    void clearDraft();
    // Puts a withdrawn message back: its text before what was typed since, its attachments
    // before those added since.
    void giveBack(const QString &text, const QList<PendingAttachment> &attachments);
    bool stillCurrent(quint64 generation) const { return !_disposed && _generation.isCurrent(generation); }
    void setPendingAttachments(QList<PendingAttachment> attachments);
    void removeAttachment(const QString &id);
    void showNotice(const QString &message) const;
    // Where a send reads the reply chosen at that moment (the chat panel's selection).
    void setReplySource(std::function<std::optional<KavelinMatureComposerReply>()> source) { _replySource = std::move(source); }
    void dispose();

signals:
    void attachmentsChanged();
    void inputsChanged();

private:
    void textChanged();

    KavelinMatureComposerInputs _inputs;
    ComposerTextController _text;
    KavelinMatureComposeGate _gate;
    QList<PendingAttachment> _attachments;
    Generation _generation;
    std::function<std::optional<KavelinMatureComposerReply>()> _replySource;
    bool _disposed = false;
    std::weak_ptr<RecorderSendAttempt> _voiceAttempt; // the recorder's send while it runs
};

} // namespace kavelin::mature_workspace
