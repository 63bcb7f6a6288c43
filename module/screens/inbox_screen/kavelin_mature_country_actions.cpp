/*
 * Offers countries for an automated sequence and runs that sequence for one conversation. A run
 * claims a key in a set shared across the composition root, checks the workspace's permissions and
 * the composer's state, then on WhatsApp first asks the backend to take the job. When the backend
 * declines to handle it, or on another channel, the run builds a plan and passes its items one at
 * a time to the composer's send callback. Scope and draft are checked again after awaited steps,
 * because the agent may have moved on meanwhile. Counts of sent items follow the run, so a failure
 * can report what already went out.
 */
#include "inbox_screen/kavelin_mature_country_actions.h"
#include "composer/country_burst_overlay.h"

#include <QSet>

#include "inbox_screen/kavelin_workspace_quick_action_repository.h"
#include "runtime/composition/composition_scope.h"
#include "runtime/diagnostics/debug_log.h"
#include "runtime/json/json_lenient.h"
#include "supabase/supabase_client.h"
#include "workspace_actions/kavelin_workspace_action_transport.h"

namespace kavelin::mature_workspace {

using message::AutomationAsset;
using message::CountryAutomationException;
using message::CountryAutomationFailure;
using message::CountryAutomationPlan;
using message::CountryAutomationService;

namespace mature_country_detail {

// The scopes ("channel|conversation|workspace") with a sequence running, for every composer of
// the composition root.
struct RunningScopes {
    QSet<QString> scopes;
};

// Only the channel is normalised; the ids are used as given. " WhatsApp ", "c1", "w1" gives
// "whatsapp|c1|w1". Claiming, testing and releasing a scope must all use this form, or a running
// sequence would not be found.
QString scopeKey(const QString &channel, const QString &conversationId, const QString &workspaceId) {
    return channel.trimmed().toLower() + QLatin1Char('|') + conversationId + QLatin1Char('|') + workspaceId;
}

// Removes the scope however the run ends.
struct ScopeLease {
    QString key;
    ~ScopeLease() { compositionScoped<RunningScopes>().scopes.remove(key); }
};

const QString kChanged = QStringLiteral("La conversation ou le brouillon a changé.");

} // namespace mature_country_detail

// Fills in the two backend callers when the owner passed none, both built on the same backend
// pointer. Later methods use them without a null check, so this has to happen before any other
// call.
KavelinMatureCountryActions::KavelinMatureCountryActions(Dependencies dependencies) : _d(std::move(dependencies)) {
    if (!_d.schemaRpc) _d.schemaRpc = kavelinBoundedSchemaRpc(_d.backend);
    if (!_d.transport) _d.transport = std::make_shared<workspace_actions::KavelinWorkspaceActionTransport>(_d.backend);
}

bool KavelinMatureCountryActions::isRunning(const QString &channel, const QString &conversationId, const QString &workspaceId) {
    return compositionScoped<mature_country_detail::RunningScopes>().scopes.contains(
        mature_country_detail::scopeKey(channel, conversationId, workspaceId));
}

bool KavelinMatureCountryActions::isWhatsapp() const { return _d.channel.trimmed().toLower() == QLatin1String("whatsapp"); }

// A missing callback counts against the run: without inScope the conversation is taken as left,
// without hasDraft a draft is taken as waiting. Either one makes this true and stops the sequence.
bool KavelinMatureCountryActions::changed() const {
    const bool inScope = _d.inScope ? _d.inScope() : false;
    const bool draft = _d.hasDraft ? _d.hasDraft() : true;
    return !inScope || draft;
}

// Returns an empty set when the composer is out of scope, before or after the load, so callers see
// "nothing allowed" and refuse. The second check matters because the conversation may change while
// the load is awaited.
Task<QSet<QString>> KavelinMatureCountryActions::allowedActions() {
    QSet<QString> codes;
    if (!_d.inScope || !_d.inScope()) co_return codes;
    const QList<KavelinWorkspaceQuickAction> actions = co_await KavelinWorkspaceQuickActionRepository(_d.schemaRpc).load(_d.workspaceId);
    if (!_d.inScope()) co_return QSet<QString>();
    for (const KavelinWorkspaceQuickAction &action : actions) codes.insert(action.code());
    co_return codes;
}

// Creates the service once and shares it. The pending result is stored before the first await, so
// a second caller arriving during creation waits for the same result instead of starting another.
Task<std::shared_ptr<CountryAutomationService>> KavelinMatureCountryActions::service() {
    if (!_service) {
        _service.emplace();
        // A local copy keeps the shared result reachable across the await; the code relies on
        // copies completing together.
        SharedCompletion<std::shared_ptr<CountryAutomationService>> made = *_service;
        try {
            std::shared_ptr<CountryAutomationService> created = co_await CountryAutomationService::create(_d.conversationId, _d.backend);
            made.complete(std::move(created));
        } catch (...) {
            // Callers already waiting receive the same exception through the shared result; the
            // first caller gets it from the rethrow.
            made.fail(std::current_exception());
            _service.reset(); // the next gesture tries again
            throw;
        }
    }
    const SharedCompletion<std::shared_ptr<CountryAutomationService>> pending = *_service;
    co_return co_await pending;
}

Task<CountryAutomationSuggestions> KavelinMatureCountryActions::loadCountries() {
    const QSet<QString> allowed = co_await allowedActions();
    // Either action code is enough to list countries, whereas runSteps insists on
    // "country_sequence". An agent with only "payment_options" can therefore load the list but not
    // run a sequence.
    if (!allowed.contains(QStringLiteral("country_sequence")) && !allowed.contains(QStringLiteral("payment_options")))
        throw CountryAutomationException(QStringLiteral("Les outils pays ne sont pas disponibles dans ce workspace."));
    const std::shared_ptr<CountryAutomationService> countries = co_await service();
    CountryAutomationSuggestions suggestions = co_await countries->loadCountries();
    // Suggestions that arrive after the composer left the conversation are dropped and an empty
    // result is returned, not an error.
    if (!_d.inScope || !_d.inScope()) co_return CountryAutomationSuggestions();
    co_return suggestions;
}

CountryAutomationOutcome KavelinMatureCountryActions::failure(const QString &message, const Counts &counts) {
    // The number of sent items decides the stage. With one video and one audio sent, n is 2: the
    // stage is "enqueue" and the message ends with "2 élément(s) déjà mis en file." With n at 0
    // the stage is "preflight" and the message stays as given.
    const int n = counts.total();
    CountryAutomationFailure failure;
    failure.stage = n ? QStringLiteral("enqueue") : QStringLiteral("preflight");
    failure.userMessage = n ? QStringLiteral("%1 %2 élément(s) déjà mis en file.").arg(message).arg(n) : message;
    failure.code = QStringLiteral("COUNTRY_SEQUENCE_FAILED");
    CountryAutomationOutcome outcome = CountryAutomationOutcome::failed(std::move(failure));
    outcome.videos = counts.videos;
    outcome.audios = counts.audios;
    outcome.texts = counts.texts;
    outcome.proofs = counts.proofs;
    return outcome;
}

// Returns the refusal text, or nullopt when sending may go on. Channels other than WhatsApp skip
// the check.
Task<std::optional<QString>> KavelinMatureCountryActions::robotDenial() {
    if (!isWhatsapp()) co_return std::nullopt;
    Json params = Json::object();
    params["p_conversation_id"] = _d.conversationId.toStdString();
    const supabase::Answer reply = co_await _d.transport->invokeRpc(QStringLiteral("country_yes_conversation_status_v1"), params);
    const json::View answer = reply.value;
    // The reply counts only if it names this conversation and carries a real boolean. Anything
    // else falls through to the refusal at the end, so an unclear answer blocks the run instead of
    // risking a duplicate sequence.
    if (answer.isObject() && json::lenient::trimmedText(answer["conversation_id"]) == _d.conversationId) {
        const json::View blocked = answer["manual_send_blocked"];
        if (blocked.isBool()) {
            if (blocked.boolean()) co_return QStringLiteral("Une séquence existe déjà ou est en cours.");
            co_return std::nullopt;
        }
    }
    co_return QStringLiteral("Le contrôle de doublon est indisponible. Réessayez.");
}

// Has three results: nullopt tells runSteps to send the items itself, a successful outcome means
// the backend queued the job, and a failure ends the run.
Task<std::optional<CountryAutomationOutcome>> KavelinMatureCountryActions::requestManualSequence(const galbern::GalbernCountry &country) {
    if (!isWhatsapp()) co_return std::nullopt;
    Json params = Json::object();
    params["p_conversation_id"] = _d.conversationId.toStdString();
    params["p_country_iso2"] = country.iso2.trimmed().toUpper().toStdString();
    params["p_dry_run"] = false;
    supabase::Answer reply;
    std::exception_ptr error;
    try {
        reply = co_await _d.transport->invokeRpc(QStringLiteral("country_yes_request_manual_sequence_v1"), params);
    } catch (...) {
        error = std::current_exception();
    }
    // A failed call must not become nullopt: the backend may have taken the request before the
    // error, and sending from here as well could deliver the sequence twice.
    if (error) {
        const std::optional<CountryAutomationFailure> refusal = message::countrySequenceRequestRejection(error);
        const QString text = refusal ? refusal->userMessage
                                     : QStringLiteral("Demande non confirmée. Actualisez avant de relancer la séquence.");
        co_return failure(text, Counts());
    }
    const json::View answer = reply.value;
    if (answer.isObject()) {
        const json::View handled = answer["handled"];
        const json::View accepted = answer["accepted"];
        if (handled.isBool() && !handled.boolean() && !accepted.boolean())
            co_return std::nullopt; // the client sends the sequence itself
        // Success needs handled true, accepted true and a non-empty job_id. handled true with
        // accepted false is a refusal; a missing job_id, or handled false with accepted true, ends
        // as unconfirmed below.
        if (handled.boolean() && accepted.isBool()) {
            if (!accepted.boolean()) co_return failure(message::countrySequenceAdmissionRefusal(answer).userMessage, Counts());
            if (!json::lenient::trimmedText(answer["job_id"]).isEmpty()) {
                CountryAutomationOutcome queued;
                queued.success = true;
                queued.notice = QStringLiteral("Séquence mise en file pour traitement automatique.");
                co_return queued;
            }
        }
    }
    co_return failure(QStringLiteral("La demande de séquence n’a pas pu être confirmée."), Counts());
}

Json KavelinMatureCountryActions::kavelinCountrySequenceMedia(const AutomationAsset &asset, const QString &kind,
                                                              const QString &manifestVersion) {
    const QString path = asset.storagePath.trimmed();
    if (path.isEmpty()) throw CountryAutomationException(QStringLiteral("Un média de la séquence est indisponible."));
    Json media = Json::object();
    media["bucket"] = (asset.bucket && !asset.bucket->isEmpty() ? *asset.bucket : QString::fromLatin1(CountryAutomationService::kDefaultBucket))
                          .toStdString();
    media["path"] = path.toStdString();
    if (asset.url && !asset.url->isEmpty()) media["url"] = asset.url->toStdString();
    media["name"] = asset.name.toStdString();
    // A voice note is sent as type "audio" but keeps kind "voice"; the voice_intent flag below is
    // set for that kind alone.
    media["type"] = kind == QLatin1String("voice") ? "audio" : kind.toStdString();
    media["kind"] = kind.toStdString();
    QString mime = asset.mime.value_or(QString());
    if (mime.isEmpty())
        mime = kind == QLatin1String("voice")   ? QStringLiteral("audio/ogg")
               : kind == QLatin1String("video") ? QStringLiteral("video/mp4")
                                                : QStringLiteral("image/jpeg");
    media["mime"] = mime.toStdString();
    if (kind == QLatin1String("voice")) media["voice_intent"] = true;
    // The asset's own version wins whenever it is set, even if empty; the plan's version is used
    // only when the asset has none.
    media["manifest_version"] = asset.manifestVersion.value_or(manifestVersion).toStdString();
    media["send_path"] = "manual";
    return media;
}

Task<CountryAutomationOutcome> KavelinMatureCountryActions::run(galbern::GalbernCountry country) {
    namespace d = mature_country_detail;
    // Lives here and not in runSteps, so that the counts survive an exception. If the third send
    // throws, the failure below still reports the two items already sent.
    Counts counts;
    const QString key = d::scopeKey(_d.channel, _d.conversationId, _d.workspaceId);
    QSet<QString> &running = compositionScoped<d::RunningScopes>().scopes;
    if (running.contains(key)) co_return failure(QStringLiteral("Une séquence est déjà en préparation."), counts);
    // Nothing is awaited between the test above and this insert, so another run on the same thread
    // cannot claim the key in between.
    running.insert(key);
    // Created only after the claim succeeded. A run rejected above holds no lease and so cannot
    // release the key of the run in progress.
    const d::ScopeLease lease{key};
    std::optional<CountryAutomationOutcome> outcome;
    try {
        outcome = co_await runSteps(country, &counts);
    } catch (const std::exception &e) {
        debuglog::writeLine(QStringLiteral("[CountrySequence] run failed: ") + QString::fromUtf8(e.what()).left(200));
    } catch (...) {
    }
    if (!outcome) outcome = failure(QStringLiteral("Préparation de la séquence impossible. Réessayez."), counts);
    co_return std::move(*outcome);
}

// The steps go from refusals to irreversible work: permissions, composer state, duplicate check,
// backend request, plan, then sends. Exceptions are left to run, which turns them into a general
// failure.
Task<CountryAutomationOutcome> KavelinMatureCountryActions::runSteps(galbern::GalbernCountry country, Counts *counts) {
    namespace d = mature_country_detail;
    const QSet<QString> allowed = co_await allowedActions();
    if (!allowed.contains(QStringLiteral("country_sequence")) || !_d.supportsMedia)
        co_return failure(QStringLiteral("Séquence indisponible pour ce workspace ou ce canal."), *counts);
    const bool permitted = _d.composeGuard ? co_await _d.composeGuard() : false;
    if (!permitted) co_return failure(QStringLiteral("La conversation ne permet plus cette action."), *counts);
    if (!_d.inScope || !_d.inScope()) co_return failure(d::kChanged, *counts);
    if (_d.hasDraft && _d.hasDraft()) co_return failure(QStringLiteral("Envoyez ou retirez le brouillon avant la séquence."), *counts);
    if (const std::optional<QString> denial = co_await robotDenial()) co_return failure(*denial, *counts);
    if (changed()) co_return failure(d::kChanged, *counts);
    // Any value here, queued or failed, ends the run; only nullopt continues to the local send.
    if (std::optional<CountryAutomationOutcome> handled = co_await requestManualSequence(country)) co_return std::move(*handled);
    if (changed()) co_return failure(d::kChanged, *counts);
    const std::shared_ptr<CountryAutomationService> countries = co_await service();
    const CountryAutomationPlan plan = co_await countries->buildPlan(country);
    struct Item {
        QString type;
        QString text;
        QList<Json> media;
    };
    // All items are built before the first send, so a media without a path throws while nothing
    // has gone out. A plan with two proofs gives five items: video, voice, text, image, image.
    QList<Item> items;
    items.append({QStringLiteral("video"), QString(), {kavelinCountrySequenceMedia(plan.introVideo, QStringLiteral("video"), plan.manifestVersion)}});
    items.append({QStringLiteral("voice"), QString(), {kavelinCountrySequenceMedia(plan.voiceNote, QStringLiteral("voice"), plan.manifestVersion)}});
    items.append({QStringLiteral("text"), plan.text, {}});
    for (const AutomationAsset &proof : plan.proofs)
        items.append({QStringLiteral("image"), QString(), {kavelinCountrySequenceMedia(proof, QStringLiteral("image"), plan.manifestVersion)}});
    if (plan.text.trimmed().isEmpty()) co_return failure(QStringLiteral("Le texte de la séquence est indisponible."), *counts);
    if (changed()) co_return failure(d::kChanged, *counts);
    // Asked a second time because a sequence may have started elsewhere while the plan was being
    // built.
    if (const std::optional<QString> denial = co_await robotDenial()) co_return failure(*denial, *counts);
    for (const Item &item : items) {
        // Checked before each item, since the agent may start typing between sends. Items already
        // sent stay sent; a draft appearing before the fourth item gives a failure that reports
        // three.
        if (changed()) co_return failure(QStringLiteral("Séquence interrompue : la conversation ou le brouillon a changé."), *counts);
        const bool sent = _d.send ? co_await _d.send(item.text, item.type, item.media) : false;
        if (!sent) co_return failure(QStringLiteral("Séquence interrompue par le contrôle d’envoi."), *counts);
        // Counted only after send returned true, so a refused item is not reported as queued.
        if (item.type == QLatin1String("video")) ++counts->videos;
        else if (item.type == QLatin1String("voice")) ++counts->audios;
        else if (item.type == QLatin1String("text")) ++counts->texts;
        else ++counts->proofs;
    }
    CountryAutomationOutcome done;
    done.success = true;
    done.videos = counts->videos;
    done.audios = counts->audios;
    done.texts = counts->texts;
    done.proofs = counts->proofs;
    if (!plan.warnings.isEmpty()) done.notice = plan.warnings.join(QLatin1Char('\n'));
    co_return done;
}

} // namespace kavelin::mature_workspace
