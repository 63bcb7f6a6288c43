/*
 * Loads the support-AI tray's suggestions and conversation status, sends feedback and records
 * operator actions, all as coroutines. The loads keep a shared Handle, whose controller pointer
 * the destructor clears, and go back through it after waiting; generation counters in the handle
 * let only the latest load apply its answer. loadSuggestions first awaits the conversation status,
 * then the owner controls when they are shown, then the bounded function call. Load results are
 * stored through safeSetState, which lets the page wrap the change in a rebuild. Failures become
 * readable text in describeFailure, for the tray's state or for a notice.
 */
#include "chat_page/chat_ui_ai_feedback_controller.h"

#include "app_services/bounded_read.h"
#include "app_services/safe_supabase_failure.h"
#include "app_services/shown_failure.h"
#include "errors/error_sanitizer.h"
#include "feedback/feedback_messenger.h"
#include "country_sequence/country_automation_service.h"
#include "composer/composer_text_controller.h"
#include "ai_tray/ai_tray_presentation.h"
#include "popups/kavelin_popups.h"
#include "runtime/clock/clock.h"
#include "supabase/errors.h"
#include "supabase/functions_client.h"
#include "supabase/supabase_client.h"
#include "widgets/qz_popup_surface.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>
#include <stdexcept>

namespace kavelin::message {

namespace ai_feedback_detail {

using Controller = ChatUiAiFeedbackController;

// A failed answer of the support-AI function: its detail, else its error, else a fixed text.
class SuggestFailure final : public std::runtime_error {
public:
    // The QString is kept beside the base's narrow text so that describeFailure can read it
    // without converting back.
    explicit SuggestFailure(const QString &text) : std::runtime_error(text.toStdString()), text(text) {}
    QString text;
};

// Accepts whatever kind of value the server puts in a text field: a string is taken as it is, null
// becomes empty, and anything else is shown as its JSON, so 42 gives "42" and false gives "false".
QString textOf(json::View value) {
    if (value.isString()) return value.string();
    if (value.isNull()) return {};
    return QString::fromStdString(value.toJson().dump());
}

QString suggestFailureText(json::View answer);

// What a suggestions answer says, read as plain data (on a worker thread): a failure's text, or the
// suggestions (the first kMaxSuggestions; the rest are never made), the member and the notice.
struct SuggestAnswer {
    // When this is set the other fields stay empty, since reading stops before them.
    std::optional<QString> failure;
    QStringList suggestions;
    std::optional<QString> memberId;
    std::optional<QString> notice;
};

// An answer of another kind counts as an empty object.
SuggestAnswer readSuggestAnswer(json::View answer) {
    SuggestAnswer read;
    // Neither failure nor suggestions: the load ends normally with an empty list.
    if (!answer.isObject()) return read;
    // Any value but null marks a failure, even an empty string; with no detail either, the message
    // is then "Support AI failed".
    const json::View error = answer["error"];
    const json::View list = answer["suggestions"];
    const json::View member = answer["norvaneMemberId"];
    // A list or a member of another kind fails the load as a failed answer does.
    if (!error.isNull() || (!list.isNull() && !list.isArray()) || (!member.isNull() && !member.isString())) {
        read.failure = suggestFailureText(answer);
        return read;
    }
    // The road left the items past kMaxSuggestions unread; the cap holds for an answer read another way too.
    for (const json::View item : list.items()) {
        if (read.suggestions.size() >= Controller::kMaxSuggestions) break;
        read.suggestions.append(textOf(item));
    }
    if (member.isString()) read.memberId = member.string();
    // Only a real boolean true counts, not the string "true". Suggestions already read are kept
    // beside the notice.
    if (answer["disabled"].isBool() && answer["disabled"].boolean())
        read.notice = Controller::disabledMessage(textOf(answer["disabledReason"]));
    return read;
}

QString suggestFailureText(json::View answer) {
    // The detail wins over the error when both are present. Emptiness is tested on the text, so a
    // detail of 0 becomes "0" and is used.
    const QString detail = textOf(answer["detail"]);
    if (!detail.isEmpty()) return detail;
    const QString error = textOf(answer["error"]);
    if (!error.isEmpty()) return error;
    return QStringLiteral("Support AI failed");
}

Json operatorMetadata() { return Json{{"source", "kavelin_ai_tray"}}; }

supabase::RpcOptions supportAiOptions() {
    supabase::RpcOptions options;
    options.schema = QStringLiteral("support_ai");
    options.timeoutMicros = Controller::kCallTimeoutMicros;
    return options;
}

// The movable dialog of an operator action: "Annuler" closes with false, "Confirmer" with true.
Task<bool> standardConfirm(QWidget *context, QString title, QString text) {
    // Without a widget to ask over, the answer is a refusal, so the action is not recorded.
    if (!context) co_return false;
    KavelinPopupBuilder builder = [title, text](QWidget *) -> QWidget * {
        auto *content = new QWidget;
        content->setObjectName(QStringLiteral("ai_tray.confirm"));
        auto *column = new QVBoxLayout(content);
        auto *heading = new QLabel(title, content);
        // QLabel would otherwise guess the format and could render a title containing tags as rich
        // text; the body below is set the same way for the action's label.
        heading->setTextFormat(Qt::PlainText);
        QFont bold = heading->font();
        bold.setBold(true);
        scaleAiTrayFont(bold, 1.15);
        heading->setFont(bold);
        column->addWidget(heading);
        auto *body = new QLabel(text, content);
        body->setTextFormat(Qt::PlainText);
        body->setWordWrap(true);
        column->addWidget(body);
        auto *buttons = new QHBoxLayout;
        buttons->addStretch(1);
        auto *cancel = new QPushButton(QStringLiteral("Annuler"), content);
        cancel->setObjectName(QStringLiteral("ai_tray.confirm.cancel"));
        auto *confirm = new QPushButton(QStringLiteral("Confirmer"), content);
        confirm->setObjectName(QStringLiteral("ai_tray.confirm.ok"));
        buttons->addWidget(cancel);
        buttons->addWidget(confirm);
        column->addLayout(buttons);
        auto *surface = new widgets::QzPopupSurface(content);
        surface->setMaxWidth(440);
        // The surface is also the connection's context, so the handler cannot run once the surface
        // is destroyed.
        QObject::connect(cancel, &QPushButton::clicked, surface, [surface]() { closeKavelinPopup(surface, false); });
        QObject::connect(confirm, &QPushButton::clicked, surface, [surface]() { closeKavelinPopup(surface, true); });
        return surface;
    };
    const QVariant result = co_await showKavelinDialog(context, builder);
    // Only a true of type bool confirms. A dialog closed with no result, or with a value of
    // another type that toBool would convert, counts as "Annuler".
    co_return result.typeId() == QMetaType::Bool && result.toBool();
}

} // namespace ai_feedback_detail

namespace ai_feedback_support {

// Turns a caught exception into the text the user reads. The pointer must not be null, as
// rethrowing a null one is undefined. The first two kinds carry words from the server's answer and
// therefore go through the sanitizer at the end; the rest return early with a fixed fallback
// sentence handed to shownFailureText.
QString describeFailure(std::exception_ptr failure) {
    QString text;
    try {
        std::rethrow_exception(failure);
    } catch (const ai_feedback_detail::SuggestFailure &e) {
        text = QStringLiteral("Exception: ") + e.text;
    } catch (const supabase::FunctionException &e) {
        // Only an object has the detail and error fields to look up; a body of another kind is
        // replaced by an empty view.
        text = QStringLiteral("Exception: ") + ai_feedback_detail::suggestFailureText(e.body().isObject() ? e.body() : json::View());
    } catch (...) {
        // A time-out, a server out of reach, an answer too large: a French sentence, never the
        // exception's own words.
        return services::shownFailureText(failure, QStringLiteral("Suggestions indisponibles pour le moment. Réessayez."));
    }
    return core::ErrorSanitizer::sanitize(text);
}

// PGRST202 is PostgREST's code for a function it cannot find, 42883 PostgreSQL's for an undefined
// function. Other failures, including those that are not PostgrestException, give false.
bool isMissingRpcFunctionError(std::exception_ptr failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const supabase::PostgrestException &e) {
        return e.code == QLatin1String("PGRST202") || e.code == QLatin1String("42883");
    } catch (...) {
        return false;
    }
}

// Call this before the first co_await, while the context is still there. A null or invisible
// context gives an empty target, on which show does nothing.
NoticeTarget NoticeTarget::of(QWidget *context) {
    NoticeTarget target;
    if (!context || !context->isVisible()) return target;
    target.messenger = feedback::messengerOf(context);
    // The messenger is held a second time as a QObject because show tests both; a messenger that
    // is not a QObject leaves the owner null, and no notice appears.
    target.owner = dynamic_cast<QObject *>(target.messenger);
    return target;
}

void NoticeTarget::show(const QString &text) const {
    if (!owner || !messenger) return;
    SnackBar bar;
    bar.text = text;
    bar.showCloseIcon = true;
    messenger->showSnackBar(bar);
}

} // namespace ai_feedback_support

namespace ai_feedback_detail {
using ai_feedback_support::NoticeTarget;
QString describe(std::exception_ptr failure) { return ai_feedback_support::describeFailure(failure); }
} // namespace ai_feedback_detail

namespace afd = ai_feedback_detail;

ChatUiAiFeedbackController::ChatUiAiFeedbackController() : _handle(std::make_shared<Handle>()) { _handle->controller = this; }

// Coroutines still waiting share the handle and outlive the controller; on resuming they find null
// here and leave.
ChatUiAiFeedbackController::~ChatUiAiFeedbackController() { _handle->controller = nullptr; }

supabase::SupabaseClient *ChatUiAiFeedbackController::backend() const {
    return _backend ? _backend : supabase::SupabaseClient::shared();
}

// Emptying the hooks also releases whatever their closures captured. The flag is still needed: the
// run methods test it, so a hook assigned after this call is not run.
void ChatUiAiFeedbackController::dispose() {
    _disposed = true;
    openOffer = {};
    openQuickOffer = {};
    openCountrySequence = {};
    openPaymentOptions = {};
    openPaymentCountries = {};
    dispatchQuickReply = {};
}

void ChatUiAiFeedbackController::safeSetState(const Rebuild &rebuild, const std::function<void()> &change, const IsShown &isShown) {
    if (!isActive(isShown)) return;
    // A rebuild callback must call the change, or the state is never updated, and must do so
    // before returning: the loads below pass closures that refer to their local variables.
    if (rebuild)
        rebuild(change);
    else
        change();
}

std::shared_ptr<PreferencesStore> ChatUiAiFeedbackController::preferences() const {
    return _preferences ? _preferences() : nullptr;
}

qint64 ChatUiAiFeedbackController::nowMillis() const { return (_clock ? _clock->now() : Clock::shared().now()).millis(); }

int ChatUiAiFeedbackController::hooksSet() const {
    return int(bool(openOffer)) + int(bool(openQuickOffer)) + int(bool(openCountrySequence)) + int(bool(openPaymentOptions)) +
           int(bool(openPaymentCountries)) + int(bool(dispatchQuickReply));
}

// Copies the state for drawing. The conversation asked for and the one last loaded are separate
// fields, so a reader can tell when the suggestions belong to another conversation.
ChatUiAiTrayView ChatUiAiFeedbackController::trayView(const QString &conversationId) const {
    ChatUiAiTrayView view;
    view.conversationId = conversationId;
    view.suggestions = suggestions;
    view.loading = loading;
    view.error = error;
    view.disabledNotice = disabledNotice;
    view.replyMemberId = replyMemberId;
    view.loadedConversationId = loadedConversationId;
    view.countryYesStatus = countryYesStatus;
    view.countryYesStatusLoading = countryYesStatusLoading;
    view.countryYesStatusError = countryYesStatusError;
    return view;
}

QString ChatUiAiFeedbackController::disabledMessage(const QString &reason) {
    // Case and outer spaces do not matter: " provider_disabled " matches PROVIDER_DISABLED. An
    // empty or unknown reason gets the general sentence at the end.
    const QString key = reason.trimmed().toUpper();
    if (key == QLatin1String("SUGGESTIONS_DISABLED")) return QStringLiteral("Les suggestions Kavelin sont désactivées globalement.");
    if (key == QLatin1String("PROVIDER_DISABLED")) return QStringLiteral("Le mode Support AI est globalement désactivé.");
    if (key == QLatin1String("OPENAI_KEY_MISSING"))
        return QStringLiteral("Le mode OpenAI est sélectionné mais la clé OPENAI_API_KEY manque.");
    return QStringLiteral("Les suggestions Kavelin sont actuellement désactivées.");
}

void ChatUiAiFeedbackController::runOpenOffer() const {
    if (!_disposed && openOffer) openOffer();
}

void ChatUiAiFeedbackController::runOpenQuickOffer(QPointF origin) const {
    if (!_disposed && openQuickOffer) openQuickOffer(origin);
}

void ChatUiAiFeedbackController::runOpenCountrySequence() const {
    if (!_disposed && openCountrySequence) openCountrySequence();
}

void ChatUiAiFeedbackController::runOpenPaymentOptions() const {
    if (!_disposed && openPaymentOptions) openPaymentOptions();
}

void ChatUiAiFeedbackController::runOpenPaymentCountries() const {
    if (!_disposed && openPaymentCountries) openPaymentCountries();
}

// Clears the tray, then awaits the status, the owner controls and the suggestions in turn. After
// each wait the controller is fetched again through current(), which gives null once it is gone,
// inactive or overtaken; the reference parameter must not be used past the first co_await.
// Failures of the function call end as text in the tray's error.
Task<void> ChatUiAiFeedbackSuggestionsExtension::loadSuggestions(ChatUiAiFeedbackController &controller, QString conversationId,
                                                                 ChatUiAiFeedbackController::IsShown isShown,
                                                                 ChatUiAiFeedbackController::Rebuild rebuild) {
    conversationId = conversationId.trimmed();
    if (conversationId.isEmpty()) co_return;
    // Held by value: the page, and its controller, may go while the answers are on their way.
    const std::shared_ptr<ChatUiAiFeedbackController::Handle> handle = controller.handle();
    // Raised before anything is awaited, so a newer load overtakes this one at once: if this load
    // is 5 and another takes 6, the answer to 5 finds 6 and is dropped.
    const quint64 generation = ++handle->suggestionsGeneration;
    // The answer is applied only while it is the latest load and its conversation is the tray's;
    // a load for a conversation the tray has left only ends its spinner.
    const auto current = [handle, generation, conversationId, isShown, rebuild]() -> ChatUiAiFeedbackController * {
        ChatUiAiFeedbackController *c = handle->controller;
        if (!c || handle->suggestionsGeneration != generation || !c->isActive(isShown)) return nullptr;
        if (!c->trayConversationId().isEmpty() && c->trayConversationId() != conversationId) {
            c->safeSetState(rebuild, [c]() { c->loading = false; }, isShown);
            return nullptr;
        }
        return c;
    };
    controller.safeSetState(rebuild, [&controller]() {
        controller.loading = true;
        controller.error.reset();
        controller.disabledNotice.reset();
        controller.suggestions.clear();
    }, isShown);
    co_await ChatUiAiFeedbackOwnerControlsExtension::loadCountryYesConversationStatus(controller, conversationId, isShown, rebuild);
    ChatUiAiFeedbackController *c = current();
    if (!c) co_return;
    if (c->showOwnerControls()) {
        co_await ChatUiAiFeedbackOwnerControlsExtension::loadOwnerGlobalControls(*c, isShown, rebuild);
        c = current();
        if (!c) co_return;
    }
    // Taken from the controller just checked, after the waits above.
    supabase::SupabaseClient *backend = c->backend();
    std::exception_ptr failure;
    QStringList suggestions;
    std::optional<QString> memberId;
    std::optional<QString> notice;
    try {
        if (!backend) throw services::ServerUnavailableError();
        // At most kMaxSuggestions of a long list are read, off the UI thread, and the rest is
        // never made into values (the debug log says how many came).
        services::BoundedRead call;
        call.tag = QStringLiteral("[SupportAI]");
        call.function = QStringLiteral("norvane-support-ai");
        call.edgeFunction = true;
        call.params = Json{{"conversationId", conversationId.toStdString()}, {"mode", "suggest"}};
        call.timeoutMicros = ChatUiAiFeedbackController::kCallTimeoutMicros;
        call.onClock = false; // the transport's own time-out bounds it
        call.bounds = {json::ListBound{{"suggestions"}, std::size_t(ChatUiAiFeedbackController::kMaxSuggestions)}};
        services::BoundedAnswer answer = co_await services::readBounded(backend, Clock::shared(), std::move(call));
        afd::SuggestAnswer read = co_await services::recordsOffThread<afd::SuggestAnswer>(
            std::move(answer), [](const json::BoundedDocument &value) { return afd::readSuggestAnswer(value.document.root()); });
        // An answer that reports an error is thrown so that it joins transport failures in the
        // catch below and is described in the same place.
        if (read.failure) throw afd::SuggestFailure(*read.failure);
        suggestions = std::move(read.suggestions);
        memberId = std::move(read.memberId);
        notice = std::move(read.notice);
    } catch (...) {
        failure = std::current_exception();
    }
    // The exception was only kept until now, so this check covers success and failure alike: an
    // outdated load may not write its error either.
    c = current();
    if (!c) co_return;
    if (!failure) {
        // All fields change in one step, so a rebuild does not draw new suggestions with the old
        // member or with the spinner still on. The error was already reset at the start.
        c->safeSetState(rebuild, [c, &suggestions, &memberId, &notice, &conversationId]() {
            c->suggestions = suggestions;
            c->replyMemberId = memberId;
            c->loadedConversationId = conversationId;
            c->disabledNotice = notice;
            c->loading = false;
        }, isShown);
    } else {
        const QString described = afd::describe(failure);
        c->safeSetState(rebuild, [c, &described, &conversationId]() {
            c->suggestions.clear();
            // Set on failure as well, so the error is tied to the conversation it was raised for.
            c->loadedConversationId = conversationId;
            c->disabledNotice.reset();
            c->error = described;
            c->loading = false;
        }, isShown);
    }
}

// Reads the conversation's status into the controller, unless a usable one is already there.
// loadSuggestions awaits it first, while an operator action reads the status by itself. A failure
// is stored as text and not thrown to the caller.
Task<void> ChatUiAiFeedbackOwnerControlsExtension::loadCountryYesConversationStatus(ChatUiAiFeedbackController &controller,
                                                                                   QString conversationId,
                                                                                   ChatUiAiFeedbackController::IsShown isShown,
                                                                                   ChatUiAiFeedbackController::Rebuild rebuild,
                                                                                   bool forceRefresh) {
    conversationId = conversationId.trimmed();
    if (conversationId.isEmpty()) co_return;
    // A status is reused only for the same conversation, with no read under way and no error left
    // from the last one; forceRefresh skips this test.
    if (!forceRefresh && controller.countryYesStatus && controller.countryYesStatus->conversationId == conversationId &&
        !controller.countryYesStatusLoading && !controller.countryYesStatusError)
        co_return;
    const std::shared_ptr<ChatUiAiFeedbackController::Handle> handle = controller.handle();
    // A counter of its own, so that refreshing the status alone does not make a suggestions load
    // in progress outdated.
    const quint64 generation = ++handle->statusGeneration;
    controller.safeSetState(rebuild, [&controller, &conversationId]() {
        controller.countryYesStatusLoading = true;
        controller.countryYesStatusError.reset();
        // A status of the same conversation stays on display during the reload; one of another
        // conversation is removed at once.
        if (controller.countryYesStatus && controller.countryYesStatus->conversationId != conversationId)
            controller.countryYesStatus.reset();
    }, isShown);
    supabase::SupabaseClient *backend = controller.backend();
    std::exception_ptr failure;
    std::optional<CountryYesConversationStatus> status;
    try {
        Task<std::optional<CountryYesConversationStatus>> reading =
            CountryAutomationService::readConversationStatus(backend, conversationId, ChatUiAiFeedbackController::kCallTimeoutMicros);
        status = co_await std::move(reading);
        // An answer that is no object reads as an empty one.
        if (!status) status = CountryYesConversationStatus::fromMap(Json::object());
    } catch (...) {
        failure = std::current_exception();
    }
    // The reference parameter may be dangling after the wait; from here on only the pointer in the
    // handle is used.
    ChatUiAiFeedbackController *c = handle->controller;
    if (!c || handle->statusGeneration != generation || !c->isActive(isShown)) co_return;
    if (!c->trayConversationId().isEmpty() && c->trayConversationId() != conversationId) {
        c->safeSetState(rebuild, [c]() { c->countryYesStatusLoading = false; }, isShown);
        co_return;
    }
    const QString described = failure ? afd::describe(failure) : QString();
    c->safeSetState(rebuild, [c, &status, &failure, &described]() {
        // A failure leaves the earlier status of this conversation in place beside the error, and
        // that error makes the next call read again.
        if (failure)
            c->countryYesStatusError = described;
        else
            c->countryYesStatus = status;
        c->countryYesStatusLoading = false;
    }, isShown);
}

// Sends one rating and reports the outcome in a notice, whether it succeeded or failed. The notice
// target and the backend are taken before the wait and the controller is not touched afterwards,
// so no handle is needed here.
Task<void> ChatUiAiFeedbackSuggestionsExtension::sendFeedback(ChatUiAiFeedbackController &controller, std::optional<QString> comment,
                                                              QWidget *context, QString conversationId, QString rating) {
    const afd::NoticeTarget target = afd::NoticeTarget::of(context);
    supabase::SupabaseClient *backend = controller.backend();
    QString notice;
    try {
        if (!backend) throw services::ServerUnavailableError();
        Json params = Json::object();
        params["p_conversation_id"] = conversationId.trimmed().toStdString();
        params["p_message_id"] = nullptr;
        params["p_job_id"] = nullptr;
        params["p_rating"] = rating.toStdString();
        // No comment is sent as JSON null, which stays distinct from an empty one.
        params["p_comment"] = comment ? Json(comment->toStdString()) : Json(nullptr);
        co_await backend->rpcAnswer(QStringLiteral("add_feedback_v1"), params, afd::supportAiOptions());
        notice = QStringLiteral("Feedback Kavelin (") + rating.toUpper() + QStringLiteral(") envoyé.");
    } catch (...) {
        notice = QStringLiteral("Impossible d'envoyer le feedback : ") + afd::describe(std::current_exception());
    }
    target.show(notice);
}

void ChatUiAiFeedbackSuggestionsExtension::insertSuggestion(QWidget *focus, const QString &suggestion, ComposerTextController *text) {
    const QString trimmed = suggestion.trimmed();
    if (trimmed.isEmpty() || !text) return;
    const QString current = text->text();
    // Text already typed is kept and the suggestion follows after a blank line: "Bonjour" and
    // "Merci" give "Bonjour", an empty line, then "Merci". The present text is not trimmed, so a
    // lone space counts as text.
    text->setText(current.isEmpty() ? trimmed : current + QStringLiteral("\n\n") + trimmed);
    if (focus) focus->setFocus(Qt::OtherFocusReason);
}

// An unknown key gets the general sentence, so a new action works before it has wording of its
// own.
QString ChatUiAiFeedbackSuggestionsExtension::operatorActionNotice(const QString &actionKey) {
    if (actionKey == QLatin1String("add_to_relance_list")) return QStringLiteral("Contact ajouté à la liste de relance.");
    if (actionKey == QLatin1String("remove_from_relance_list")) return QStringLiteral("Contact retiré de la liste de relance.");
    if (actionKey == QLatin1String("follow_up_tomorrow")) return QStringLiteral("Action « Reporter la relance » enregistrée.");
    if (actionKey == QLatin1String("stop_automation")) return QStringLiteral("Action « Suspendre les relances » enregistrée.");
    return QStringLiteral("Action opérateur enregistrée.");
}

// Records the action, then reads the status again. Only a failure of the first step is reported as
// not recorded; once the record is made, the success notice appears whether or not the status
// could be read.
Task<void> ChatUiAiFeedbackSuggestionsExtension::recordOperatorAction(ChatUiAiFeedbackController &controller, QString actionKey,
                                                                      QWidget *context, QString conversationId) {
    const afd::NoticeTarget target = afd::NoticeTarget::of(context);
    const std::shared_ptr<ChatUiAiFeedbackController::Handle> handle = controller.handle();
    supabase::SupabaseClient *backend = controller.backend();
    conversationId = conversationId.trimmed();
    try {
        if (!backend) throw services::ServerUnavailableError();
        Json params = Json::object();
        params["p_conversation_id"] = conversationId.toStdString();
        params["p_action_key"] = actionKey.toStdString();
        // Sent as true without asking here: handleAiTrayOperatorAction gets the confirmation
        // beforehand, and any other caller has to do the same.
        params["p_confirmed"] = true;
        params["p_decision_note"] = nullptr;
        params["p_metadata"] = afd::operatorMetadata();
        co_await backend->rpcAnswer(QStringLiteral("record_operator_action_v1"), params, afd::supportAiOptions());
    } catch (...) {
        target.show(QStringLiteral("Action non enregistrée : ") + afd::describe(std::current_exception()));
        co_return;
    }
    try {
        Task<std::optional<CountryYesConversationStatus>> reading =
            CountryAutomationService::readConversationStatus(backend, conversationId, ChatUiAiFeedbackController::kCallTimeoutMicros);
        const std::optional<CountryYesConversationStatus> status = co_await std::move(reading);
        // Stored without a redraw: the refresh that follows draws it.
        ChatUiAiFeedbackController *c = handle->controller;
        // The tray may have moved to another conversation during the two waits; its status must
        // not be replaced by this one's.
        if (c && c->isActive() && (c->trayConversationId().isEmpty() || c->trayConversationId() == conversationId))
            c->countryYesStatus = status ? *status : CountryYesConversationStatus::fromMap(Json::object());
    } catch (...) {
        // The record stands; the next load shows the status.
    }
    target.show(operatorActionNotice(actionKey));
}

// Asks for confirmation, records the action and then refreshes. The widget and the controller can
// both disappear during each wait, so both are tested again before the next step.
Task<void> ChatUiAiFeedbackSuggestionsExtension::handleAiTrayOperatorAction(
    ChatUiAiFeedbackController &controller, QString actionKey, QWidget *context, QString conversationId, QString label,
    std::function<Task<void>(QString conversationId)> refresh) {
    const std::shared_ptr<ChatUiAiFeedbackController::Handle> handle = controller.handle();
    QPointer<QWidget> shown(context);
    // Copied before the wait; a controller without a confirm function of its own uses the standard
    // dialog.
    const ChatUiAiFeedbackController::Confirm confirm = controller.confirm() ? controller.confirm() : afd::standardConfirm;
    const QString text = QStringLiteral("Enregistrer « ") + label + QStringLiteral(" » pour cette conversation ?");
    Task<bool> asking = confirm(context, QStringLiteral("Confirmer l’action"), text);
    const bool confirmed = co_await std::move(asking);
    ChatUiAiFeedbackController *c = handle->controller;
    if (!confirmed || !shown || !c) co_return;
    co_await recordOperatorAction(*c, actionKey, shown.data(), conversationId);
    // recordOperatorAction deals with its own failures and returns normally, so the refresh also
    // follows an action that could not be recorded.
    if (!shown || !handle->controller || !refresh) co_return;
    co_await refresh(conversationId);
}

// Gives false without sending when the controller is inactive or no hook is set; otherwise the
// hook's own answer is returned, and an exception from it reaches the caller.
Task<bool> ChatUiAiFeedbackSuggestionsExtension::dispatchQuickReplyShortcut(ChatUiAiFeedbackController &controller,
                                                                            QString shortcut) {
    if (!controller.isActive() || !controller.dispatchQuickReply) co_return false;
    // A copy: a build of the page may replace the hook while the send runs.
    const ChatUiAiFeedbackController::DispatchQuickReply dispatch = controller.dispatchQuickReply;
    Task<bool> sending = dispatch(std::move(shortcut));
    const bool sent = co_await std::move(sending);
    co_return sent;
}

} // namespace kavelin::message
