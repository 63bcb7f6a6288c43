// The country sequence of the chat view model: preflight, plan, registration, the items queued in
// order as assets already in storage, the wait for an early failure and the failure texts.
#include "chat_view_model/chat_view_model.h"

#include "country_sequence/country_automation_failure_mapping.h"
#include "outbox/chat_outbox_service.h"
#include "runtime/diagnostics/debug_log.h"
#include "supabase/supabase_client.h"

#include <QMimeDatabase>
#include <QPointer>
#include <QUrl>

namespace kavelin::message {

namespace vm_country_detail {

// Used by the preflight when guardWhatsappWindow() refuses the sequence; it becomes the user
// message of that failure.
const QString kWindowExpired = QStringLiteral("Fenêtre WhatsApp 24 h expirée : le client n'a pas écrit depuis plus de 24 h.");
// Both limits are in microseconds: 15'000'000 is 15 seconds for registering the sequence text, and
// 10'000'000 is 10 seconds for reading the robot's status.
constexpr qint64 kRegisterTimeoutMicros = 15'000'000;
constexpr qint64 kStatusTimeoutMicros = 10'000'000;

// Builds a refusal decided before anything was queued. The stage is fixed to "preflight", the code
// is the stable key, the message is shown in French, and the cause carries diagnostic detail only
// when the caller has some.
CountryAutomationOutcome preflightFailure(const QString &code, const QString &message,
                                          std::optional<QString> cause = std::nullopt) {
    CountryAutomationFailure failure;
    failure.stage = QStringLiteral("preflight");
    failure.code = code;
    failure.userMessage = message;
    failure.cause = std::move(cause);
    return CountryAutomationOutcome::failed(std::move(failure));
}

// The MIME type of a file name or address by its extension; empty when unknown.
QString mimeByExtension(const QString &nameOrUrl) {
    QString path = nameOrUrl;
    const QUrl url(nameOrUrl);
    // Only an input with a scheme is reduced to its URL path, which drops the query: an address
    // ending in /a/clip.mp4?t=1 gives /a/clip.mp4, then clip.mp4, then video/mp4. A storage path
    // such as a/b.png has no scheme and is used as it stands.
    if (url.isValid() && !url.scheme().isEmpty()) path = url.path();
    const QString name = path.section(QLatin1Char('/'), -1);
    if (!name.contains(QLatin1Char('.'))) return {};
    // MatchExtension decides by the name alone, so the file does not have to exist on this
    // machine. Qt answers an unknown extension with its default type, which the next check turns
    // into an empty result so that the caller can try another source.
    const QMimeType type = QMimeDatabase().mimeTypeForFile(name, QMimeDatabase::MatchExtension);
    if (!type.isValid() || type.isDefault()) return {};
    return type.name();
}

// Picks the MIME type from the most to the least specific source: the asset's own value, the
// extension of its URL or storage path, the extension of its name, then a default for the kind.
// With a URL that has no extension and the name intro.mp4, the result is video/mp4.
QString draftMime(const AutomationAsset &asset, const QString &kind) {
    if (asset.mime && !asset.mime->isEmpty()) return *asset.mime;
    // The storage path is consulted only when the asset has no URL at all; a URL without a usable
    // extension leads on to the name, not back to the path.
    QString found = mimeByExtension(asset.url.value_or(asset.storagePath));
    if (found.isEmpty()) found = mimeByExtension(asset.name);
    if (!found.isEmpty()) return found;
    if (kind == QLatin1String("voice")) return QStringLiteral("audio/ogg");
    if (kind == QLatin1String("video")) return QStringLiteral("video/mp4");
    // Every kind other than voice and video ends here, including the "image" used for proofs.
    return QStringLiteral("image/jpeg");
}

} // namespace vm_country_detail

// Returns the refusal, or nullopt when the sequence may start. It is a plain function without
// suspension, so its answer holds until the caller's next co_await. The first matching reason
// wins: an expired window is reported even if the contact is also blocked.
std::optional<CountryAutomationOutcome> ChatViewModel::preflightCountryAutomationSequence() {
    namespace d = vm_country_detail;
    if (guardWhatsappWindow()) return d::preflightFailure(QStringLiteral("WHATSAPP_WINDOW_EXPIRED"), d::kWindowExpired);
    if (blocked)
        return d::preflightFailure(QStringLiteral("RECIPIENT_BLOCKED"), QStringLiteral("Conversation bloquée. Envoi impossible."));
    if (conversationId.isEmpty())
        return d::preflightFailure(QStringLiteral("CONVERSATION_NOT_FOUND"), QStringLiteral("Conversation introuvable."));
    if (countryAutomationRunning)
        return d::preflightFailure(QStringLiteral("SEQUENCE_ALREADY_RUNNING"), QStringLiteral("Séquence déjà en cours."));
    return std::nullopt;
}

// Reads what the country robot did for this conversation. A missing client and a failed read both
// give nullopt, which the caller treats as "nothing known" and does not refuse on. The id is taken
// by value so that the coroutine frame owns it across the wait.
Task<std::optional<CountryYesConversationStatus>> ChatViewModel::loadCountryYesConversationStatus(QString id) {
    supabase::SupabaseClient *backend = client();
    if (!backend) co_return std::nullopt;
    try {
        Task<std::optional<CountryYesConversationStatus>> reading =
            CountryAutomationService::readConversationStatus(backend, id, vm_country_detail::kStatusTimeoutMicros);
        co_return co_await std::move(reading);
    } catch (...) {
        co_return std::nullopt;
    }
}

Task<std::shared_ptr<CountryAutomationService>> ChatViewModel::ensureCountryAutomationService() {
    // The cached service is bound to one conversation and one actor. If either has changed, a new
    // one is created instead of reusing it.
    if (countryAutomationService && countryAutomationService->conversationId() == conversationId &&
        countryAutomationService->actorIsCurrent()) {
        // The local shared_ptr keeps this service alive for the caller even if a later call
        // replaces the field.
        std::shared_ptr<CountryAutomationService> kept = countryAutomationService;
        co_return kept;
    }
    QPointer self(this);
    std::shared_ptr<CountryAutomationService> made = co_await CountryAutomationService::create(conversationId, client());
    // The view model may be destroyed while the service is being created. The field is then left
    // alone, but the caller still receives the service.
    if (self) countryAutomationService = made;
    co_return made;
}

Task<CountryAutomationSuggestions> ChatViewModel::loadCountryAutomationSuggestions() {
    const std::shared_ptr<CountryAutomationService> service = co_await ensureCountryAutomationService();
    // The service is held by a local for the whole wait, so replacing the cached one meanwhile
    // does not end its life.
    co_return co_await service->loadCountries();
}

// Runs the whole sequence and reports the result as an outcome. Refusals come first, then the plan
// is built and handed to sendCountryAutomationPlan; exceptions from those two steps are mapped to
// failures instead of leaving the coroutine.
Task<CountryAutomationOutcome> ChatViewModel::enqueueCountryAutomationSequence(galbern::GalbernCountry country) {
    namespace d = vm_country_detail;
    QPointer self(this);
    // The cleaned code and name serve the failure reports, while buildPlan receives the country
    // unchanged. A code " ma " with a blank name gives "MA" for both.
    const QString iso = country.iso2.trimmed().toUpper();
    const QString name = country.name.trimmed().isEmpty() ? iso : country.name.trimmed();
    if (std::optional<CountryAutomationOutcome> refused = preflightCountryAutomationSequence()) co_return std::move(*refused);
    // The robot's status is asked for on the WhatsApp channel only; other channels go straight
    // from the preflight to the start.
    if (channel.toLower() == QLatin1String("whatsapp")) {
        const std::optional<CountryYesConversationStatus> status = co_await loadCountryYesConversationStatus(conversationId);
        if (!self) co_return d::preflightFailure(QStringLiteral("CONVERSATION_NOT_FOUND"), QStringLiteral("Conversation introuvable."));
        // The robot's status is read while nothing guards the view model: a second start meanwhile
        // is the running one's.
        if (countryAutomationRunning)
            co_return d::preflightFailure(QStringLiteral("SEQUENCE_ALREADY_RUNNING"), QStringLiteral("Séquence déjà en cours."));
        if (status && status->manualSendBlocked) {
            const QString raw = status->manualBlockReason.value_or(QString());
            // The reason is compared trimmed and in upper case, so " pending " matches PENDING,
            // while the cause keeps the raw text for diagnosis.
            const QString reason = raw.trimmed().toUpper();
            const QString cause = QStringLiteral("robot_state=%1 block_reason=%2").arg(status->robotState, raw);
            if (reason == QLatin1String("PENDING"))
                co_return d::preflightFailure(
                    QStringLiteral("COUNTRY_YES_ROBOT_PENDING"),
                    QStringLiteral("Robot pays déjà en attente pour cette conversation. Attendez avant de lancer un envoi manuel."), cause);
            if (reason == QLatin1String("PROCESSING"))
                co_return d::preflightFailure(
                    QStringLiteral("COUNTRY_YES_ROBOT_PROCESSING"),
                    QStringLiteral("Robot pays déjà en cours d'envoi pour cette conversation. Évitez un doublon manuel."), cause);
            // Every other reason ends here, including an absent one: a blocked manual send is
            // refused even when the status does not say why.
            co_return d::preflightFailure(QStringLiteral("COUNTRY_YES_ALREADY_SENT"),
                                          QStringLiteral("Robot pays déjà envoyé ou déjà démarré pour le dernier bouton OUI. "
                                                         "Envoi manuel bloqué pour éviter un doublon."),
                                          cause);
        }
    }
    // Set with no suspension since the last check of the flag, so two starts cannot both get past
    // it. From here on the preflight refuses further starts until the flag is cleared below.
    countryAutomationRunning = true;
    const QString transport = countryAutomationTransport(channel, senderContext());
    std::optional<CountryAutomationOutcome> outcome;
    std::exception_ptr unexpected;
    try {
        const std::shared_ptr<CountryAutomationService> service = co_await ensureCountryAutomationService();
        std::optional<CountryAutomationPlan> plan;
        std::exception_ptr planError;
        // Plan errors are caught apart from the rest so that the failure can name the "plan_build"
        // stage and the RPC behind it. What reaches the outer catch is reported with the stage
        // "unknown".
        try {
            plan = co_await service->buildPlan(country);
        } catch (...) {
            planError = std::current_exception();
        }
        if (planError) {
            outcome = CountryAutomationOutcome::failed(mapCountryAutomationException(
                iso, name, planError, QStringLiteral("plan_build"), transport, std::nullopt,
                QStringLiteral("chat_automation.build_country_sequence_plan_v1")));
        } else if (self) {
            outcome = co_await sendCountryAutomationPlan(iso, name, *plan, transport);
        }
    } catch (...) {
        unexpected = std::current_exception();
    }
    if (unexpected)
        outcome = CountryAutomationOutcome::failed(
            mapCountryAutomationException(iso, name, unexpected, QStringLiteral("unknown"), transport));
    // Placed after the catch blocks so that success and failure both release the flag; otherwise
    // one failed run would refuse each later start of this view model.
    if (self) countryAutomationRunning = false;
    if (!outcome)
        outcome = d::preflightFailure(QStringLiteral("CONVERSATION_NOT_FOUND"), QStringLiteral("Conversation introuvable."));
    co_return std::move(*outcome);
}

// Queues the plan's items, then waits for an early failure among them before reporting success.
// Enqueue errors come back as a failed outcome with the stage "enqueue".
Task<CountryAutomationOutcome> ChatViewModel::sendCountryAutomationPlan(QString iso, QString name, CountryAutomationPlan plan,
                                                                        QString transport) {
    QPointer self(this);
    QSet<QString> ids;
    // Sender context, identity and last inbound time are read once before the first suspension, so
    // all items of the sequence carry the same values even if the view model changes while they
    // are queued.
    const QString context = senderContext();
    const std::optional<qint64> lastInbound = lastCustomerAtMs();
    const std::optional<InboxSenderIdentity> identity = resolveOutboxSenderIdentity(conversationId, context);
    const QString conversation = conversationId;
    std::exception_ptr enqueueError;
    try {
        co_await enqueueCountryAutomationPlanEntries(plan, context, identity, lastInbound, &ids);
    } catch (...) {
        enqueueError = std::current_exception();
    }
    if (enqueueError) {
        // Names the backend entry point in the failure only when the transport identifies it:
        // "wa-send" fills the edge function, "send_message_v1" fills the RPC, and another
        // transport leaves both empty.
        const std::optional<QString> edge =
            transport == QLatin1String("wa-send") ? std::optional<QString>(QStringLiteral("wa-send")) : std::nullopt;
        const std::optional<QString> rpc = transport == QLatin1String("send_message_v1")
                                               ? std::optional<QString>(QStringLiteral("chat.send_message_v1"))
                                               : std::nullopt;
        co_return CountryAutomationOutcome::failed(
            mapCountryAutomationException(iso, name, enqueueError, QStringLiteral("enqueue"), transport, edge, rpc));
    }
    ChatOutboxService *outbox = _sendOutbox;
    if (!self || !outbox) co_return CountryAutomationOutcome::failed(mapCountryAutomationException(
        iso, name, std::make_exception_ptr(std::runtime_error("Outbox unavailable")), QStringLiteral("enqueue"), transport));
    // Being queued is not yet being sent. Only the ids collected for this sequence are watched, so
    // another message of the same conversation does not decide the outcome; an empty result means
    // no failure was reported.
    const std::optional<OutboxEntry> failed = co_await outbox->waitForFirstFailure(conversation, ids);
    if (failed) co_return CountryAutomationOutcome::failed(mapCountryAutomationOutboxFailure(*failed, transport));
    CountryAutomationOutcome outcome;
    outcome.success = true;
    // The plan holds exactly one introduction video, one voice note and one text, so these counts
    // are fixed; only the proofs vary. A plan with four proofs reports 1, 1, 1 and 4.
    outcome.videos = 1;
    outcome.audios = 1;
    outcome.texts = 1;
    outcome.proofs = int(plan.proofs.size());
    // Plan warnings do not turn the outcome into a failure; they are joined one per line into the
    // notice.
    if (!plan.warnings.isEmpty()) outcome.notice = plan.warnings.join(QLatin1Char('\n'));
    co_return outcome;
}

// Queues video, voice note, text and proofs in that order, each awaited before the next is handed
// over. Ids are added as items are accepted, and an exception part-way leaves the earlier items in
// the outbox.
Task<void> ChatViewModel::enqueueCountryAutomationPlanEntries(CountryAutomationPlan plan, QString context,
                                                              std::optional<InboxSenderIdentity> identity,
                                                              std::optional<qint64> lastInbound, QSet<QString> *ids) {
    QPointer self(this);
    supabase::SupabaseClient *backend = client();
    if (!backend) throw std::runtime_error("backend client unavailable");
    Json params = Json::object();
    params["p_conversation_id"] = conversationId.toStdString();
    params["p_text"] = plan.text.toStdString();
    supabase::RpcOptions options;
    options.schema = QStringLiteral("chat");
    options.timeoutMicros = vm_country_detail::kRegisterTimeoutMicros;
    // The sequence text is registered before the first item is queued. If the call throws, the
    // sequence ends here with nothing in the outbox.
    co_await backend->rpcAnswer(QStringLiteral("kavelin_register_country_sequence_v1"), params, options);
    if (!self) throw std::runtime_error("Outbox unavailable (view closed)");
    const QString version = plan.manifestVersion;
    OutboxEntry entry = co_await enqueueAutomationAttachment(plan.introVideo, QStringLiteral("video"), version, context, identity,
                                                             QStringLiteral("video"), lastInbound);
    ids->insert(entry.message.localId);
    entry = co_await enqueueAutomationAttachment(plan.voiceNote, QStringLiteral("voice"), version, context, identity,
                                                 QStringLiteral("voice"), lastInbound);
    ids->insert(entry.message.localId);
    if (!self || !_sendOutbox) throw std::runtime_error("Outbox unavailable (view closed)");
    // The text goes through the outbox's text entry, not the attachment helper. Without an
    // identity, both the phone number and the profile code are passed as nullopt.
    Task<OutboxEntry> text = _sendOutbox->enqueueTextMessage(
        plan.text, channel, conversationId, context, identity ? identity->effectivePhoneNumberId() : std::nullopt,
        identity ? identity->effectiveProfileCode(QStringLiteral("whatsapp")) : std::nullopt, lastInbound);
    entry = co_await std::move(text);
    ids->insert(entry.message.localId);
    for (const AutomationAsset &proof : plan.proofs) {
        entry = co_await enqueueAutomationAttachment(proof, QStringLiteral("image"), version, context, identity,
                                                     QStringLiteral("image"), lastInbound);
        ids->insert(entry.message.localId);
    }
}

// Queues an asset that already lies in remote storage: the draft carries bucket and path, and no
// local file is read. The storage path is therefore required, and a blank one throws before the
// outbox is touched.
Task<OutboxEntry> ChatViewModel::enqueueAutomationAttachment(AutomationAsset asset, QString kind, QString manifestVersion,
                                                             QString context, std::optional<InboxSenderIdentity> identity,
                                                             QString messageType, std::optional<qint64> lastInbound) {
    const QString path = asset.storagePath.trimmed();
    if (path.isEmpty()) {
        debuglog::writeLine(QStringLiteral("[ChatVM] country asset remote_reuse_miss kind=") + kind);
        throw CountryAutomationException(QStringLiteral("Asset distant manquant pour %1. Lancer un refresh/repair du manifeste avant envoi manuel.")
                                             .arg(asset.name));
    }
    // A missing or empty bucket falls back to the service's default one.
    const QString bucket = asset.bucket && !asset.bucket->isEmpty() ? *asset.bucket : QString::fromLatin1(CountryAutomationService::kDefaultBucket);
    // The asset's own manifest version takes precedence; the plan's version fills in when the
    // asset has none.
    const QString version = asset.manifestVersion.value_or(manifestVersion);
    debuglog::writeLine(QStringLiteral("[ChatVM] country asset remote_reuse_hit kind=%1 bucket=%2 path=%3 manifest=%4 prepared=%5")
                            .arg(kind, bucket, path, version, asset.prepared ? QStringLiteral("true") : QStringLiteral("false")));
    OutboxAttachmentDraft draft;
    draft.mimeType = vm_country_detail::draftMime(asset, kind);
    // Without a name, the last segment of the storage path is used: a/b/photo.jpg gives photo.jpg.
    draft.fileName = asset.name.isEmpty() ? path.section(QLatin1Char('/'), -1) : asset.name;
    draft.kind = kind;
    draft.remoteBucket = bucket;
    draft.remotePath = path;
    draft.remoteUrl = asset.url;
    // Marks the draft as uploaded already, in line with the remote bucket and path set above.
    draft.uploadStatus = QStringLiteral("uploaded");
    draft.manifestVersion = version;
    draft.sendPath = QStringLiteral("manual");
    ChatOutboxEnqueueRequest request;
    request.conversationId = conversationId;
    request.chatContext = channel;
    request.senderContext = context;
    request.type = messageType;
    request.attachments = {draft};
    request.lastCustomerAtMs = lastInbound;
    if (identity) {
        request.senderPhoneNumberId = identity->effectivePhoneNumberId();
        request.senderProfileCode = identity->effectiveProfileCode(QStringLiteral("whatsapp"));
    }
    if (!_sendOutbox) throw std::runtime_error("Outbox unavailable (init failed)");
    Task<OutboxEntry> enqueue = _sendOutbox->enqueueMessage(std::move(request));
    co_return co_await std::move(enqueue);
}

} // namespace kavelin::message
