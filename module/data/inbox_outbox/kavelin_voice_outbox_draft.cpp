/*
 * Sends one outbox draft after asking its optional preflight for permission. The reporting
 * coroutine does the work, and the shorter one awaits it and keeps only the result. Draft and id
 * are taken by value, so they live in the coroutine frame across each suspension.
 */
#include "inbox_outbox/kavelin_voice_outbox_draft.h"

namespace kavelin::mature_workspace {

Task<KavelinMatureComposerSendResult> runKavelinVoiceOutboxDraft(KavelinMatureOutboxDraft draft, QString clientMessageId) {
    const KavelinMatureComposerSendReport report =
        co_await runKavelinVoiceOutboxDraftReporting(std::move(draft), std::move(clientMessageId));
    co_return report.result;
}

Task<KavelinMatureComposerSendReport> runKavelinVoiceOutboxDraftReporting(KavelinMatureOutboxDraft draft,
                                                                          QString clientMessageId) {
    bool allowed = false;
    try {
        // A draft without a preflight counts as allowed.
        allowed = draft.preflight ? co_await draft.preflight() : true;
    } catch (...) {
        // A preflight that throws is treated like a refusal, so nothing is sent.
        allowed = false;
    }
    // Returns before a sender exists, so the transport is not used.
    if (!allowed) co_return KavelinMatureComposerSendReport{KavelinMatureComposerSendResult::workspaceDenied, true};
    const KavelinMatureComposerSender sender(draft.transport, draft.workspaceId, draft.conversationId, draft.channel,
                                             draft.guardCode);
    KavelinMatureComposerSender::Message message;
    message.attachments = draft.attachments;
    message.clientMessageId = clientMessageId;
    message.media = draft.media;
    message.quotedMessageId = draft.quotedMessageId;
    message.text = draft.text;
    message.type = draft.type;
    message.voiceDurationMs = draft.voiceDurationMs;
    message.voiceFile = draft.voiceFile;
    message.voiceMimeType = draft.voiceMimeType;
    message.takeConversation = draft.takeConversation;
    // Awaited here so that the local sender outlives the send.
    const KavelinMatureComposerSendReport report = co_await sender.sendReporting(std::move(message));
    co_return report;
}

} // namespace kavelin::mature_workspace
