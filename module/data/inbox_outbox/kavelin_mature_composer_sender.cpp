/*
 * Sends one composer message and reports how it ended. Attachments are uploaded in parallel, or
 * the voice recording alone, then one request goes to the transport. If the backend wants the
 * conversation assigned first, the caller's take-over callback may run and the same request is
 * sent once more. A failure is reduced from its text to a code, and from the code to a result with
 * a user notice. Non-voice uploads made by this send are removed only when it is certain that
 * nothing was sent.
 */
#include "inbox_outbox/kavelin_mature_composer_sender.h"

#include "inbox_outbox/kavelin_mature_composer_transport.h"
#include "inbox_outbox/kavelin_mature_outbox_draft.h"
#include "outbox_worker/outbox_guard_handler.h"
#include "support_guard_rules/support_guard_formatter.h"
#include "runtime/async/shared_completion.h"
#include "runtime/async/timeout.h"
#include "runtime/json/json.h"
#include "supabase/errors.h"

#include <QStringList>
#include <memory>
#include <vector>

namespace kavelin::mature_workspace {

namespace {

using SendResult = KavelinMatureComposerSendResult;

// The type a media map stands for: its own "type", else the kind of its MIME type.
QString kmcsMediaType(const Json &map) {
    const QString type = json::string(json::member(map, "type")).trimmed().toLower();
    if (!type.isEmpty()) return type;
    return KavelinMatureOutboxDraft::mimeKind(json::string(json::member(map, "mime")));
}

// Works on its own copy, so the caller's map stays unmarked. A value that is no object is replaced
// by an empty one, because the two keys need an object to be set on.
Json kmcsVoiceMap(Json map) {
    if (!map.is_object()) map = Json::object();
    map["kind"] = "voice";
    map["voice_intent"] = true;
    return map;
}

// The error must not be null, since rethrowing a null pointer is undefined. A failed upload lands
// in the last branch, as the send request had not been made yet.
bool kmcsDefinitelyNotSent(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const KavelinWorkspaceSendException &send) {
        return send.definitelyNotSent();
    } catch (...) {
        return true; // not a send exception: the transport never reached a provider
    }
}

// Whether a send error is the network's own, through the send's wrapping: no answer, one cut
// short, or a time-out; never an answer refused for its size.
bool kmcsUnanswered(std::exception_ptr error) {
    // Each round peels one send exception off. A time-out wrapped once is unwrapped at depth 0 and
    // recognised at depth 1; a missing cause or a fourth wrapping ends the search with false.
    for (int depth = 0; error && depth < 4; ++depth) {
        try {
            std::rethrow_exception(error);
        } catch (const KavelinWorkspaceSendException &send) {
            error = send.cause();
        } catch (const supabase::TransportException &transport) {
            return transport.kind != supabase::TransportException::Kind::tooLarge;
        } catch (const TimeoutError &) {
            return true;
        } catch (...) {
            return false;
        }
    }
    return false;
}

// The HTTP status of the backend's answer behind a send error, through the send's wrapping.
std::optional<int> kmcsHttpStatus(std::exception_ptr error) {
    for (int depth = 0; error && depth < 4; ++depth) {
        try {
            std::rethrow_exception(error);
        } catch (const KavelinWorkspaceSendException &send) {
            error = send.cause();
            // Goes on to the wrapped cause; an error of an unlisted type drops out of its handler
            // to the break below instead.
            continue;
        } catch (const supabase::PostgrestException &rest) {
            // A status of zero or less is not an HTTP answer and is reported as none.
            return rest.status > 0 ? std::optional<int>(rest.status) : std::nullopt;
        } catch (const supabase::FunctionException &function) {
            return function.status > 0 ? std::optional<int>(function.status) : std::nullopt;
        } catch (const supabase::StorageException &storage) {
            return storage.status > 0 ? std::optional<int>(storage.status) : std::nullopt;
        } catch (...) {
        }
        break;
    }
    return std::nullopt;
}

// What the upload workers share.
struct KmcsUploadRun {
    QList<PendingAttachment> attachments;
    // One slot per attachment, at the same index, so the media keep the message's order whichever
    // upload finishes first. A slot left empty marks an upload that failed or did not start.
    std::vector<std::optional<Json>> maps;
    // Shared by the workers without a lock, which holds only while they all resume on one thread.
    int next = 0;
    int running = 0;
    std::exception_ptr error;
    SharedCompletion<void> done;
};

// Takes attachments from the shared run until none is left or an upload has failed. Pointers and
// strings come by value because the coroutine uses them after it has been suspended.
Task<void> kmcsUploadWorker(std::shared_ptr<const KavelinWorkspaceComposerTransport> transport,
                            std::shared_ptr<KmcsUploadRun> run, QString conversationId, std::optional<QString> guardCode,
                            QString workspaceId, bool whatsapp) {
    // After the first error no new upload starts, but those already under way finish and still
    // store their maps, so the sender can remove them.
    while (!run->error && run->next < run->attachments.size()) {
        // The index is claimed before the await; otherwise another worker could take the same
        // attachment during the upload.
        const int index = run->next++;
        const PendingAttachment attachment = run->attachments.at(index);
        try {
            // Under its own name: a message taken up from the store uploads the store's copy.
            Json map = co_await transport->uploadMedia(conversationId, attachment.file().path, guardCode,
                                                       attachment.mimeType(), workspaceId, std::nullopt, attachment.name());
            // Three conditions must hold: the WhatsApp channel, an attachment flagged as voice and
            // an audio MIME type. An ordinary audio file keeps its map unchanged.
            if (whatsapp && attachment.isVoice() && attachment.mimeType().trimmed().toLower().startsWith(QLatin1String("audio/")))
                map = kmcsVoiceMap(std::move(map));
            run->maps[size_t(index)] = std::move(map);
        } catch (...) {
            // The first error is kept and later ones are dropped, so the report names the failure
            // that stopped the run.
            if (!run->error) run->error = std::current_exception();
        }
    }
    // Reached after failures too, as the handler above swallows them. If a worker skipped this
    // count, the sender would wait on the completion forever.
    if (--run->running == 0) run->done.complete();
}

} // namespace

std::optional<QString> kavelinMatureComposerFailureCode(const QString &errorText) {
    const QString upper = errorText.toUpper();
    // Guard codes win over the list below. In the list the first code contained anywhere in the
    // text is taken, and its entries must be upper case because the text has been raised.
    if (const auto guard = SupportGuardFormatter::parseGuardCode(upper)) return guard;
    for (const char *code : {"KAVELIN_REPLY_SOURCE_INVALID", "KAVELIN_PROVIDER_ACCEPTED_PENDING",
                             "KAVELIN_PROVIDER_PARTIALLY_ACCEPTED", "KAVELIN_PROVIDER_RECONCILIATION_REQUIRED",
                             "OUTBOUND_SUPPRESSED_SOFT_STOP", "WHATSAPP_MEDIA_REJECTED",
                             "WA_SEND_PREVIOUS_PROVIDER_FAILURE", "CONFIDENTIAL_CLIENT_OWNER_ONLY"}) {
        if (upper.contains(QLatin1String(code))) return QString::fromLatin1(code);
    }
    return std::nullopt;
}

std::optional<SupportGuardInfo> kavelinMatureComposerGuard(std::exception_ptr error) {
    if (!error) return std::nullopt;
    std::exception_ptr cause = error;
    try {
        std::rethrow_exception(error);
    } catch (const KavelinWorkspaceSendException &send) {
        // Looks one level inside a send exception for a typed guard error, which can carry the
        // blocking conversation's id. Any other exception is examined as it is.
        if (send.cause()) cause = send.cause();
    } catch (...) {
    }
    if (const std::optional<SupportGuardException> guard = OutboxGuardHandler::guardFromError(cause))
        return SupportGuardInfo{guard->code(), guard->blockerConversationId()};
    return SupportGuardFormatter::parseGuardInfo(KavelinWorkspaceSendException::textOf(error));
}

// Compares exact upper-case codes, as the code search returns them. A code without a branch here,
// such as REPLY_REQUIRES_ASSIGNMENT, ends as a plain failure.
KavelinMatureComposerSendResult kavelinMatureComposerFailureResultForCode(const std::optional<QString> &code) {
    if (!code) return SendResult::failed;
    const QString &c = *code;
    if (c == QLatin1String("KAVELIN_REPLY_SOURCE_INVALID")) return SendResult::replySourceInvalid;
    if (c == QLatin1String("KAVELIN_PROVIDER_ACCEPTED_PENDING")) return SendResult::providerAcceptedPending;
    if (c == QLatin1String("KAVELIN_PROVIDER_PARTIALLY_ACCEPTED")) return SendResult::providerPartiallyAccepted;
    if (c == QLatin1String("KAVELIN_PROVIDER_RECONCILIATION_REQUIRED")) return SendResult::providerUncertain;
    if (c == QLatin1String("WHATSAPP_WINDOW_EXPIRED")) return SendResult::whatsappWindowExpired;
    if (c == QLatin1String("MESSENGER_WINDOW_EXPIRED")) return SendResult::messengerWindowExpired;
    if (QStringList{QStringLiteral("WORKSPACE_REPLY_DENIED"), QStringLiteral("WORKSPACE_CONVERSATION_REPLY_DENIED"),
                    QStringLiteral("WORKSPACE_REPLY_AGENT_NOT_FOUND"), QStringLiteral("WORKSPACE_REPLY_AUTO_ASSIGN_FAILED"),
                    QStringLiteral("CONFIDENTIAL_CLIENT_OWNER_ONLY")}
            .contains(c))
        return SendResult::workspaceDenied;
    if (c == QLatin1String("OUTBOUND_SUPPRESSED_SOFT_STOP") || c == QLatin1String("RECIPIENT_BLOCKED"))
        return SendResult::recipientProtected;
    if (c == QLatin1String("WHATSAPP_MEDIA_REJECTED") || c == QLatin1String("WA_SEND_PREVIOUS_PROVIDER_FAILURE"))
        return SendResult::whatsappMediaRejected;
    return SendResult::failed;
}

KavelinMatureComposerSendResult kavelinMatureComposerFailureResult(std::exception_ptr error) {
    if (!error) return SendResult::failed;
    return kavelinMatureComposerFailureResultForCode(
        kavelinMatureComposerFailureCode(KavelinWorkspaceSendException::textOf(error)));
}

std::optional<QString> kavelinMatureComposerResultNotice(KavelinMatureComposerSendResult result) {
    // There is no default label, so a compiler that warns about unhandled enumerators points here
    // when a result is added. Accepted and withdrawn sends give no notice; a plain failure takes
    // the general sentence after the switch.
    switch (result) {
    case SendResult::accepted: return std::nullopt;
    case SendResult::providerAcceptedPending: return QStringLiteral("Message envoyé. La synchronisation est en cours.");
    case SendResult::providerPartiallyAccepted:
        return QStringLiteral("Envoi partiel. Certaines pièces jointes sont confirmées. Ne renvoyez pas ce lot.");
    case SendResult::providerUncertain:
        return QStringLiteral("Confirmation de l’envoi en attente. Ne renvoyez pas ce message.");
    case SendResult::rejected: return QStringLiteral("Le message n’a pas pu être envoyé.");
    case SendResult::whatsappWindowExpired:
        return SupportGuardFormatter::guardUserMessage(QStringLiteral("WHATSAPP_WINDOW_EXPIRED"));
    case SendResult::messengerWindowExpired:
        return SupportGuardFormatter::guardUserMessage(QStringLiteral("MESSENGER_WINDOW_EXPIRED"));
    case SendResult::workspaceDenied:
        return SupportGuardFormatter::guardUserMessage(QStringLiteral("WORKSPACE_REPLY_DENIED"));
    case SendResult::recipientProtected:
        return QStringLiteral("Envoi bloqué : ce contact a demandé STOP ou est protégé. Aucun message WhatsApp n’a été transmis.");
    case SendResult::whatsappMediaRejected:
        return QStringLiteral("WhatsApp a refusé ce média. Ajoutez ou enregistrez un nouveau média, puis envoyez-le ; "
                              "l’ancien ne sera pas renvoyé automatiquement.");
    case SendResult::replySourceInvalid: return QStringLiteral("Le message cité n’est plus disponible. Choisissez un autre message.");
    case SendResult::withdrawn: return std::nullopt;
    case SendResult::failed: break;
    }
    return QStringLiteral("Échec de l’envoi Kavelin. Réessayez sans changer de workspace.");
}

QString kavelinMatureComposerSendResultName(KavelinMatureComposerSendResult result) {
    // Indexed by the enum's numeric value, so the names must stay in the enum's order: value 3
    // gives "providerUncertain". A value outside the table reads as "failed".
    static const char *const names[] = {"accepted", "providerAcceptedPending", "providerPartiallyAccepted",
                                        "providerUncertain", "rejected", "whatsappWindowExpired",
                                        "messengerWindowExpired", "workspaceDenied", "recipientProtected",
                                        "whatsappMediaRejected", "replySourceInvalid", "failed", "withdrawn"};
    const int index = int(result);
    return index >= 0 && index < int(std::size(names)) ? QString::fromLatin1(names[index]) : QStringLiteral("failed");
}

KavelinMatureComposerSender::KavelinMatureComposerSender(std::shared_ptr<const KavelinWorkspaceComposerTransport> transport,
                                                         QString workspaceId, QString conversationId, QString channel,
                                                         std::optional<QString> guardCode)
    : _transport(transport ? std::move(transport) : std::make_shared<const KavelinWorkspaceComposerTransport>()),
      _workspaceId(std::move(workspaceId)), _conversationId(std::move(conversationId)), _channel(std::move(channel)),
      _guardCode(std::move(guardCode)) {}

Task<KavelinMatureComposerSendResult> KavelinMatureComposerSender::send(Message message) const {
    const KavelinMatureComposerSendReport report = co_await sendReporting(std::move(message));
    co_return report.result;
}

Task<KavelinMatureComposerSendReport> KavelinMatureComposerSender::sendReporting(Message message) const {
    // Copied before the first await, so the rest of the coroutine does not depend on the sender
    // object still being alive.
    const auto transport = _transport;
    const QString workspaceId = _workspaceId;
    const QString conversationId = _conversationId;
    const QString channel = _channel;
    const std::optional<QString> guardCode = _guardCode;
    const bool whatsapp = channel.trimmed().toLower() == QLatin1String("whatsapp");
    const bool voice = message.voiceFile.has_value();

    // Media the message already carries come first and fresh uploads follow, which matters because
    // the first entry decides the type sent.
    QList<Json> media = message.media;
    // Holds just what this send uploaded, apart from the message's earlier media, so that a
    // cleanup cannot remove those. It lives outside the try block for the failure path below.
    QList<Json> uploaded;
    std::exception_ptr error;
    try {
        if (!voice && !message.attachments.isEmpty()) {
            auto run = std::make_shared<KmcsUploadRun>();
            run->attachments = message.attachments;
            run->maps.resize(size_t(message.attachments.size()));
            const int workers = std::min(int(message.attachments.size()), kMaxParallelUploads);
            // The full count is set before the first worker starts. Counting up in the loop could
            // reach zero early if a worker finished at once, and would complete the run too soon.
            run->running = workers;
            for (int i = 0; i < workers; ++i)
                kmcsUploadWorker(transport, run, conversationId, guardCode, workspaceId, whatsapp);
            // The worker tasks are not awaited one by one; this completion, signalled by the last
            // of them, joins them all.
            co_await run->done;
            // Collected before the error is rethrown: if the second of three uploads fails, the
            // maps of those that succeeded are still known to the cleanup.
            for (const auto &map : run->maps)
                if (map) uploaded.append(*map);
            if (run->error) std::rethrow_exception(run->error);
            media.append(uploaded);
        } else if (voice) {
            // A missing or blank MIME type falls back to WebM audio.
            const QString mime = message.voiceMimeType && !message.voiceMimeType->trimmed().isEmpty()
                                     ? *message.voiceMimeType
                                     : QStringLiteral("audio/webm");
            Json map = co_await transport->uploadMedia(conversationId, message.voiceFile->path, guardCode, mime, workspaceId,
                                                       message.voiceDurationMs);
            uploaded.append(map);
            media.append(whatsapp ? kmcsVoiceMap(map) : map);
        }

        QString type = message.type;
        // A WhatsApp recording is always "voice". Otherwise the first media entry decides, so a
        // first map of type "Image" sends "image", and a message without media keeps its own type.
        if (voice && whatsapp) type = QStringLiteral("voice");
        else if (!media.isEmpty()) type = kmcsMediaType(media.first());

        KavelinWorkspaceSendRequest request;
        request.channel = channel;
        request.clientMessageId = message.clientMessageId;
        request.conversationId = conversationId;
        request.media = media;
        request.text = message.text;
        request.type = type;
        request.workspaceId = workspaceId;
        request.guardCode = guardCode;
        request.quotedMessageId = message.quotedMessageId;
        KavelinWorkspaceSendOutcome outcome;
        // Kept in a variable because co_await is not allowed inside a catch handler, and the
        // take-over below has to be awaited.
        std::exception_ptr refusal;
        try {
            outcome = co_await transport->sendWithOutcome(request);
        } catch (...) {
            refusal = std::current_exception();
        }
        if (refusal) {
            // The backend refused the reply until the conversation is the agent's: its guard
            // ran before anything left, so once taken the same message goes again, once.
            const auto take = message.takeConversation;
            // Without a callback, or for any other code, the refusal goes to the outer handler and
            // is reported like other failures.
            if (!take || kavelinMatureComposerFailureCode(KavelinWorkspaceSendException::textOf(refusal)) !=
                             QStringLiteral("REPLY_REQUIRES_ASSIGNMENT"))
                std::rethrow_exception(refusal);
            KavelinMatureTakeOver answer = KavelinMatureTakeOver::failed;
            try {
                answer = co_await take();
            } catch (...) {
                // A take-over that throws counts as failed, so the report shows the backend's
                // refusal and not the callback's own error.
                answer = KavelinMatureTakeOver::failed;
            }
            if (answer == KavelinMatureTakeOver::declined) {
                // Nothing left: what this send uploaded goes again with the message, if ever.
                if (!voice && !uploaded.isEmpty()) co_await transport->cleanupMedia(uploaded);
                co_return KavelinMatureComposerSendReport{SendResult::withdrawn, true};
            }
            if (answer != KavelinMatureTakeOver::taken) std::rethrow_exception(refusal);
            // The request is unchanged, including its client message id. A second refusal goes
            // straight to the outer handler, so the user is not asked again.
            outcome = co_await transport->sendWithOutcome(request);
        }
        if (outcome.accepted) co_return KavelinMatureComposerSendReport{SendResult::accepted, false};
        // When the outcome leaves doubt, the uploads stay, since a message that did get through
        // may still refer to them. Voice uploads are left alone in either case.
        if (!voice && outcome.definitelyNotSent && !uploaded.isEmpty()) co_await transport->cleanupMedia(uploaded);
        co_return KavelinMatureComposerSendReport{SendResult::rejected, outcome.definitelyNotSent};
    } catch (...) {
        error = std::current_exception();
    }
    // The cleanup runs after the handler because it has to be awaited. A failed upload also counts
    // as nothing sent, so the attachments that did upload are removed.
    const bool nothingLeft = kmcsDefinitelyNotSent(error);
    if (!voice && !uploaded.isEmpty() && nothingLeft) co_await transport->cleanupMedia(uploaded);
    co_return KavelinMatureComposerSendReport{kavelinMatureComposerFailureResult(error), nothingLeft,
                                              KavelinWorkspaceSendException::textOf(error), kmcsHttpStatus(error),
                                              kavelinMatureComposerGuard(error), kmcsUnanswered(error)};
}

} // namespace kavelin::mature_workspace
