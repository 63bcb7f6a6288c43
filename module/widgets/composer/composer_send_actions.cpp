/*
 * Sends the draft, decides what each key press does in the composer, and runs the voice button. A
 * send snapshots the draft, validates it, takes a lock, awaits the host's callback and then clears
 * the draft if nothing changed meanwhile. Keys go to open country suggestions first, then to quick
 * replies, then to plain editing, where Enter starts a send. Code that resumes after an await
 * checks a QPointer before touching members, since the controller may be destroyed while it waits.
 */
#include "composer/composer_controller.h"

#include "feedback/feedback_messenger.h"
#include "chat_models/message_text_limits.h"
#include "composer/composer_text_policy.h"

namespace kavelin::message {

// Sending the draft, the text field's keys and the voice button.

namespace composer_send {

// Order counts: the same media rearranged compare as different.
bool sameMedia(const QList<QuickReplyMedia> &a, const QList<QuickReplyMedia> &b) { return a == b; }

bool isEnter(int key) { return key == Qt::Key_Return || key == Qt::Key_Enter; }

} // namespace composer_send

int ComposerController::composerTextLimit() const { return messageTextLimit(bar().channel); }

std::optional<QString> ComposerController::composerTextError(const QString &text) const {
    return messageTextLengthError(text, bar().channel);
}

Task<bool> ComposerController::send() {
    if (_state.showCountrySuggestions || _state.countriesLoading) dismissCountrySuggestions();
    QPointer<ComposerTextController> text = bar().controller;
    // These snapshots are compared after the await. The draft is kept untrimmed because the later
    // check compares it with the field's exact text.
    const QString draft = text ? text->text() : QString();
    const QString conversationId = bar().conversationId;
    const std::optional<QString> userId = _support.signedInUserId();
    const QString actorKey = _support.stableActorKey();
    const QList<QuickReplyMedia> mediaSnapshot = _state.pendingQuickReplyMedia;

    const QString trimmed = draft.trimmed();
    if (const auto error = composerTextError(trimmed)) {
        _support.showNotice(*error);
        co_return false;
    }
    // Whitespace alone counts as no text, so a send needs text, quick-reply media or an
    // attachment. Leaving here needs no release, as the lock is not yet taken.
    if (trimmed.isEmpty() && mediaSnapshot.isEmpty() && !_support.hasPendingAttachments()) co_return false;
    if (const auto error = whatsappPdfCaptionError(draft)) {
        // A snack bar of the messenger that serves this view; nothing when none does.
        FeedbackMessenger *messenger = _support.viewContext() ? feedback::messengerOf(_support.viewContext()) : nullptr;
        if (messenger) {
            SnackBar bar;
            bar.text = *error;
            bar.showCloseIcon = true;
            messenger->showSnackBar(bar);
        }
        co_return false;
    }

    QList<Json> payloads;
    for (const QuickReplyMedia &media : mediaSnapshot) payloads.append(media.toPayload());
    QStringList attachmentIds;
    for (const PendingAttachment &attachment : bar().pendingAttachments) attachmentIds.append(attachment.id());
    const QString fingerprint = buildDraftFingerprint(payloads, trimmed, attachmentIds);
    // From here the lock is held: the exception, the refusal and the success path each release it
    // with this same fingerprint. If the controller is gone, there is no lock state left to
    // release.
    if (!tryAcquireSendLock(fingerprint)) co_return false;

    QString type = QStringLiteral("text");
    // The first media item sets the type for the whole send, with "image" when it reports none.
    // Pending attachments do not affect it: a send with attachments alone still passes "text",
    // with an empty string.
    if (!mediaSnapshot.isEmpty()) {
        type = mediaSnapshot.first().effectiveType();
        if (type.isEmpty()) type = QStringLiteral("image");
    }

    QPointer<ComposerController> self = this;
    // Read before the send: a label change meanwhile stops the Queue Payment confirmation.
    const int revision = queuePaymentRevision();
    // The local copy keeps the callable alive across the await, even if the bar's configuration is
    // replaced meanwhile.
    const ChatInputBarConfig::Send onSend = bar().onSend;
    bool accepted = false;
    try {
        accepted = onSend ? co_await onSend(trimmed, type, payloads) : false;
    } catch (...) {
        if (self) self->releaseSendLock(fingerprint);
        throw;
    }
    if (!self) co_return accepted;
    if (!accepted) {
        releaseSendLock(fingerprint);
        co_return false;
    }
    // The conversation or the signed-in user may have changed during the await. The send still
    // counts as accepted, but the draft now showing belongs to another context and is left alone.
    const bool sameView = mounted() && bar().conversationId == conversationId && _support.signedInUserId() == userId &&
                          _support.stableActorKey() == actorKey;
    if (sameView) {
        confirmPaymentText(trimmed, actorKey, conversationId, revision, userId);
        text = bar().controller;
        // Text typed during the await is kept: if "Hello" was sent and the field now reads "Hello
        // again", nothing is cleared. The controller was read again just above because the host
        // may have swapped it.
        if (text && text->text() == draft && composer_send::sameMedia(_state.pendingQuickReplyMedia, mediaSnapshot)) {
            // Only a change raises an event that consumes the skip.
            if (text->value() != ComposerTextValue::collapsed(QString(), 0)) {
                _state.skipNextTextChange = true;
                text->clear();
            }
            refresh([this]() {
                _state.pendingQuickReplyMedia.clear();
                _state.showQuickReplies = false;
                _state.voiceBusy = false;
            });
            refresh();
        }
    }
    releaseSendLock(fingerprint);
    co_return true;
}

// "handled" stops the text field's own action and "ignored" lets it go on, which is how ordinary
// characters get typed. Auto-repeat arrives as another phase and is ignored here, so a held Down
// moves the suggestion index once.
ComposerKeyResult ComposerController::handleKeyEvent(const ComposerKeyEvent &event) {
    if (event.phase != ComposerKeyEvent::Phase::down) return ComposerKeyResult::ignored;
    const bool enter = composer_send::isEnter(event.key);
    const bool newLine = enter && (event.modifiers & (Qt::ShiftModifier | Qt::AltModifier));
    // Stops at the ends instead of wrapping: with 3 rows, Down on index 2 stays at 2. An empty
    // list gives 0.
    const auto clampIndex = [](int index, int length) { return qBound(0, index, qMax(0, length - 1)); };

    // Each path in this block returns, so quick replies and sending are out of reach while
    // countries show or load.
    if (_state.showCountrySuggestions || _state.countriesLoading) {
        if (event.key == Qt::Key_Escape) {
            dismissCountrySuggestions();
            return ComposerKeyResult::handled;
        }
        if (newLine) {
            insertNewLine();
            dismissCountrySuggestions();
            return ComposerKeyResult::handled;
        }
        const int countries = int(_state.countrySuggestions.size());
        if (event.key == Qt::Key_Down || event.key == Qt::Key_Up) {
            // Swallowed even without rows, so the caret stays put while countries load.
            if (countries == 0) return ComposerKeyResult::handled;
            const int step = event.key == Qt::Key_Down ? 1 : -1;
            refresh([&]() { _state.countryIndex = clampIndex(_state.countryIndex + step, countries); });
            markCountryOverlayDirty();
            return ComposerKeyResult::handled;
        }
        if (enter && countries > 0) {
            selectCountry(_state.countrySuggestions.at(clampIndex(_state.countryIndex, countries)));
            return ComposerKeyResult::handled;
        }
        return ComposerKeyResult::ignored;
    }

    const int count = int(_state.quickReplies.size());
    if (_state.showQuickReplies && count > 0) {
        if (event.key == Qt::Key_Down || event.key == Qt::Key_Up) {
            const int step = event.key == Qt::Key_Down ? 1 : -1;
            refresh([&]() { _state.quickReplyIndex = clampIndex(_state.quickReplyIndex + step, count); });
            return ComposerKeyResult::handled;
        }
        if (event.key == Qt::Key_Escape) {
            refresh([this]() { _state.showQuickReplies = false; });
            return ComposerKeyResult::handled;
        }
        if (newLine) {
            insertNewLine();
            refresh([this]() { _state.showQuickReplies = false; });
            return ComposerKeyResult::handled;
        }
        if (enter) {
            // Clamped again so that a stored index beyond the list stays valid: index 4 with 2
            // rows picks row 1.
            selectQuickReply(_state.quickReplies.at(clampIndex(_state.quickReplyIndex, count)));
            return ComposerKeyResult::handled;
        }
        return ComposerKeyResult::ignored;
    }

    const bool command = event.modifiers & (Qt::ControlModifier | Qt::MetaModifier);
    if (command && event.key == Qt::Key_V) {
        if (bar().onPaste) bar().onPaste(true);
        return ComposerKeyResult::ignored; // the field still pastes text
    }
    if (newLine) {
        insertNewLine();
        return ComposerKeyResult::handled;
    }
    if (enter) {
        // An open input-method composition takes its own Enter: the half-typed text is not sent.
        const bool composing = bar().controller && bar().controller->value().composing;
        if (composing) return ComposerKeyResult::ignored;
        // Reported as handled so the field does not insert a line break while a send is running.
        if (_state.sendLocked) return ComposerKeyResult::handled;
        send();
        return ComposerKeyResult::handled;
    }
    return ComposerKeyResult::ignored;
}

// Replaces the selection with one line break and puts the caret after it: "abcd" with offsets 1 to
// 3 selected becomes "a", a break and "d", caret at 2. Without a selection the break goes at the
// end.
void ComposerController::insertNewLine() {
    ComposerTextController *text = bar().controller;
    if (!text) return;
    const ComposerTextValue value = text->value();
    const int length = int(value.text.size());
    int start = length, end = length;
    if (value.selectionBase >= 0 && value.selectionExtent >= 0) {
        start = qBound(0, value.selectionStart(), length);
        end = qBound(0, value.selectionEnd(), length);
    }
    const QString merged = value.text.left(start) + QLatin1Char('\n') + value.text.mid(end);
    text->setValue(ComposerTextValue::collapsed(merged, start + 1));
}

Task<void> ComposerController::handleVoiceTap() {
    if (!mounted() || _state.voiceBusy || _state.inlineVoiceOpen || !canRecordVoice()) co_return;
    if (bar().onSendInlineVoice) {
        // Both flags stay set on return; handleInlineVoiceClose clears them, and until then
        // further taps are refused.
        refresh([this]() {
            _state.inlineVoiceOpen = true;
            _state.voiceBusy = true;
        });
        refresh();
        co_return;
    }
    QPointer<ComposerController> self = this;
    const ChatInputBarConfig::Guard guard = bar().beforeVoiceNote;
    // A missing guard counts as a refusal, so the recorder does not open without one.
    const bool allowed = guard ? co_await guard() : false;
    if (!self || !allowed) co_return;
    refresh([this]() { _state.voiceBusy = true; });
    refresh();
    const std::function<Task<void>()> open = bar().onOpenVoiceRecorder;
    try {
        if (open) co_await open();
    } catch (...) {
        // The busy flag must drop on failure too, or later taps would be refused.
        if (self) {
            self->refresh([self]() { self->_state.voiceBusy = false; });
            self->refresh();
        }
        throw;
    }
    if (!self) co_return;
    refresh([this]() { _state.voiceBusy = false; });
    refresh();
}

void ComposerController::handleInlineVoiceClose(bool sent) {
    refresh([this]() {
        _state.inlineVoiceOpen = false;
        _state.voiceBusy = false;
    });
    refresh();
    // A cancelled inline recording leaves the typed draft in place.
    if (sent && bar().controller) bar().controller->clear();
}

} // namespace kavelin::message
