#pragma once

#include "outbox_worker/outbox_guard_handler.h"
#include "outbox_worker/outbox_worker_send_pipeline.h"
#include "voice_playback/whatsapp_voice_transcoder.h"

#include <functional>
#include <memory>

namespace kavelin::message {

class ChatOutboxService;
class OutboxVoicePrep;

// The send attempts of a chat outbox: its worker with the guard handler, the notices and the
// voice preparation, over the service's own parts. Installs itself as the service's attempt.
class ChatOutboxSendAttempts final {
public:
    struct Dependencies {
        Clock *clock = nullptr;
        supabase::SupabaseClient *client = nullptr;          // nothing: the composition root's
        KavelinChatRuntimeSettingsStore *settings = nullptr; // nothing: the defaults
        std::function<std::optional<QString>()> chatRole;
        std::function<std::shared_ptr<KavelinPrincipalOwnerAccess>()> ownerAccess;
        OutboxWorkerContext::SendRemote sendRemote;
        // The oldest-pending dialog and the notices; nothing: none shown.
        std::function<Task<void>(std::optional<QString>, std::optional<QString>, QString)> showOlderPendingDialog;
        std::function<void(const QString &)> showNotice;
        // The blocking conversation's label; nothing: read from the support inbox view.
        std::function<Task<std::optional<QString>>(std::optional<QString>)> resolveBlockerLabel;
        // The voice converter; nothing: FFmpeg's libraries in process.
        WAVoiceTranscoder::RunnerFactory voiceRunner;
        QString voiceTempFolder;
        std::function<void(const OutboxMessage &, const QList<OutboxAttachment> &)> markVoiceSourcesSent;
    };

    ChatOutboxSendAttempts(ChatOutboxService &service, Dependencies dependencies);
    ~ChatOutboxSendAttempts();
    ChatOutboxSendAttempts(const ChatOutboxSendAttempts &) = delete;
    ChatOutboxSendAttempts &operator=(const ChatOutboxSendAttempts &) = delete;

    Task<void> sendEntry(OutboxEntry entry);
    OutboxGuardHandler &guards() { return *_guards; }
    OutboxNotifications &notifications() { return *_notifications; }
    WAVoiceTranscoder &transcoder() { return *_transcoder; }
    OutboxQueueWorker &worker() { return *_worker; }

private:
    std::unique_ptr<OutboxNotifications> _notifications;
    std::unique_ptr<OutboxGuardHandler> _guards;
    std::unique_ptr<WAVoiceTranscoder> _transcoder;
    std::unique_ptr<OutboxVoicePrep> _voicePrep;
    std::unique_ptr<OutboxQueueWorker> _worker;
    std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};

} // namespace kavelin::message
