/*
 * Builds the parts that carry out a chat outbox's sends and wires them to the service's own
 * repository, queue, uploader and holds. The constructor creates the notices, guard handler,
 * transcoder and voice preparation first, because the worker's context takes raw pointers to them.
 * It ends by registering sendEntry with the service, so an entry travels from the service through
 * this object to the queue worker. The service's parts are used by address and have to outlive
 * this object.
 */
#include "outbox_worker/chat_outbox_send_attempts.h"

#include "chat_services/support_blocker_lookup.h"
#include "outbox/chat_outbox_service.h"
#include "outbox/outbox_voice_prep.h"
#include "outbox_worker/outbox_send_failure_texts.h"

namespace kavelin::message {

ChatOutboxSendAttempts::ChatOutboxSendAttempts(ChatOutboxService &service, Dependencies d) {
    // One clock is picked here and handed to all the parts, so the times they record can be
    // compared.
    Clock &clock = d.clock ? *d.clock : Clock::shared();
    _notifications = std::make_unique<OutboxNotifications>(clock, d.showNotice);
    OutboxGuardHandler::Dependencies guards;
    guards.repository = &service.repository();
    guards.reconcile = &service.reconcile();
    guards.holds = service.holds();
    guards.clock = &clock;
    supabase::SupabaseClient *client = d.client;
    guards.resolveBlockerLabel = d.resolveBlockerLabel
                                     ? d.resolveBlockerLabel
                                     : [client, &clock](std::optional<QString> id) {
                                           return SupportBlockerLookup(client, clock).resolveBlockerLabel(std::move(id));
                                       };
    guards.showOlderPendingDialog = d.showOlderPendingDialog;
    _guards = std::make_unique<OutboxGuardHandler>(std::move(guards));
    WAVoiceTranscoder::RunnerFactory runner =
        d.voiceRunner ? d.voiceRunner : WAVoiceTranscoder::RunnerFactory([] { return makeLibavVoiceConverterRunner(); });
    _transcoder = std::make_unique<WAVoiceTranscoder>(std::move(runner), d.voiceTempFolder, clock);
    // The lambda below keeps this raw pointer. The members are declared in an order that destroys
    // the worker and the voice preparation before the transcoder.
    WAVoiceTranscoder *transcoder = _transcoder.get();
    _voicePrep = std::make_unique<OutboxVoicePrep>(
        service.repository(), service.attachmentReader(), clock,
        [transcoder](VoiceTranscodeRequest request) { return transcoder->toWhatsAppVoice(std::move(request)); });

    OutboxWorkerContext context;
    context.repository = &service.repository();
    context.reconcile = &service.reconcile();
    context.queue = &service.queue();
    context.uploader = &service.uploader();
    context.holds = service.holds();
    context.guards = _guards.get();
    context.notifications = _notifications.get();
    context.voicePrep = _voicePrep.get();
    context.clock = &clock;
    context.failureTexts = &ChatBackendSendFailureTexts::instance();
    context.client = d.client;
    context.settings = d.settings;
    context.sendRemote = d.sendRemote;
    context.chatRole = d.chatRole;
    context.ownerAccess = d.ownerAccess;
    context.markVoiceSourcesSent = d.markVoiceSourcesSent;
    _worker = std::make_unique<OutboxQueueWorker>(std::move(context));

    // The service may keep the callback longer than this object lives. The weak pointer expires
    // with _alive, and a later call then returns before it touches this.
    std::weak_ptr<bool> alive = _alive;
    service.setSendEntry([this, alive](OutboxEntry entry) -> Task<void> {
        if (!alive.lock()) co_return;
        co_await sendEntry(std::move(entry));
    });
}

ChatOutboxSendAttempts::~ChatOutboxSendAttempts() { *_alive = false; }

Task<void> ChatOutboxSendAttempts::sendEntry(OutboxEntry entry) { return _worker->sendEntry(std::move(entry)); }

} // namespace kavelin::message
