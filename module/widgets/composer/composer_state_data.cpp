/*
 * Resets suggestion state and numbers the lookups, so that late results can be told from current
 * ones. Starting or cancelling a quick-reply search raises a counter, and a result is current
 * while its number and query both match. Country overlays use sessions in a similar way.
 */
#include "composer/composer_state_data.h"

namespace kavelin::message {

QString slashModeName(SlashMode mode) {
    switch (mode) {
    case SlashMode::quickReply: return QStringLiteral("quickReply");
    case SlashMode::country: return QStringLiteral("country");
    case SlashMode::payment: return QStringLiteral("payment");
    }
    return {};
}

// quickReplyIndex and the media already picked are left as they are.
void ComposerStateData::hideAllSuggestions() {
    cancelQuickReplySearch();
    quickRepliesLoading = false;
    showQuickReplies = false;
    showCountrySuggestions = false;
    countriesLoading = false;
    manualCountryMode = false;
    quickReplies.clear();
    countrySuggestions.clear();
    countryIndex = 0;
    slashMode.reset();
    slashStart.reset();
}

void ComposerStateData::clearQuickReplies() {
    cancelQuickReplySearch();
    quickReplies.clear();
    showQuickReplies = false;
    quickRepliesLoading = false;
    quickReplyIndex = 0;
}

void ComposerStateData::cancelQuickReplySearch() {
    // Raising the number makes an outstanding result stale; the search itself is not stopped here.
    ++quickReplySearchRequest;
    quickReplySearchQuery.clear();
}

int ComposerStateData::beginQuickReplySearchRequest(const QString &query) {
    quickReplySearchQuery = query;
    return ++quickReplySearchRequest;
}

bool ComposerStateData::isQuickReplySearchRequestCurrent(const QString &query, int number) const {
    return number == quickReplySearchRequest && query == quickReplySearchQuery;
}

// Country queries " Fr" and "fr" share the key "country|fr" and so one session. Once session 3 is
// dismissed, the same key opens session 4.
int ComposerStateData::beginCountryOverlaySession(bool force, SlashMode mode, const QString &query) {
    const QString key = slashModeName(mode) + QLatin1Char('|') + query.trimmed().toLower();
    if (!force && countryOverlaySessionKey == key && countryOverlaySession != dismissedCountryOverlaySession)
        return countryOverlaySession;
    countryOverlaySessionKey = key;
    return ++countryOverlaySession;
}

void ComposerStateData::markCountryOverlayDismissed() {
    dismissedCountryOverlaySession = countryOverlaySession;
    ++countrySearchRequest; // a search still running is dropped
}

} // namespace kavelin::message
