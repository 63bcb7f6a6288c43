#pragma once

#include "pricing/galbern_country.h"
#include "chat_models/quick_reply_suggestion.h"
#include "composer/composer_text_controller.h"
#include "runtime/clock/clock.h"

#include <QList>
#include <QPointF>
#include <QPointer>
#include <QString>
#include <optional>

namespace kavelin::message {

class ComposerCountryBurstOverlay;

// The typed shortcut modes: "/" quick reply, "//" country sequence, "/*" payment block.
enum class SlashMode { quickReply, country, payment };
QString slashModeName(SlashMode mode);

// A shortcut token found before the caret.
struct SlashMatch {
    int start = 0;  // offset of the token's first "/"
    QString query;  // the text after the mode's prefix
    SlashMode mode = SlashMode::quickReply;
    bool operator==(const SlashMatch &) const = default;
};

// Every mutable field of one composer.
struct ComposerStateData {
    QList<QuickReplySuggestion> quickReplies;
    QList<QuickReplyMedia> pendingQuickReplyMedia;
    bool showQuickReplies = false;
    bool quickRepliesLoading = false;
    bool showCountrySuggestions = false;
    bool countriesLoading = false;
    int quickReplyIndex = 0;
    int countryIndex = 0;
    std::optional<int> slashStart;
    std::optional<SlashMode> slashMode;
    bool manualCountryMode = false;
    bool voiceBusy = false;
    bool inlineVoiceOpen = false;
    bool sendLocked = false;
    bool sendBlocked = false;
    std::optional<QString> sendLockFingerprint;
    Timer searchDebounce;
    Timer addButtonTapTimer;
    std::optional<QString> selectedAttachmentId;
    int selectedAttachmentIndex = 0;
    std::optional<ComposerTextValue> lastTextValue;
    bool skipNextTextChange = false;
    bool textChangeGuardRunning = false;
    std::optional<QPointF> lastPointerDownPosition;
    std::optional<qint64> lastPointerDownAtMs; // monotonic
    std::optional<QPointF> tapBurstOrigin;
    int countrySearchRequest = 0;
    // The country picker: every country offered (loaded once for the composer's life), the
    // filtered list shown, the conversation's country, and the sessions that guard late results.
    QList<galbern::GalbernCountry> allCountries;
    QList<galbern::GalbernCountry> countrySuggestions;
    std::optional<QString> preferredCountryIso;
    std::optional<QString> countryOverlaySessionKey;
    int countryOverlaySession = 0;
    int dismissedCountryOverlaySession = -1;
    QPointer<ComposerCountryBurstOverlay> countryOverlayEntry;
    std::optional<QPointF> countryBurstOrigin; // in the overlay layer's coordinates
    bool countryActionBusy = false;            // a sequence or a payment block is being prepared
    bool ombrevoQuickBusy = false;
    int quickReplySearchRequest = 0;
    QString quickReplySearchQuery;

    void hideAllSuggestions();
    void clearQuickReplies();
    void cancelQuickReplySearch();
    int beginQuickReplySearchRequest(const QString &query);
    bool isQuickReplySearchRequestCurrent(const QString &query, int number) const;
    int beginCountrySearchRequest() { return ++countrySearchRequest; }
    // A session is reused while its key (mode and trimmed, lower-cased query) stays and it was not
    // dismissed; a forced start or a new key opens the next one.
    int beginCountryOverlaySession(bool force, SlashMode mode, const QString &query);
    void markCountryOverlayDismissed();
    bool isCountryOverlaySessionLive(int session) const {
        return session == countryOverlaySession && session != dismissedCountryOverlaySession;
    }
    bool isCountrySearchRequestLive(int request) const { return request == countrySearchRequest; }
};

} // namespace kavelin::message
