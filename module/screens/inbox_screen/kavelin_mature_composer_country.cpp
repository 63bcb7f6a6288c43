// The inbox composer's country tools for the shared picker: the conversation's countries and the
// run of the chosen one's sequence, each item through the composer's own send.
#include "inbox_screen/kavelin_mature_composer_input.h"

#include "inbox_screen/kavelin_mature_composer_state.h"
#include "inbox_outbox/kavelin_mature_composer_transport.h"
#include "inbox_screen/kavelin_mature_country_actions.h"
#include "runtime/diagnostics/debug_log.h"
#include "workspace_actions/kavelin_workspace_action_transport.h"

#include <QPointer>

namespace kavelin::mature_workspace {

std::shared_ptr<KavelinMatureCountryActions> KavelinMatureComposerInput::countryActions() {
    const KavelinMatureComposerInputs &inputs = _state.inputs();
    // Reused while the conversation id is the same. For another conversation a new object replaces
    // it, and a run still holding the old shared pointer keeps that one alive.
    if (_country && _country->conversationId() == inputs.conversationId) return _country;
    // The callbacks below may outlive the composer's state, so they hold it weakly and test it on
    // each call.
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
    // The arguments change order here: the sequence gives text, type, media, while the state's
    // send takes text, media, type.
    d.send = [owner](QString text, QString type, QList<Json> media) -> Task<bool> {
        if (!owner) co_return false;
        co_return co_await owner->send(std::move(text), std::move(media), std::move(type));
    };
    // Compares the identity taken at creation with the present one, so a sequence that began in
    // one conversation finds itself out of scope in another, or once the composer is disabled.
    d.inScope = [owner, identity]() {
        return owner && !owner->isDisposed() && owner->inputs().identityKey() == identity && owner->inputs().enabled;
    };
    // A state that is gone or disposed answers true, as if a draft were there. Otherwise text of
    // spaces alone is no draft, but one pending attachment is enough.
    d.hasDraft = [owner]() {
        if (!owner || owner->isDisposed()) return true;
        return !owner->text().text().trimmed().isEmpty() || !owner->pendingAttachments().isEmpty();
    };
    // Both the host's setting and the channel must allow media.
    d.supportsMedia = _extras.supportsMedia && KavelinWorkspaceComposerTransport::supportsMedia(inputs.channel);
    _country = std::make_shared<KavelinMatureCountryActions>(std::move(d));
    return _country;
}

// Takes the configuration by value and returns it with the two country callbacks replaced; the
// other fields pass through unchanged.
ChatInputBarConfig KavelinMatureComposerInput::withCountryFlow(ChatInputBarConfig config) {
    QPointer<KavelinMatureComposerInput> self = this;
    // The composer's picker lists the conversation's countries and runs the chosen one's
    // sequence; the payment block goes through the composer's own flow.
    config.loadCountrySuggestions = [self]() -> Task<CountryAutomationSuggestions> {
        if (!self) co_return CountryAutomationSuggestions{};
        // The local shared pointer keeps the object alive across the await, even if
        // countryActions() replaces the member meanwhile.
        const std::shared_ptr<KavelinMatureCountryActions> actions = self->countryActions();
        co_return co_await actions->loadCountries();
    };
    config.runCountryAutomation = [self](galbern::GalbernCountry country) -> Task<CountryAutomationOutcome> {
        if (!self) co_return CountryAutomationOutcome{};
        const std::shared_ptr<KavelinMatureCountryActions> actions = self->countryActions();
        const CountryAutomationOutcome outcome = co_await actions->run(country);
        // The sent figure adds up all four kinds: 2 videos, 1 audio, 3 texts and 0 proofs are
        // logged as sent=6.
        debuglog::writeLine(QStringLiteral("[CountrySequence] %1 success=%2 sent=%3")
                                .arg(country.iso2, outcome.success ? QStringLiteral("true") : QStringLiteral("false"))
                                .arg(outcome.videos + outcome.audios + outcome.texts + outcome.proofs));
        co_return outcome;
    };
    return config;
}

} // namespace kavelin::mature_workspace
