/*
 * Turns each edit of the draft into the right suggestion list. onTextChanged puts new text before
 * the host's guard and passes accepted values to handleTextChange, which asks detectSlash for the
 * token at the caret and opens quick replies or countries. Quick-reply searches are debounced and
 * numbered, so a late answer to an older query is dropped. The methods share lastTextValue, the
 * last accepted value, and skipNextTextChange, which lets one edit made by the composer itself
 * pass without the guard.
 */
#include "composer/composer_controller.h"

#include "chat_models/quick_reply_rules.h"
#include "runtime/diagnostics/debug_log.h"
#include "app_services/safe_supabase_failure.h"

namespace kavelin::message {

using namespace kavelin::services;

// Every change of the draft passes here: the host may veto it, then the shortcut token before
// the caret decides which suggestions open.

namespace composer_flow {

// These four characters end a token. Other Unicode spaces do not, but detectSlash refuses a token
// that contains one.
bool isTokenSpace(QChar c) { return c == QLatin1Char(' ') || c == QLatin1Char('\n') || c == QLatin1Char('\r') || c == QLatin1Char('\t'); }

} // namespace composer_flow

// Handles one change event. It watches the field through a weak pointer, because the field can be
// replaced or destroyed while the guard is awaited.
Task<void> ComposerController::onTextChanged() {
    QPointer<ComposerTextController> text = _listened;
    if (!text) co_return;
    // The flag serves one event and is lowered here. The value is still recorded and handled, so
    // the suggestions follow the composer's own edits too.
    if (_state.skipNextTextChange) {
        const ComposerTextValue value = text->value();
        _state.skipNextTextChange = false;
        const ComposerTextValue previous = _state.lastTextValue.value_or(value);
        _state.lastTextValue = value;
        handleTextChange(value, previous);
        co_return;
    }
    // Edits that arrive while the host's guard is awaited wait behind it: the running check
    // takes up the latest value when it ends.
    if (_state.textChangeGuardRunning) co_return;

    QPointer<ComposerController> self = this;
    ComposerTextValue previous = _state.lastTextValue.value_or(text->value());
    // Suppose "a" was accepted, "ab" is being checked and "abc" arrives. If "ab" is allowed it
    // becomes previous, and the next round checks "ab" to "abc"; if it is refused, previous stays
    // "a" and the round checks "a" to "abc".
    while (true) {
        const ComposerTextValue value = text->value();
        // Only the caret or selection moved, so the host is not asked; the token at the caret may
        // still have changed, hence the call.
        if (value.text == previous.text) {
            _state.lastTextValue = value;
            handleTextChange(value, previous);
            co_return;
        }
        // A copy in this frame: the host may replace its configuration while we wait.
        const ChatInputBarConfig::TextGuard guard = bar().beforeTextChange;
        bool allowed = true;
        if (guard) {
            _state.textChangeGuardRunning = true;
            try {
                allowed = co_await guard(previous, value);
            } catch (...) {
                // The flag must also come down when the guard throws, or every later edit without
                // the skip flag would return early as if a check were still running.
                if (self) self->_state.textChangeGuardRunning = false;
                throw;
            }
            if (!self) co_return;
            _state.textChangeGuardRunning = false;
        }
        // The wait may have outlasted the widget or the field; a value from a field no longer
        // listened to must not be recorded.
        if (!mounted() || !text || _listened != text) co_return;
        const ComposerTextValue latest = text->value();
        if (!allowed) {
            // A newer edit came meanwhile: it is checked against the last accepted value.
            if (latest != value) continue;
            _state.skipNextTextChange = true;
            text->setValue(previous); // its change event passes through the skip above
            // The flag still up means no event consumed it during setValue. The event's work is
            // then done here, so the flag cannot exempt the next typed edit.
            if (_state.skipNextTextChange) {
                _state.skipNextTextChange = false;
                _state.lastTextValue = previous;
                handleTextChange(previous, previous);
            }
            co_return;
        }
        _state.lastTextValue = value;
        if (latest != value) {
            previous = value;
            continue;
        }
        handleTextChange(value, previous);
        co_return;
    }
}

// Chooses the list for an accepted value. A token at the caret decides it; without one, only a
// country list opened by hand may stay open.
void ComposerController::handleTextChange(const ComposerTextValue &value, const ComposerTextValue &previous) {
    const int caret = value.selectionBase;
    _support.rebuild();
    if (!_support.hasKavelinAccess()) {
        hideAllSuggestions();
        return;
    }
    const auto match = detectSlash(caret, value.text);
    if (!match) {
        bool manual = false;
        // In manual mode no token is typed, and slashStart marks where the country query begins.
        if (_state.manualCountryMode && _state.slashStart &&
            (_state.slashMode == SlashMode::country || _state.slashMode == SlashMode::payment)) {
            manual = true;
            // The query runs from slashStart to the selection's end, or to the end of the text if
            // the selection is invalid: start 8 in "Bonjour fra" with the extent at 11 gives
            // "fra". Once the text or the caret falls before the start, the list is dismissed. A
            // mere caret move leaves it as it is.
            if (value.text != previous.text) {
                const int length = int(value.text.size());
                const bool valid = value.selectionBase >= 0 && value.selectionExtent >= 0;
                const int extent = valid ? value.selectionExtent : length;
                if (extent >= *_state.slashStart && length >= *_state.slashStart) {
                    loadAndFilterCountries(value.text.mid(*_state.slashStart, extent - *_state.slashStart));
                } else {
                    dismissCountrySuggestions(true, false);
                    manual = false;
                }
            }
        }
        if (!manual) hideAllSuggestions();
        else if (_state.showQuickReplies) refresh([this]() { _state.showQuickReplies = false; });
        return;
    }
    _state.slashStart = match->start;
    _state.slashMode = match->mode;
    _state.manualCountryMode = false;
    if (match->mode == SlashMode::quickReply) {
        loadAndFilterQuickReplies(match->query);
        if (_state.showCountrySuggestions || _state.countriesLoading) dismissCountrySuggestions(false, false);
        return;
    }
    // The "/" typed first may still have its search pending or running: it must not open the
    // quick-reply list behind the countries.
    _state.searchDebounce.cancel();
    ++_state.quickReplySearchRequest;
    // Lowered here because the outdated search will not do it: it touches the flag only while its
    // request is current.
    _state.quickRepliesLoading = false;
    loadAndFilterCountries(match->query);
    if (_state.showQuickReplies) refresh([this]() { _state.showQuickReplies = false; });
}

std::optional<SlashMatch> ComposerController::detectSlash(int caret, const QString &text) {
    if (caret < 0 || caret > text.size()) return std::nullopt;
    const QString before = text.left(caret);
    int start = 0;
    for (int i = int(before.size()) - 1; i >= 0; --i) {
        if (composer_flow::isTokenSpace(before.at(i))) {
            start = i + 1;
            break;
        }
    }
    const QString token = before.mid(start);
    if (!token.startsWith(QLatin1Char('/'))) return std::nullopt;
    for (const QChar c : token)
        if (c.isSpace()) return std::nullopt;
    // The two-character marks are tested before the plain slash, which they also begin with.
    if (token.startsWith(QLatin1String("//"))) return SlashMatch{start, token.mid(2), SlashMode::country};
    if (token.startsWith(QLatin1String("/*"))) return SlashMatch{start, token.mid(2), SlashMode::payment};
    return SlashMatch{start, token.mid(1), SlashMode::quickReply};
}

void ComposerController::loadAndFilterQuickReplies(const QString &query) {
    if (!_support.hasKavelinAccess()) {
        _state.searchDebounce.cancel();
        _state.clearQuickReplies();
        _support.rebuild();
        return;
    }
    _state.searchDebounce.cancel();
    const QString normalized = normalizeQuickReplySearchText(query);
    // The request number is taken before the delay, so a search already running is outdated from
    // this keystroke on, not from the moment the timer fires.
    const int request = _state.beginQuickReplySearchRequest(normalized);
    _state.searchDebounce = _support.clock().singleShot(searchDebounceMicros, [this, query, normalized, request]() {
        performQuickReplySearch(query, normalized, request);
    });
}

// Shows an empty loading list, fetches the rows and fills the list. The query and request number
// are tested before the start and again after the wait, since typing goes on meanwhile.
Task<void> ComposerController::performQuickReplySearch(QString query, QString normalizedQuery, int request) {
    if (!_support.hasKavelinAccess()) {
        _state.clearQuickReplies();
        _support.rebuild();
        co_return;
    }
    if (!_state.isQuickReplySearchRequestCurrent(normalizedQuery, request)) co_return;
    refresh([this]() {
        _state.quickRepliesLoading = true;
        _state.showQuickReplies = true;
        _state.quickReplies.clear();
        _state.quickReplyIndex = 0;
    });
    QPointer<ComposerController> self = this;
    try {
        const auto rows = co_await fetchRemoteQuickReplies(query, preferredQuickReplyChannel());
        if (!self) co_return;
        if (mounted() && _state.isQuickReplySearchRequestCurrent(normalizedQuery, request)) {
            QList<QuickReplySuggestion> offered;
            // A search that could not be answered counts as no rows, and an empty result closes
            // the list.
            for (const Json &row : rows.value_or(QuickReplyRows{})) {
                QuickReplySuggestion reply = QuickReplySuggestion::fromMap(row);
                if (quickReplyTitleMatches(normalizedQuery, quickReplySearchLabelFromMap(row))) offered.append(std::move(reply));
            }
            refresh([this, &offered]() {
                _state.quickReplies = offered;
                _state.showQuickReplies = !offered.isEmpty();
                _state.quickReplyIndex = 0;
            });
        }
    } catch (...) {
        if (!self) co_return;
        debuglog::writeLine(QStringLiteral("[ChatInputBar] quick replies search failed: ") +
                            SafeSupabaseFailure::from(std::current_exception()).shortText());
    }
    if (!self) co_return;
    // An older search leaves the loading flag to the newer one that now owns it.
    if (_state.isQuickReplySearchRequestCurrent(normalizedQuery, request)) {
        _state.quickRepliesLoading = false;
        _support.rebuild();
    }
}

} // namespace kavelin::message
