/*
 * Runs the country picker from opening to the chosen country's action. The openers and typed
 * queries meet in loadAndFilterCountries, which waits out the debounce and then starts
 * performCountrySearch; that fills the shared _state with the list and highlight. selectCountry
 * ends the picker, removes the typed token and awaits the host's automation or the payment path.
 * Code that awaits holds a QPointer to the controller and checks it before touching members again,
 * because the widget can be destroyed during the wait.
 */
#include "composer/composer_controller.h"

#include "chat_services/chat_backend_failure.h"
#include "runtime/diagnostics/debug_log.h"

#include <algorithm>
#include <exception>

namespace kavelin::message {

// The country picker's flow: how a picker session starts (typed token, gesture or hook), the
// 220 ms search that loads the countries once and filters them locally, the guards that drop a
// result for a stale request or a dismissed session, and what a chosen country runs.

namespace composer_country_flow {

QString lower(const QString &text) { return text.toLower(); }

// Accented letters sort after z: "Éthiopie" becomes "éthiopie", whose first unit is 0xE9, so it
// lands behind "zambie" at 0x7A.
bool lessByName(const galbern::GalbernCountry &a, const galbern::GalbernCountry &b) {
    return lower(a.name) < lower(b.name); // plain code-unit order
}

// The French text of an error for a notice, never the raw exception: the country tools' own
// messages as they are, anything else through the chat's failure classes.
QString errorText(std::exception_ptr error) {
    // Rethrowing is how the stored error gets its type back. The pointer must not be null, which
    // callers ensure by testing it first. The empty last handler lets other types fall through to
    // the general message.
    try {
        std::rethrow_exception(error);
    } catch (const CountryAutomationException &e) {
        return sanitizeChatUiMessage(e.message(), true);
    } catch (const CountryStateError &e) {
        return sanitizeChatUiMessage(e.message(), true);
    } catch (...) {
    }
    return friendlyChatLoadFailureMessage(error);
}

// For the log only: the raw what() text is cut to 300 characters, and a thrown value that is not a
// std::exception has no text to read.
QString debugText(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception &e) {
        return QString::fromUtf8(e.what()).left(300);
    } catch (...) {
    }
    return QStringLiteral("unknown error");
}

} // namespace composer_country_flow

Task<void> ComposerController::openCountrySuggestionsForMode(SlashMode mode) {
    // Every opener asks the same access test as the typed shortcuts.
    if (!_support.hasKavelinAccess()) co_return;
    // Taken before the first await; afterwards no member may be read until this pointer has been
    // tested.
    QPointer<ComposerController> self = this;
    // A copy, so the callable stays alive while it is awaited even if the bar's configuration is
    // replaced meanwhile. With no guard set the answer is a refusal, not a permission.
    const ChatInputBarConfig::Guard guard = bar().beforeAutomationGesture;
    const bool allowed = guard ? co_await guard() : false;
    if (!self || !allowed || !mounted()) co_return;
    _state.slashMode = mode;
    _state.manualCountryMode = true;
    const ComposerTextValue value = bar().controller ? bar().controller->value() : ComposerTextValue();
    // A gesture has no typed token, so the caret stands in for its start, or the end of the text
    // when there is no selection. With the caret at 8, typing "fr" moves it to 10, and
    // clearCountryToken later removes exactly positions 8 to 10.
    _state.slashStart = value.selectionBase >= 0 ? value.selectionBase : int(value.text.size());
    _state.beginCountryOverlaySession(true, mode, QString());
    _state.countryBurstOrigin = _state.tapBurstOrigin ? *_state.tapBurstOrigin : burstOriginFromComposerInput(QSizeF());
    // The empty query lists every country, and a load is forced only while none are in memory.
    loadAndFilterCountries(QString(), _state.allCountries.isEmpty());
}

Task<void> ComposerController::openCountrySuggestionsManually() {
    co_await openCountrySuggestionsForMode(SlashMode::country);
}

Task<void> ComposerController::openPaymentCountrySuggestionsManually() {
    // Done before anything is awaited, so a pending tap on the add button cannot fire while the
    // payment picker opens.
    _state.addButtonTapTimer.cancel();
    _state.addButtonTapTimer = Timer();
    co_await openCountrySuggestionsForMode(SlashMode::payment);
}

// The task is not awaited: the hook returns without learning whether the picker opened.
void ComposerController::openCountrySequenceFromRegisteredHook() { openCountrySuggestionsManually(); }

void ComposerController::openPaymentOptionsFromRegisteredHook() { sendDetectedPaymentCountry(); }

// Each call cancels the search still waiting, so only the last query of a quick burst runs. With
// "f" typed at 0 ms and "fr" at 100 ms, one search starts at 320 ms, for "fr".
void ComposerController::loadAndFilterCountries(const QString &query, bool forceRefresh) {
    _state.searchDebounce.cancel();
    // This number travels with the timer into the search, which uses it to tell whether its
    // session is still the live one.
    const int session = _state.beginCountryOverlaySession(forceRefresh, _state.slashMode.value_or(SlashMode::country), query);
    _state.countryBurstOrigin = _state.tapBurstOrigin ? *_state.tapBurstOrigin : burstOriginFromComposerInput(QSizeF());
    QPointer<ComposerController> self = this;
    // The query and flags are captured by value because the timer fires after this call has
    // returned, possibly after the controller is gone.
    _state.searchDebounce = _support.clock().singleShot(searchDebounceMicros, [self, query, forceRefresh, session]() {
        if (self) self->performCountrySearch(query, forceRefresh, session);
    });
}

Task<void> ComposerController::performCountrySearch(QString query, bool forceRefresh, int session) {
    namespace d = composer_country_flow;
    QPointer<ComposerController> self = this;
    const int request = _state.beginCountrySearchRequest();
    // The pointer test must stay first, since the other three dereference it. Both numbers matter:
    // the request fails when a search is superseded, the session when the picker is dismissed.
    const auto live = [self, request, session]() {
        return self && self->mounted() && self->_state.isCountrySearchRequestLive(request) &&
               self->_state.isCountryOverlaySessionLive(session);
    };
    refresh([this]() {
        _state.countriesLoading = true;
        _state.showCountrySuggestions = true;
    });
    refreshCountryOverlayVisibility(session);
    // Kept outside the try so that the cleanup below runs for success and failure alike, after the
    // check that the controller still exists.
    std::exception_ptr error;
    try {
        bool skip = false;
        if (_state.allCountries.isEmpty() || forceRefresh) {
            // Copied for the same reason as the guard above: it must outlive the await. Without a
            // loader the list becomes empty and the picker hides.
            const std::function<Task<CountryAutomationSuggestions>()> load = bar().loadCountrySuggestions;
            CountryAutomationSuggestions loaded;
            if (load) loaded = co_await load();
            // Two different exits: a destroyed controller leaves at once, while a stale search
            // only skips its result and still reaches the loading flag at the end.
            if (!self) co_return;
            if (!live()) skip = true;
            else {
                _state.allCountries = loaded.countries;
                _state.preferredCountryIso = _support.resolvePreferredCountryIso(_state.allCountries, loaded.detectedIso2);
            }
        }
        if (!skip && live()) {
            // Searches that skip the load pass here too, so the stored code is checked against the
            // list now in memory.
            _state.preferredCountryIso = _support.resolvePreferredCountryIso(_state.allCountries, _state.preferredCountryIso);
            const QList<galbern::GalbernCountry> filtered = filterCountries(query);
            // The list and its highlight change together, so the index always belongs to the list
            // on show. The capture is by reference, so refresh has to run this before filtered
            // goes out of scope.
            refresh([this, &filtered]() {
                _state.countrySuggestions = filtered;
                _state.countryIndex = preferredCountryHighlight(filtered);
                _state.showCountrySuggestions = !filtered.isEmpty();
            });
            refreshCountryOverlayVisibility(session);
        }
    } catch (...) {
        error = std::current_exception();
    }
    if (!self) co_return;
    if (error) {
        debuglog::writeLine(QStringLiteral("[ChatInputBar] country search failed: ") + d::debugText(error));
        // The session stays live: typing on may search again; the token and mode are cleared.
        if (live()) dismissCountrySuggestions(true, false);
    }
    // Only the live request may clear the flag; an older one finishing late would otherwise switch
    // off the loading state of its successor.
    if (_state.isCountrySearchRequestLive(request)) {
        if (mounted() && _state.isCountryOverlaySessionLive(session)) {
            refresh([this]() { _state.countriesLoading = false; });
            refreshCountryOverlayVisibility(session);
        } else {
            // The picker is dismissed or unmounted, so the flag is reset without a redraw.
            _state.countriesLoading = false;
        }
    }
}

QList<galbern::GalbernCountry> ComposerController::filterCountries(const QString &query) const {
    namespace d = composer_country_flow;
    const QString q = query.trimmed().toLower();
    // The plus is dropped for phone codes only: "+33" finds a code containing "33", while names
    // and labels are still searched for "+33". A lone "+" leaves an empty string, which every code
    // contains.
    const QString q2 = q.startsWith(QLatin1Char('+')) ? q.mid(1) : q;
    QList<galbern::GalbernCountry> kept;
    for (const galbern::GalbernCountry &country : _state.allCountries) {
        const bool match = q.isEmpty() || d::lower(country.name).contains(q) || d::lower(country.iso2).contains(q) ||
                           d::lower(country.phoneCode).contains(q2) ||
                           (!country.label.isEmpty() && d::lower(country.label).contains(q));
        if (match) kept.append(country);
    }
    std::stable_sort(kept.begin(), kept.end(), d::lessByName);
    // Only an unfiltered list is reordered. With "FR" preferred, Allemagne, Belgique, France
    // becomes France, Allemagne, Belgique. The preferred code must be upper case, as only the
    // country's side is converted.
    if (q.isEmpty() && _state.preferredCountryIso) {
        const QString preferred = *_state.preferredCountryIso;
        std::stable_sort(kept.begin(), kept.end(), [&preferred](const galbern::GalbernCountry &a, const galbern::GalbernCountry &b) {
            const bool aFirst = a.iso2.toUpper() == preferred;
            const bool bFirst = b.iso2.toUpper() == preferred;
            if (aFirst != bFirst) return aFirst;
            return d::lessByName(a, b);
        });
    }
    return kept;
}

// A typed query keeps name order, so the preferred row may be lower down: for Danemark, France,
// Irlande and "FR" this gives 1. Without a match the first row is used, and 0 also stands for an
// empty list.
int ComposerController::preferredCountryHighlight(const QList<galbern::GalbernCountry> &list) const {
    if (list.isEmpty() || !_state.preferredCountryIso) return 0;
    for (int i = 0; i < list.size(); ++i)
        if (list[i].iso2.toUpper() == *_state.preferredCountryIso) return i;
    return 0;
}

// No value means the user has already been told of the failure and nothing more should be shown.
std::optional<QString> ComposerController::countrySequenceNotice(const galbern::GalbernCountry &country,
                                                                 const CountryAutomationOutcome &outcome) {
    const QString name = country.name.trimmed();
    const QString label = name.isEmpty() ? country.iso2.toUpper() : name;
    if (!outcome.success) {
        if (outcome.failure && outcome.failure->alreadyNotified) return std::nullopt;
        if (!outcome.failure || outcome.failure->userMessage.isEmpty()) return QStringLiteral("Sequence impossible.");
        return outcome.failure->userMessage;
    }
    const QString message = outcome.notice.value_or(QString());
    const QString note = message.trimmed();
    // With nothing queued, the automation's own note replaces a summary made of zeros.
    if (outcome.videos == 0 && outcome.audios == 0 && outcome.texts == 0 && outcome.proofs == 0 && !note.isEmpty()) return note;
    const auto plural = [](int n) { return n >= 2 ? QStringLiteral("s") : QString(); };
    // For France with 2 videos, 1 audio, 0 texts and 1 proof: "Sequence mise en file : France - 2
    // videos - 1 audio - 0 texte - 1 preuve". As usual in French, zero takes the singular.
    QString text = QStringLiteral("Sequence mise en file : ") + label + QStringLiteral(" - ") + QString::number(outcome.videos) +
                   QStringLiteral(" video") + plural(outcome.videos) + QStringLiteral(" - ") + QString::number(outcome.audios) +
                   QStringLiteral(" audio - ") + QString::number(outcome.texts) + QStringLiteral(" texte") + plural(outcome.texts) +
                   QStringLiteral(" - ") + QString::number(outcome.proofs) + QStringLiteral(" preuve") + plural(outcome.proofs);
    if (!message.isEmpty()) text += QLatin1Char('\n') + message;
    return text;
}

// The country is taken by value because a reference into the suggestion list could dangle once the
// list changes during an await.
Task<void> ComposerController::selectCountry(galbern::GalbernCountry country) {
    namespace d = composer_country_flow;
    // Read before the picker is dismissed, since the branch and the error wording below still need
    // it.
    const SlashMode mode = _state.slashMode.value_or(SlashMode::country);
    if (_state.countryActionBusy) {
        _support.showNotice(QStringLiteral("Une action Galbern est deja en preparation..."));
        co_return;
    }
    QPointer<ComposerController> self = this;
    // Set before the first await, so a second choice made meanwhile meets the test above. Every
    // path on which the controller survives must reach the reset at the end.
    _state.countryActionBusy = true;
    // Must come before the dismissal: it relies on the token start and mode that a dismissal may
    // clear.
    clearCountryToken();
    dismissCountrySuggestions();
    std::exception_ptr error;
    try {
        if (mode == SlashMode::payment) {
            co_await selectPaymentCountry(country);
        } else {
            const std::function<Task<CountryAutomationOutcome>(galbern::GalbernCountry)> run = bar().runCountryAutomation;
            CountryAutomationOutcome outcome;
            if (run) outcome = co_await run(country);
            if (self && mounted()) {
                if (const std::optional<QString> notice = countrySequenceNotice(country, outcome)) _support.showNotice(*notice);
            }
        }
    } catch (...) {
        error = std::current_exception();
    }
    if (!self) co_return;
    if (error) {
        debuglog::writeLine(QStringLiteral("[ChatInputBar] galbern country selection failed: ") + d::debugText(error));
        _support.showNotice((mode == SlashMode::payment ? QStringLiteral("Bloc de paiement impossible : ")
                                                        : QStringLiteral("Sequence impossible : ")) +
                            d::errorText(error));
    }
    if (mounted()) refresh([this]() { _state.countryActionBusy = false; });
    else _state.countryActionBusy = false;
}

// Cuts the text between the token's start and the caret. In "Salut /fr ok" with start 6 and caret
// 9, "Salut " and " ok" are joined and the caret returns to 6.
void ComposerController::clearCountryToken() {
    if (!_state.slashStart) return;
    const SlashMode mode = _state.slashMode.value_or(SlashMode::country);
    if (mode != SlashMode::country && mode != SlashMode::payment) return;
    ComposerTextController *text = bar().controller;
    if (!text) return;
    const ComposerTextValue value = text->value();
    const int length = int(value.text.size());
    const int caret = std::clamp(value.selectionBase >= 0 ? value.selectionBase : length, 0, length);
    // Clamped because the text may have become shorter since the start was noted.
    const int start = std::clamp(*_state.slashStart, 0, length);
    if (caret < start) return;
    const QString next = value.text.left(start) + value.text.mid(caret);
    // Leaves before the skip flag is set; with no change to consume it, the flag could swallow the
    // user's next edit.
    if (next == value.text) return;
    // The composer's own edit: the host's edit guard does not get to undo it.
    _state.skipNextTextChange = true;
    text->setValue(ComposerTextValue::collapsed(next, start));
}

} // namespace kavelin::message
