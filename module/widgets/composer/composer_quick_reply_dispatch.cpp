/*
 * Sends a quick reply at once by its shortcut, or inserts a chosen one into the draft.
 * dispatchQuickReplyShortcutNow checks access and idleness, resolves the shortcut, takes the send
 * lock, calls the host's onSend and clears the field only if the draft has not moved.
 * selectQuickReply replaces the slash token with the reply's content and leaves its media in
 * pendingQuickReplyMedia. Both end by reporting the use through markQuickReplyUsed, whose failure
 * does not affect them.
 */
#include "composer/composer_controller.h"

#include "chat_models/message_text_limits.h"
#include "chat_models/quick_reply_rules.h"
#include "runtime/diagnostics/debug_log.h"
#include "app_services/safe_supabase_failure.h"
#include "supabase/supabase_client.h"

namespace kavelin::message {

using namespace kavelin::services;

// A quick reply reaches the conversation either chosen from the list under the "/" token
// (inserted into the draft, its media waiting with it) or dispatched by its shortcut (sent at
// once, only while the composer is idle).

Task<bool> ComposerController::dispatchQuickReplyShortcutNow(QString shortcut) {
    // Returns true only when the host accepted the message. The draft is recorded before the first
    // wait, so that text typed during the lookup or the send is noticed and kept.
    if (!_support.hasKavelinAccess()) co_return false;
    QPointer<ComposerController> self = this;
    const auto draftNow = [this]() { return bar().controller ? bar().controller->text() : QString(); };
    const QString draftBefore = draftNow();
    const QString normalized = normalizeQuickReplySearchText(shortcut);
    if (normalized.isEmpty()) co_return false;

    const QString web = bar().webQuickReplyShortcut.trimmed().toLower();
    // These two shortcuts first need their commercial tool: "whatsappsupport" asks for
    // support_contact, the host's configured web shortcut asks for web. If the preflight gives no
    // context, nothing is looked up or sent.
    if (normalized == QLatin1String("whatsappsupport") || (!web.isEmpty() && normalized == web)) {
        const QString tool = normalized == QLatin1String("whatsappsupport") ? QStringLiteral("support_contact")
                                                                             : QStringLiteral("web");
        Task<std::optional<KavelinCommerceContext>> preflight = requireCommercialTool(tool);
        const std::optional<KavelinCommerceContext> context = co_await std::move(preflight);
        if (!self || !context) co_return false;
    }

    logQuickSendDispatch(QStringLiteral("normalizedShortcut=") + normalized + QStringLiteral(" preferredChannel=") +
                         preferredQuickReplyChannel().value_or(QStringLiteral("null")) +
                         QStringLiteral(" lookupChannels=visitors,members,all"));
    // Tested after the preflight, because the agent may have begun typing while it was awaited.
    if (!isComposerIdleForQuickReplyDispatch()) {
        logQuickSendDispatch(QStringLiteral("composerNotIdle"));
        _support.showNotice(QStringLiteral("Terminez ou effacez le brouillon avant cet envoi rapide."));
        co_return false;
    }

    const std::function<void(QString)> log = [self](QString line) {
        if (self) self->logQuickSendDispatch(line);
    };
    const std::optional<QuickReplySuggestion> reply = co_await resolveQuickReplyByExactShortcut(normalized, log);
    if (!self || !mounted()) co_return false;
    if (!reply) {
        _support.showNotice(QStringLiteral("Réponse rapide /") + normalized + QStringLiteral(" introuvable."));
        co_return false;
    }
    // The lookup can take time, so the draft and the idle state are compared again before anything
    // is sent.
    if (!quickReplyDraftUnchanged(draftBefore, draftNow(), isComposerIdleForQuickReplyDispatch())) co_return false;

    const QString text = reply->content().trimmed();
    // Checked before the lock is taken, so this early return has nothing to release.
    if (const auto error = messageTextLengthError(text, bar().channel)) {
        _support.showNotice(*error);
        co_return false;
    }
    QList<Json> media;
    for (const QuickReplyMedia &entry : reply->media()) media.append(entry.toPayload());
    if (text.isEmpty() && media.isEmpty()) co_return false;
    // One type covers the whole message: that of the first media entry, "image" when that entry
    // names none, and "text" when there is no media.
    QString type = QStringLiteral("text");
    if (!reply->media().isEmpty()) {
        type = reply->media().first().effectiveType();
        if (type.isEmpty()) type = QStringLiteral("image");
    }
    const QString fingerprint = buildDraftFingerprint(media, text);
    // From here, each return with the composer still alive must release the lock with this same
    // fingerprint.
    if (!tryAcquireSendLock(fingerprint)) co_return false;

    // A copy held in this frame, since the host may replace its configuration during the wait.
    const ChatInputBarConfig::Send onSend = bar().onSend;
    bool accepted = false;
    bool failed = false;
    try {
        accepted = onSend ? co_await onSend(text, type, media) : false;
    } catch (...) {
        // Only recorded here; the notice and the release wait until the composer is known to be
        // alive.
        failed = true;
        debuglog::writeLine(QStringLiteral("[ChatInputBar] quick reply dispatch failed: ") +
                            SafeSupabaseFailure::from(std::current_exception()).shortText());
    }
    // The composer is gone, but the caller still learns whether the host accepted the message.
    if (!self) co_return accepted && !failed;
    if (failed) {
        _support.showNotice(QStringLiteral("Impossible d’envoyer la réponse rapide /") + normalized + QStringLiteral("."));
        releaseSendLock(fingerprint);
        co_return false;
    }
    if (!accepted) {
        releaseSendLock(fingerprint);
        co_return false;
    }
    // A draft typed during the send stays. The skip flag is raised only if the field is not
    // already empty with its caret at 0, as clear() might then raise no event to consume it.
    if (mounted() && quickReplyDraftUnchanged(draftBefore, draftNow(), isComposerIdleForQuickReplyDispatch())) {
        if (bar().controller && bar().controller->value() != ComposerTextValue::collapsed(QString(), 0)) {
            _state.skipNextTextChange = true;
            bar().controller->clear();
        }
        hideAllSuggestions();
        refresh();
    }
    markQuickReplyUsed(reply->id());
    releaseSendLock(fingerprint);
    co_return true;
}

// Puts the reply where its token stood and leaves the sending to the agent. The host's guard may
// refuse first; the field is read after that wait, so edits made meanwhile are respected.
Task<void> ComposerController::selectQuickReply(QuickReplySuggestion reply) {
    if (!_support.hasKavelinAccess()) co_return;
    QPointer<ComposerController> self = this;
    const ChatInputBarConfig::Guard guard = bar().beforeQuickReplyInsert;
    if (guard) {
        const bool allowed = co_await guard();
        if (!self || !allowed) co_return;
    }
    if (!mounted()) co_return;
    ComposerTextController *controller = bar().controller;
    if (!controller) co_return;
    const ComposerTextValue value = controller->value();
    const QString &text = value.text;
    const int caret = value.selectionBase;
    // Without a recorded token start, it steps back from the caret over the shortcut and its
    // slash. In "Bonjour /tar merci" with the caret at 12 and shortcut "tar", 12 - 3 - 1 gives 8.
    // Content "12 euros" then yields "Bonjour 12 euros merci", with the caret at 16.
    const int start = _state.slashStart.value_or(caret - int(reply.shortcut().size()) - 1);
    const QString before = text.left(qBound(0, start, int(text.size())));
    const QString after = (caret < 0 || caret > text.size()) ? QString() : text.mid(caret);
    const QString merged = before + reply.content() + after;
    controller->setValue(ComposerTextValue::collapsed(merged, int(before.size() + reply.content().size())));
    if (!self) co_return;
    markQuickReplyUsed(reply.id());
    // The new reply's media replace those waiting from an earlier choice; they are not added to
    // them.
    refresh([this, &reply]() {
        _state.pendingQuickReplyMedia.clear();
        for (const QuickReplyMedia &media : reply.media()) _state.pendingQuickReplyMedia.append(media.copy());
        _state.showQuickReplies = false;
        _state.quickReplyIndex = 0;
        _state.slashMode.reset();
    });
    refresh();
    _support.refocusInput();
}

// Reports one use to the backend, only if the host has enabled it and the id is not blank. A
// missing client is thrown inside the try, so it ends in the log like a failed call and never
// reaches the caller.
Task<void> ComposerController::markQuickReplyUsed(QString replyId) {
    if (replyId.trimmed().isEmpty() || !bar().markQuickReplyUsed) co_return;
    supabase::SupabaseClient *client = _support.backend();
    try {
        if (!client) throw ServerUnavailableError();
        supabase::RpcOptions options;
        options.timeoutMicros = backendTimeoutMicros;
        Json params = Json::object();
        params["p_quick_reply_id"] = replyId.toStdString();
        co_await client->rpcAnswer(QStringLiteral("quick_reply_used_v1"), params, options);
    } catch (...) {
        debuglog::writeLine(QStringLiteral("[ChatInputBar] quick_reply_used_v1 failed: ") +
                            SafeSupabaseFailure::from(std::current_exception()).shortText());
    }
}

} // namespace kavelin::message
