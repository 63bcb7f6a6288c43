/*
 * Holds the draft of one conversation, its text and waiting attachments, and passes gestures and
 * sends through a gate. update swaps the inputs and, for another conversation, invalidates the
 * generation and clears the draft, so a send still waiting on the gate stops. send asks the gate,
 * builds a draft from the current inputs and awaits submit; giveBack can then restore the content
 * while the same conversation is shown. After dispose, updates and typing signals are ignored.
 */
#include "inbox_screen/kavelin_mature_composer_state.h"

#include <QPointer>

namespace kavelin::mature_workspace {

KavelinMatureComposerState::KavelinMatureComposerState(KavelinMatureComposerInputs inputs, QObject *parent)
    : QObject(parent), _inputs(std::move(inputs)) {
    connect(&_text, &ComposerTextController::valueChanged, this, &KavelinMatureComposerState::textChanged);
}

KavelinMatureComposerState::~KavelinMatureComposerState() { dispose(); }

void KavelinMatureComposerState::textChanged() {
    if (_disposed) return;
    // The typing signal's own failures never reach the agent.
    try {
        // Whitespace counts as empty: "  " reports typing cleared, not typing.
        if (!_text.text().trimmed().isEmpty()) {
            if (_inputs.onTyping) _inputs.onTyping();
        } else if (_inputs.onTypingCleared) {
            _inputs.onTypingCleared();
        }
    } catch (...) {
    }
}

void KavelinMatureComposerState::update(KavelinMatureComposerInputs inputs) {
    if (_disposed) return;
    // Compared before the inputs are replaced, since afterwards both keys would be the same.
    const bool otherConversation = inputs.identityKey() != _inputs.identityKey();
    _inputs = std::move(inputs);
    if (otherConversation) {
        // Invalidated before the clearing, so nothing pending can write into the new
        // conversation's draft. Clearing happens with the new inputs in place, so a typing-cleared
        // signal goes to their callback.
        _generation.invalidate();
        clearDraft();
    }
    emit inputsChanged();
}

Task<bool> KavelinMatureComposerState::guard(KavelinMatureComposeIntent intent) {
    Q_UNUSED(intent);
    QPointer self = this;
    const std::function<void(QString)> notice = [self](QString message) {
        if (self) self->showNotice(message);
    };
    return _gate.authorize(_inputs.enabled, _inputs.guardCode, notice);
}

Task<bool> KavelinMatureComposerState::send(QString text, QList<Json> media, QString type,
                                            std::optional<QString> voiceFile, std::optional<qint64> voiceDurationMs,
                                            std::optional<QString> voiceMime,
                                            std::shared_ptr<RecorderSendAttempt> voiceAttempt) {
    QPointer self = this;
    // The gate's refusal notices reach the recorder's attempt while this send runs.
    if (voiceAttempt) _voiceAttempt = voiceAttempt;
    // Captured before the first co_await, so a switch of conversation while the gate decides is
    // noticed below.
    const quint64 generation = _generation.current();
    // The reply is read before the gate: the choice the agent saw when pressing send.
    std::optional<KavelinMatureComposerReply> reply;
    if (_replySource) reply = _replySource();
    const KavelinMatureComposeIntent intent =
        voiceFile ? KavelinMatureComposeIntent::sendVoiceInline : KavelinMatureComposeIntent::sendMessage;
    const bool allowed = co_await guard(intent);
    // Another voice send may have stored its own attempt during the wait; that one must stay.
    if (self && voiceAttempt && _voiceAttempt.lock() == voiceAttempt) _voiceAttempt.reset();
    if (!self || !allowed || !stillCurrent(generation)) co_return false;
    // Copied because update may replace _inputs while the submit runs.
    const KavelinMatureComposerSubmit submit = _inputs.submit;
    if (!submit) co_return false;
    KavelinMatureComposerDraft draft;
    // An update for the same conversation keeps the generation, so these inputs can be newer than
    // the press on send, unlike the reply.
    draft.workspaceId = _inputs.workspaceId;
    draft.conversationId = _inputs.conversationId;
    draft.channel = _inputs.channel;
    draft.text = text;
    draft.type = type.isEmpty() ? QStringLiteral("text") : type;
    draft.media = media;
    // A voice note leaves alone: the files waiting in the tray stay there for their own send.
    if (!voiceFile) draft.attachments = _attachments;
    draft.voiceFile = voiceFile;
    draft.voiceDurationMs = voiceDurationMs;
    draft.voiceMime = voiceMime;
    if (voiceAttempt) {
        // Held weakly, so a draft waiting to go out does not keep the recorder's attempt alive;
        // late reports are dropped.
        std::weak_ptr<RecorderSendAttempt> attempt = voiceAttempt;
        draft.reportVoiceAccepted = [attempt](QString fileName) {
            if (const auto a = attempt.lock()) a->reportAccepted(fileName);
        };
        draft.reportVoiceNotice = [attempt](QString text) {
            if (const auto a = attempt.lock()) a->reportNotice(text);
        };
    }
    draft.guardCode = _inputs.guardCode;
    draft.preflight = _inputs.preflight;
    draft.reply = std::move(reply);
    if (!voiceFile)
        draft.giveBack = [self, generation](QString text, QList<PendingAttachment> attachments) {
            if (self && self->stillCurrent(generation)) self->giveBack(text, attachments);
        };
    const bool taken = co_await submit(std::move(draft));
    // If the state died during the submit, the result is still returned but no member is touched.
    if (!self || !taken) co_return taken;
    // The sent attachments leave the tray; the input bar clears its own text.
    if (!voiceFile && stillCurrent(generation) && !_attachments.isEmpty()) setPendingAttachments({});
    co_return true;
}

void KavelinMatureComposerState::clearDraft() {
    _gate.runInternalMutation([this]() { _text.clear(); });
    setPendingAttachments({});
}

// Puts unsent content back without losing what was typed since. Returning "Hello" over "Bye" gives
// "Hello", a line break, then "Bye"; over blank text it gives "Hello" alone.
void KavelinMatureComposerState::giveBack(const QString &text, const QList<PendingAttachment> &attachments) {
    const QString typed = _text.text();
    const QString back = typed.trimmed().isEmpty() ? text : text + QLatin1Char('\n') + typed;
    _gate.runInternalMutation([this, &back]() { _text.setText(back); });
    QList<PendingAttachment> all = attachments;
    // Returned files come first and duplicates are matched by id: returned a, b and waiting b, c
    // give a, b, c.
    for (const PendingAttachment &kept : std::as_const(_attachments))
        if (std::none_of(all.cbegin(), all.cend(), [&](const PendingAttachment &a) { return a.id() == kept.id(); }))
            all.append(kept);
    setPendingAttachments(std::move(all));
}

void KavelinMatureComposerState::setPendingAttachments(QList<PendingAttachment> attachments) {
    // Empty to empty emits nothing, which spares the bar a rebuild on each clear.
    if (_attachments.isEmpty() && attachments.isEmpty()) return;
    _attachments = std::move(attachments);
    emit attachmentsChanged();
}

void KavelinMatureComposerState::removeAttachment(const QString &id) {
    QList<PendingAttachment> kept;
    for (const PendingAttachment &attachment : _attachments)
        if (attachment.id() != id) kept.append(attachment);
    // An unknown id leaves the sizes equal, so no signal is sent.
    if (kept.size() != _attachments.size()) setPendingAttachments(std::move(kept));
}

void KavelinMatureComposerState::showNotice(const QString &message) const {
    // During a voice send the notice goes to the recorder's attempt as well as to the usual place.
    if (const auto attempt = _voiceAttempt.lock()) attempt->reportNotice(message);
    if (_inputs.showNotice) _inputs.showNotice(message);
}

void KavelinMatureComposerState::dispose() {
    // The destructor calls this too, so a second call must do nothing.
    if (_disposed) return;
    _generation.invalidate();
    _disposed = true;
    disconnect(&_text, nullptr, this, nullptr);
    _gate.dispose();
}

} // namespace kavelin::mature_workspace
