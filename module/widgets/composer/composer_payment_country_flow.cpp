/*
 * Works out the contact's country and sends that country's payment text through the composer.
 * sendDetectedPaymentCountry looks for the detected country in the commerce context and, without
 * exactly one match, asks the agent and may open the manual picker. selectPaymentCountry then
 * authorises, obtains the country service, builds the block and hands its text to the offer
 * bridge. The bridge's send callback, sendTextAsDraft, puts the text in the input field and calls
 * send(). _countryService is kept between calls, and countryActionBusy stops a second detection
 * while one runs.
 */
#include "composer/composer_controller.h"

#include "chat_values/phone_country_rules.h"
#include "composer/composer_text_policy.h"
#include "composer/payment_country_prompt.h"
#include "runtime/diagnostics/debug_log.h"

namespace kavelin::message {

// The payment block: the detected country's block from the payment-options action, the chosen
// country's from the payment picker. Both go out through the offer bridge, so they pass the same
// authorisation, send lock and Queue Payment confirmation as a typed text; every await is
// followed by the test that the composer still speaks for the same conversation and person.

namespace composer_payment {

// Shown for any exception in the detection path; the text of a std::exception goes only to the
// log, cut to 300 characters.
const QString kUnavailable = QStringLiteral("Moyens de paiement indisponibles. Vérifiez la configuration de cette workspace.");

// Gives a trimmed upper-case code, or nothing when the result is not two ASCII letters: " fr "
// gives "FR", while "FRA" and "" give nullopt. Codes are compared only in this form.
std::optional<QString> normalizedIso(const std::optional<QString> &code) {
    if (!code) return std::nullopt;
    const QString iso = code->trimmed().toUpper();
    if (!isTwoAsciiLetters(iso)) return std::nullopt;
    return iso;
}

// Keeps ASCII digits only, so "+33 6 12" becomes "33612" and can be compared with a dial code
// written "+33" or "33". Digits of other scripts are dropped.
QString digitsOf(const QString &text) {
    QString out;
    for (const QChar c : text)
        if (c >= QLatin1Char('0') && c <= QLatin1Char('9')) out.append(c);
    return out;
}

} // namespace composer_payment

// Collects up to four guesses in falling order of trust: the dial code, the configured hint,
// isoFromPhone and the caller's fallback. The first one present in the countries list wins, and an
// unlisted one is returned only when no guess is listed.
std::optional<QString> ComposerSupport::resolvePreferredCountryIso(const QList<galbern::GalbernCountry> &countries,
                                                                   const std::optional<QString> &fallback) const {
    namespace d = composer_payment;
    // A missing guess is refused first, because a country whose iso2 does not normalise is also
    // nullopt and would otherwise compare equal to it.
    const auto listed = [&countries](const std::optional<QString> &iso) {
        if (!iso) return false;
        for (const galbern::GalbernCountry &country : countries)
            if (d::normalizedIso(country.iso2) == iso) return true;
        return false;
    };
    // The first of the two phone fields that is not blank is used; phoneNormalized counts only
    // when phone is missing or blank.
    std::optional<QString> phone;
    for (const std::optional<QString> &candidate : {_bar.phone, _bar.phoneNormalized})
        if (candidate && !candidate->trimmed().isEmpty()) {
            phone = candidate->trimmed();
            break;
        }
    // 1. The longest dial code the phone's digits begin with; the first on a tie.
    std::optional<QString> fromPrefix;
    const QString digits = phone ? d::digitsOf(*phone) : QString();
    if (!digits.isEmpty()) {
        int best = 0;
        for (const galbern::GalbernCountry &country : countries) {
            const QString code = d::digitsOf(country.phoneCode);
            // The "<=" keeps the earlier country on equal length. With digits "1868555", code "1"
            // sets best to 1 and code "1868" then replaces it with 4; a second country with code
            // "1868" changes nothing. An empty code is skipped because every string starts with
            // it.
            if (code.isEmpty() || !digits.startsWith(code) || int(code.size()) <= best) continue;
            best = int(code.size());
            fromPrefix = d::normalizedIso(country.iso2);
        }
    }
    const std::optional<QString> hint = d::normalizedIso(_bar.countryIsoHint);
    const std::optional<QString> fromPhone = d::normalizedIso(phone ? isoFromPhone(phone) : std::nullopt);
    const std::optional<QString> given = d::normalizedIso(fallback);
    // With no dial code match, hint "BE" unlisted and isoFromPhone giving "FR" listed, this pass
    // returns "FR". If "FR" were unlisted too, the second pass would return "BE", the first guess
    // that exists.
    for (const std::optional<QString> &candidate : {fromPrefix, hint, fromPhone, given})
        if (listed(candidate)) return candidate;
    for (const std::optional<QString> &candidate : {fromPrefix, hint, fromPhone, given})
        if (candidate) return candidate;
    return std::nullopt;
}

// Reuses the kept service only while it belongs to the present conversation and its actor is still
// current; otherwise a new one is created and replaces it. The conversation may change during the
// wait, so callers test again before they use the result.
Task<std::shared_ptr<CountryAutomationService>> ComposerSupport::ensurePickerCountryAutomationService() {
    const QString conversationId = _bar.conversationId;
    if (_countryService && _countryService->conversationId() == conversationId && _countryService->actorIsCurrent()) {
        std::shared_ptr<CountryAutomationService> kept = _countryService;
        co_return kept;
    }
    Task<std::shared_ptr<CountryAutomationService>> creating = CountryAutomationService::create(conversationId, backend());
    std::shared_ptr<CountryAutomationService> service = co_await std::move(creating);
    _countryService = service;
    co_return service;
}

// Builds the bridge's callbacks around a weak pointer to the composer, since the bridge can
// outlive it: once the composer is gone, authorise and send answer false and the other two do
// nothing. The key, conversation and user are copies taken at creation, so later callbacks still
// refer to the person the action began with.
std::shared_ptr<ombrevo::OmbrevoConversationActions>
ComposerController::ombrevoConversationActions(QString cacheKey, QString conversationId, std::function<bool()> isCurrent,
                                               std::optional<QString> userId) {
    QPointer<ComposerController> self = this;
    ombrevo::OmbrevoConversationActions::Callbacks c;
    c.isCurrent = isCurrent;
    c.authorise = [self]() -> Task<bool> {
        if (!self) co_return false;
        // Fails closed: a host that gives no guard authorises nothing.
        const ChatInputBarConfig::Guard guard = self->bar().beforeAutomationGesture;
        co_return guard ? co_await guard() : false;
    };
    c.insert = [self](QString text) {
        if (self) self->insertCountryTextIntoComposer(text);
    };
    c.send = [self](QString text) -> Task<bool> {
        if (!self) co_return false;
        co_return co_await self->sendTextAsDraft(std::move(text));
    };
    // The payment revision is read when the text has been inserted, not when the bridge is built,
    // so it is the one in force at that moment.
    c.afterInsert = [self, cacheKey, conversationId, userId](QString text) {
        if (self) self->confirmPaymentText(text, cacheKey, conversationId, self->queuePaymentRevision(), userId);
    };
    return std::make_shared<ombrevo::OmbrevoConversationActions>(std::move(c));
}

// Sends a ready text by making it the draft and calling send(). It refuses with a notice when
// attachments, waiting quick-reply media or voice work are present, because these could be mixed
// up with the payment text.
Task<bool> ComposerController::sendTextAsDraft(QString text) {
    const QString refused = QStringLiteral("Un brouillon ou une pièce jointe est déjà présent. Utilisez Insérer pour le relire.");
    if (_support.hasPendingAttachments() || !_state.pendingQuickReplyMedia.isEmpty() || _state.inlineVoiceOpen ||
        _state.voiceBusy) {
        _support.showNotice(refused);
        co_return false;
    }
    ComposerTextController *field = bar().controller;
    const QString draft = field ? field->text().trimmed() : QString();
    // A draft that already equals the text, apart from outer spaces, is accepted: the same block
    // inserted earlier can be sent without clearing the field.
    if (!draft.isEmpty() && draft != text.trimmed()) {
        _support.showNotice(refused);
        co_return false;
    }
    // The field is written only when its text differs. Without a change event to consume it,
    // skipNextTextChange would stay up and exempt the next typed edit from the host's guard.
    if (field && field->text() != text) {
        // The composer's own edit: the host's edit guard does not get to undo it.
        _state.skipNextTextChange = true;
        field->setValue(ComposerTextValue::collapsed(text, int(text.size())));
    }
    _support.rebuild();
    co_return co_await send();
}

// Merges the text into the draft without sending it. The skip flag is raised only when the merged
// value differs from the present one, so that a change event follows to take it down.
void ComposerController::insertCountryTextIntoComposer(const QString &text) {
    ComposerTextController *field = bar().controller;
    if (!field) return;
    const ComposerTextValue next = mergeComposerInsertValue(field->value(), text);
    if (next != field->value()) {
        _state.skipNextTextChange = true;
        field->setValue(next);
    }
    _support.rebuild();
    _support.refocusInput();
}

// Sends the payment block of one country. The conversation, user and actor key are recorded at the
// start, and each later step runs only while all three still hold.
Task<void> ComposerController::selectPaymentCountry(galbern::GalbernCountry country) {
    QPointer<ComposerController> self = this;
    const QString conversationId = bar().conversationId;
    const std::optional<QString> userId = _support.signedInUserId();
    const QString cacheKey = _support.stableActorKey();
    // self is tested first, as the calls after it need a live composer. A signed-out user never
    // counts as current, even if the user is also missing later.
    const auto current = [self, conversationId, userId, cacheKey]() {
        return self && self->mounted() && userId.has_value() && self->bar().conversationId == conversationId &&
               self->support().signedInUserId() == userId && self->support().stableActorKey() == cacheKey;
    };
    if (!current() || !isComposerIdleForQuickReplyDispatch() || _state.sendLocked) {
        _support.showNotice(QStringLiteral("Un brouillon ou une pièce jointe est présent."));
        co_return;
    }
    const std::shared_ptr<ombrevo::OmbrevoConversationActions> actions =
        ombrevoConversationActions(cacheKey, conversationId, current, userId);
    // Authorisation comes before the service and the block are requested, so a refusal costs no
    // further work.
    const bool authorised = co_await actions->authorizeInsertion();
    if (!authorised || !current()) co_return;
    Task<std::shared_ptr<CountryAutomationService>> ensuring = _support.ensurePickerCountryAutomationService();
    const std::shared_ptr<CountryAutomationService> service = co_await std::move(ensuring);
    if (!current()) co_return;
    Task<CountryPaymentBlockResult> building = service->buildPaymentBlock(country);
    const CountryPaymentBlockResult block = co_await std::move(building);
    if (!current()) co_return;
    co_await actions->sendText(block.text);
}

// Runs the detected-country action from end to end. Each way out after the busy flag is raised
// must call release, or later calls would return at the first line.
Task<void> ComposerController::sendDetectedPaymentCountry() {
    if (_state.countryActionBusy || _state.sendLocked) co_return;
    QPointer<ComposerController> self = this;
    const QString conversationId = bar().conversationId;
    const std::optional<QString> userId = _support.signedInUserId();
    const std::function<bool()> current = stillOnConversation(conversationId, userId);
    if (!current()) co_return;
    _state.countryActionBusy = true;
    const auto release = [self]() {
        if (self) self->_state.countryActionBusy = false;
    };
    if (!isComposerIdleForQuickReplyDispatch()) {
        _support.showNotice(QStringLiteral("Un brouillon est présent. Envoyez-le ou retirez-le avant cette action."));
        release();
        co_return;
    }
    // Only records the agent's answer; the picker opens after the try block, once the busy flag is
    // down.
    bool choose = false;
    try {
        const ChatInputBarConfig::Guard guard = bar().beforeAutomationGesture;
        // A host that gives no guard counts as a refusal, as in the bridge's authorise callback.
        const bool allowed = guard ? co_await guard() : false;
        if (!allowed || !current()) {
            release();
            co_return;
        }
        Task<std::shared_ptr<CountryAutomationService>> ensuring = _support.ensurePickerCountryAutomationService();
        const std::shared_ptr<CountryAutomationService> service = co_await std::move(ensuring);
        if (!current()) {
            release();
            co_return;
        }
        Task<KavelinCommerceContext> loading = service->commerce().load();
        const KavelinCommerceContext context = co_await std::move(loading);
        if (!current()) {
            release();
            co_return;
        }
        context.require(QStringLiteral("payment_options"));
        // A missing detected code becomes an empty string, which leaves matches empty and leads to
        // the question for the agent.
        const QString detected = context.detectedIso2.value_or(QString()).trimmed().toUpper();
        QList<galbern::GalbernCountry> matches;
        if (!detected.isEmpty())
            for (const galbern::GalbernCountry &country : context.countries)
                if (country.iso2.trimmed().toUpper() == detected) matches.append(country);
        // Exactly one match is sent at once. With "FR" detected, one "FR" entry is selected, while
        // none or two entries lead to the prompt rather than to a guess.
        if (matches.size() == 1) {
            co_await selectPaymentCountry(matches.first());
        } else {
            // Missing or ambiguous: the agent picks the country.
            QWidget *view = _support.viewContext();
            if (!view || !mounted()) {
                release();
                co_return;
            }
            Task<bool> asking = chooseMissingPaymentCountry(view->window());
            choose = co_await std::move(asking);
        }
    } catch (const std::exception &e) {
        debuglog::writeLine(QStringLiteral("[ChatInputBar] payment detection failed: ") + QString::fromUtf8(e.what()).left(300));
        if (current()) self->support().showNotice(composer_payment::kUnavailable);
    } catch (...) {
        if (current()) self->support().showNotice(composer_payment::kUnavailable);
    }
    if (!self) co_return;
    release();
    if (choose && current()) co_await openPaymentCountrySuggestionsManually();
}

} // namespace kavelin::message
