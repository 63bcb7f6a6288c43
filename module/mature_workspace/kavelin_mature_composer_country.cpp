// The inbox composer's country sequence: the bar's country gestures ("Séquence pays" on the
// rail, a double tap on "+", "//" typed) open the conversation's countries next to the bar; the
// chosen one runs through the composer's own send.
#include "mature_workspace/kavelin_mature_composer_input.h"

#include "mature_workspace/kavelin_mature_composer_state.h"
#include "mature_workspace/kavelin_mature_composer_transport.h"
#include "mature_workspace/kavelin_mature_country_actions.h"
#include "message/chat/services/chat/chat_backend_failure.h"
#include "message/chat/widgets/input/chat_input_bar.h"
#include "message/chat/widgets/input/composer_text_controller.h"
#include "message/chat/widgets/input/composer_text_field.h"
#include "message/chat/widgets/input/payment_country_prompt.h"
#include "runtime/diagnostics/debug_log.h"
#include "workspace_actions/kavelin_workspace_action_transport.h"

#include <QPointer>

namespace kavelin::mature_workspace {

namespace mature_country_flow {

// The French text of a failure to list the countries.
QString listFailureText(std::exception_ptr error) {
    // Rethrowing is how the stored error's type is recovered: the two country errors carry their
    // own message, and anything else gets the general chat load text.
    try {
        std::rethrow_exception(error);
    } catch (const message::CountryAutomationException &e) {
        return e.message();
    } catch (const message::CountryStateError &e) {
        return e.message();
    } catch (...) {
        return message::friendlyChatLoadFailureMessage(error);
    }
}

} // namespace mature_country_flow

// Returns the cached actions while the conversation id stays the same and builds new ones
// otherwise. Callers may therefore compare two results to learn whether the conversation changed
// between them.
std::shared_ptr<KavelinMatureCountryActions> KavelinMatureComposerInput::countryActions() {
    const KavelinMatureComposerInputs &inputs = _state.inputs();
    if (_country && _country->conversationId() == inputs.conversationId) return _country;
    // The closures below can outlive the composer during a long sequence, so each one tests this
    // weak pointer before touching the state.
    QPointer<KavelinMatureComposerState> owner = &_state;
    const QString identity = inputs.identityKey();
    KavelinMatureCountryActions::Dependencies d;
    d.workspaceId = inputs.workspaceId;
    d.conversationId = inputs.conversationId;
    d.channel = inputs.channel;
    d.backend = _extras.backend;
    d.transport = std::make_shared<workspace_actions::KavelinWorkspaceActionTransport>(_extras.backend, _extras.clock);
    d.schemaRpc = _extras.quickActions.schemaRpc;
    d.composeGuard = [owner]() -> Task<bool> {
        if (!owner) co_return false;
        co_return co_await owner->guard(KavelinMatureComposeIntent::automationGesture);
    };
    // The actions pass text, type, media, while the state's send takes text, media, type; the
    // reordering here is deliberate.
    d.send = [owner](QString text, QString type, QList<Json> media) -> Task<bool> {
        if (!owner) co_return false;
        co_return co_await owner->send(std::move(text), std::move(media), std::move(type));
    };
    // False once the composer is disposed, disabled or showing another identity than the one
    // captured at creation, even if the state object itself lives on.
    d.inScope = [owner, identity]() {
        return owner && !owner->isDisposed() && owner->inputs().identityKey() == identity && owner->inputs().enabled;
    };
    // A missing or disposed state counts as having a draft. Otherwise text of spaces alone is no
    // draft, but a single pending attachment is one.
    d.hasDraft = [owner]() {
        if (!owner || owner->isDisposed()) return true;
        return !owner->text().text().trimmed().isEmpty() || !owner->pendingAttachments().isEmpty();
    };
    // Both must agree: the composer has to support media, and so does the conversation's channel.
    d.supportsMedia = _extras.supportsMedia && KavelinWorkspaceComposerTransport::supportsMedia(inputs.channel);
    _country = std::make_shared<KavelinMatureCountryActions>(std::move(d));
    return _country;
}

// Takes a finished config and returns it with the country handlers put in; an openPaymentOptions
// already set on it is replaced.
ChatInputBarConfig KavelinMatureComposerInput::withCountryFlow(ChatInputBarConfig config) {
    QPointer<KavelinMatureComposerInput> self = this;
    config.openCountrySuggestions = [self](QString mode) -> Task<void> {
        if (self) co_await self->openCountries(mode, QString());
    };
    // The rail's "Moyens de paiement": the detected country's block goes out at once.
    config.openPaymentOptions = [self]() {
        if (self) self->sendDetectedPaymentCountry();
    };
    // "//" typed opens the list once; what follows it picks among the countries.
    config.filterCountries = [self](QString mode, QString query) {
        if (!self) return;
        // With a burst on screen, typing only filters the suggestions already loaded, with no new
        // request.
        if (self->_burst) {
            // The open burst narrows to the query typed after the token.
            const QList<galbern::GalbernCountry> choices = KavelinMatureCountryActions::countryChoices(self->_burstSuggestions, query);
            self->_burst->update(choices, false, 0);
            return;
        }
        // The flag is set but no burst exists while the countries are still loading; further
        // typing then starts no second load.
        if (self->_countryListOpen) return;
        // The values are passed as parameters, not captured: a coroutine copies its parameters
        // into its frame, while captures would die with this temporary lambda at the first
        // suspension.
        [](QPointer<KavelinMatureComposerInput> input, QString m, QString q) -> Task<void> {
            if (input) co_await input->openCountries(m, q);
        }(self, mode, query);
    };
    return config;
}

// Loads the conversation's countries, then shows those matching the query in a burst over the bar.
// Mode "country" runs the chosen country's sequence, "payment" sends its payment block, and any
// other mode does nothing. The _countryListOpen flag is held from the load until the burst is
// dismissed or a country is chosen, and each early exit on a live widget must release it.
Task<void> KavelinMatureComposerInput::openCountries(QString mode, QString query) {
    if ((mode != QLatin1String("country") && mode != QLatin1String("payment")) || _countryListOpen) co_return;
    const bool payment = mode == QLatin1String("payment");
    QPointer<KavelinMatureComposerInput> self = this;
    QPointer<KavelinMatureComposerState> owner = &_state;
    const std::shared_ptr<KavelinMatureCountryActions> actions = countryActions();
    // Set before the first suspension, so that a second gesture during the load is turned away by
    // the check at the top.
    _countryListOpen = true;
    std::optional<CountryAutomationSuggestions> suggestions;
    std::exception_ptr error;
    try {
        suggestions = co_await actions->loadCountries();
    } catch (...) {
        // Only stored here, because the widget may have gone during the load; that is tested
        // before the error is handled and members are touched.
        error = std::current_exception();
    }
    if (!self) co_return;
    if (error) {
        _countryListOpen = false;
        if (owner) owner->showNotice(mature_country_flow::listFailureText(error));
        co_return;
    }
    // Runs the country sequence. It holds the actions themselves, so the run stays with the
    // conversation the list was opened for.
    const auto pick = [self, owner, actions](galbern::GalbernCountry country) {
        if (!self || !owner) return;
        // A "//" typed to open the list is the gesture's, not a draft.
        const QString typed = owner->text().text().trimmed();
        // "//" or "//fr" is cleared, while "// bonjour" contains a space and stays as the user's
        // text. Clearing also keeps the token from counting as a draft in hasDraft.
        if ((typed.startsWith(QLatin1String("//")) || typed.startsWith(QLatin1String("/*"))) && !typed.contains(QLatin1Char(' ')))
            owner->text().clear();
        [](QPointer<KavelinMatureComposerState> state, std::shared_ptr<KavelinMatureCountryActions> run,
           galbern::GalbernCountry chosen) -> Task<void> {
            if (state) state->showNotice(QStringLiteral("Séquence pays en préparation…"));
            const CountryAutomationOutcome outcome = co_await run->run(chosen);
            // Logged before the state is tested, so a sequence that ends after the composer closed
            // still leaves its trace. The count adds up the four kinds: 2 videos, 1 audio and 1
            // text give sent=4.
            debuglog::writeLine(QStringLiteral("[CountrySequence] %1 success=%2 sent=%3")
                                    .arg(chosen.iso2, outcome.success ? QStringLiteral("true") : QStringLiteral("false"))
                                    .arg(outcome.videos + outcome.audios + outcome.texts + outcome.proofs));
            if (!state) co_return;
            // The outcome's own text wins over the success count; a failure without text shows
            // nothing.
            const std::optional<QString> shown = outcome.shownText();
            if (shown) state->showNotice(message::sanitizeChatUiMessage(*shown, true));
            else if (outcome.success)
                state->showNotice(QStringLiteral("Séquence pays envoyée : %1 élément(s).")
                                      .arg(outcome.videos + outcome.audios + outcome.texts + outcome.proofs));
        }(owner, actions, country);
    };
    // In payment mode the chosen country's payment block goes out through the composer's send.
    const auto payBlock = [self, owner, actions](galbern::GalbernCountry country) {
        if (!self || !owner) return;
        const QString typed = owner->text().text().trimmed();
        if (typed.startsWith(QLatin1String("/*")) && !typed.contains(QLatin1Char(' '))) owner->text().clear();
        [](QPointer<KavelinMatureComposerState> state, std::shared_ptr<KavelinMatureCountryActions> run,
           galbern::GalbernCountry chosen) -> Task<void> {
            // None means the block was sent. An empty text means it was not, but without a notice;
            // the log still says sent=false.
            std::optional<QString> refusal;
            try {
                refusal = co_await run->sendPaymentBlock(chosen);
            } catch (...) {
                refusal = QStringLiteral("Bloc de paiement impossible : ") + mature_country_flow::listFailureText(std::current_exception());
            }
            debuglog::writeLine(QStringLiteral("[PaymentBlock] %1 sent=%2").arg(chosen.iso2, refusal ? QStringLiteral("false") : QStringLiteral("true")));
            if (state && refusal && !refusal->isEmpty()) state->showNotice(message::sanitizeChatUiMessage(*refusal, true));
        }(owner, actions, country);
    };
    // Here the query is the one given when the list was requested; later typing reaches the burst
    // through filterCountries.
    const QList<galbern::GalbernCountry> choices = KavelinMatureCountryActions::countryChoices(*suggestions, query);
    if (choices.isEmpty()) {
        _countryListOpen = false;
        if (owner)
            owner->showNotice(payment ? QStringLiteral("Aucun pays disponible pour le bloc de paiement.")
                                      : QStringLiteral("Aucun pays disponible pour la séquence."));
        co_return;
    }
    // The origin must be in window coordinates because the burst is shown over the whole window:
    // for a bar 600 wide it is the bar's point (300, 0) mapped to the window.
    QWidget *window = _bar ? _bar->window() : nullptr;
    ComposerCountryBurstOverlay::Params params;
    params.mode = mode;
    params.countries = choices;
    params.highlightIndex = 0;
    // The burst opens from the top middle of the bar.
    if (_bar && window) params.origin = QPointF(_bar->mapTo(window, QPoint(_bar->width() / 2, 0)));
    params.onDismiss = [self]() {
        if (self) self->_countryListOpen = false;
    };
    // The flag is released before the sending starts, so another list can be opened while a
    // sequence is still running.
    params.onSelect = [self, pick, payBlock, payment](galbern::GalbernCountry country) {
        if (self) self->_countryListOpen = false;
        if (payment) payBlock(std::move(country));
        else pick(std::move(country));
    };
    params.keyTarget = _bar ? static_cast<QWidget *>(_bar->textField()) : nullptr;
    // Kept whole, not filtered, so that filterCountries can widen the choice again when the user
    // erases part of the query.
    _burstSuggestions = *suggestions;
    _burst = ComposerCountryBurstOverlay::show(window, std::move(params));
    // Without a burst neither onDismiss nor onSelect can come, so the flag is released here; left
    // set, it would block later lists.
    if (!_burst) {
        _countryListOpen = false;
        co_return;
    }
    // Erasing the typed token closes the burst, as Escape would (a gesture's burst has none).
    const QString token = payment ? QStringLiteral("/*") : QStringLiteral("//");
    if (!_state.text().text().contains(token)) co_return;
    QPointer<ComposerCountryBurstOverlay> burst = _burst;
    // The burst is the connection's context object, so Qt drops the connection when the burst is
    // destroyed, and reopened lists do not pile up handlers on the text controller.
    QObject::connect(&_state.text(), &ComposerTextController::valueChanged, _burst, [burst, owner, token]() {
        if (!burst || !owner || burst->isClosing()) return;
        const QString text = owner->text().text();
        if (!text.contains(token)) burst->close();
    });
}

// Sends the payment block of the country detected for the conversation. A refusal is shown as a
// notice, and a country that has to be chosen leads to a prompt and then the payment list. A
// second press while detection runs, or a press while a list is open, is ignored.
Task<void> KavelinMatureComposerInput::sendDetectedPaymentCountry() {
    if (_paymentBusy || _countryListOpen) co_return;
    QPointer<KavelinMatureComposerInput> self = this;
    QPointer<KavelinMatureComposerState> owner = &_state;
    // Kept for the comparison after the prompt: countryActions() gives back this same object only
    // if the conversation id has not changed.
    const std::shared_ptr<KavelinMatureCountryActions> actions = countryActions();
    _paymentBusy = true;
    Task<KavelinMatureCountryActions::PaymentDetection> detecting = actions->sendDetectedPaymentBlock();
    const KavelinMatureCountryActions::PaymentDetection detection = co_await std::move(detecting);
    if (!self) co_return;
    // Released before the prompt, since the flag covers the detection alone.
    _paymentBusy = false;
    debuglog::writeLine(QStringLiteral("[PaymentBlock] detected kind=%1").arg(int(detection.kind)));
    using Kind = KavelinMatureCountryActions::PaymentDetection::Kind;
    if (detection.kind == Kind::refused && owner) owner->showNotice(message::sanitizeChatUiMessage(detection.notice, true));
    // Only chooseCountry goes on; the other results end here.
    if (detection.kind != Kind::chooseCountry) co_return;
    Task<bool> asking = message::chooseMissingPaymentCountry(_bar ? _bar->window() : window());
    const bool choose = co_await std::move(asking);
    // A conversation changed meanwhile has its own actions: nothing opens for the old one.
    if (!self || !choose || actions != countryActions()) co_return;
    co_await openCountries(QStringLiteral("payment"), QString());
}

} // namespace kavelin::mature_workspace
