#pragma once

#include "offers/ombrevo_conversation_actions.h"
#include "offers/ombrevo_insert_action.h"
#include "chat_services/quick_reply_cache.h"
#include "country_sequence/country_automation_service.h"
#include "country_sequence/kavelin_commerce_client.h"
#include "composer/chat_input_bar_config.h"
#include "composer/composer_state_data.h"
#include "plugin_api/subscription.h"

#include <QObject>
#include <QPointF>
#include <QSizeF>
#include <QStringList>
#include <QWidget>
#include <functional>
#include <memory>

namespace kavelin::message {

// A key as the composer's key handler reads it.
struct ComposerKeyEvent {
    enum class Phase { down, repeat, up };
    int key = 0; // Qt::Key
    Qt::KeyboardModifiers modifiers;
    Phase phase = Phase::down;
};
enum class ComposerKeyResult { handled, ignored };

// A pointer down inside the input row, in the row's coordinates.
struct ComposerPointerDown {
    QPointF position;
    bool fromMouse = true;
    bool insideTextField = true;
};

// Access to the bar that owns the composer: its configuration, whether its view is still
// there, its rebuild request, and the services it was given.
class ComposerSupport final {
public:
    ComposerSupport();

    const ChatInputBarConfig &bar() const { return _bar; }
    void setBar(ChatInputBarConfig bar) { _bar = std::move(bar); }
    bool mounted() const { return _mounted; }
    void setMounted(bool mounted) { _mounted = mounted; }
    void setRebuild(std::function<void()> rebuild) { _rebuild = std::move(rebuild); }
    void setRefocus(std::function<void()> refocus) { _refocus = std::move(refocus); }
    void setOptionsAnchor(QWidget *anchor, QWidget *context) {
        _anchor = anchor;
        _context = context;
    }
    // The text input's box, from which the country burst opens.
    void setInputBox(QWidget *input) { _input = input; }
    QWidget *inputBox() const { return _input; }
    QWidget *optionsAnchor() const { return _anchor; }
    QWidget *viewContext() const { return _context; }

    // When mounted, runs `change` and asks for a rebuild; otherwise drops both.
    void refresh(const std::function<void()> &change = {});
    // A rebuild whether or not a change ran; nothing when unmounted.
    void rebuild() const;
    void refocusInput() const;
    void showNotice(const QString &message) const;
    bool hasKavelinAccess() const;
    bool canUseOmbrevo() const { return hasKavelinAccess() && _bar.ombrevoEnabled; }
    bool hasPendingAttachments() const;

    Clock &clock() const;
    supabase::SupabaseClient *backend() const;
    QString stableActorKey() const;
    std::optional<QString> signedInUserId() const;
    QuickRepliesCache &quickRepliesCache() { return *_cache; }
    std::shared_ptr<QuickRepliesCacheStore> cacheStore() const;

    // The conversation's country among `countries`: the longest dial code the phone begins with,
    // else the bar's ISO hint, else the phone's country, else `fallback`, each only when listed;
    // else the first of those that exists at all.
    std::optional<QString> resolvePreferredCountryIso(const QList<galbern::GalbernCountry> &countries,
                                                      const std::optional<QString> &fallback) const;
    // The country tools of the bar's conversation, kept while the conversation and actor stay.
    Task<std::shared_ptr<CountryAutomationService>> ensurePickerCountryAutomationService();
    // While an offer sheet inserts or sends through this composer, its notices go to the sheet.
    ombrevo::OmbrevoFeedbackScope &ombrevoFeedback() { return _ombrevoFeedback; }

private:
    ombrevo::OmbrevoFeedbackScope _ombrevoFeedback;
    ChatInputBarConfig _bar;
    bool _mounted = true;
    std::function<void()> _rebuild;
    std::function<void()> _refocus;
    QPointer<QWidget> _anchor;
    QPointer<QWidget> _context;
    QPointer<QWidget> _input;
    std::shared_ptr<CountryAutomationService> _countryService;
    std::unique_ptr<QuickRepliesCache> _cache;
};

// The object behind one chat input bar: its support and its state, and every composer
// operation, grouped by concern over several files (send and keys, the text flow, the
// quick-reply lookup, insertion and dispatch, layout gestures and the options menu).
class ComposerController final : public QObject {
    Q_OBJECT
public:
    explicit ComposerController(ChatInputBarConfig bar, QObject *parent = nullptr);
    ~ComposerController() override;

    ComposerSupport &support() { return _support; }
    const ComposerSupport &support() const { return _support; }
    ComposerStateData &state() { return _state; }
    const ComposerStateData &state() const { return _state; }
    const ChatInputBarConfig &bar() const { return _support.bar(); }
    bool mounted() const { return _support.mounted(); }
    void refresh(const std::function<void()> &change = {}) { _support.refresh(change); }

    // Start and update of the bar (text listener, attachments, dispatch gate, hooks).
    void start();
    void update(ChatInputBarConfig next);
    void dispose();

    // Shared helpers.
    void syncDispatchGate(bool enabled);
    void syncSelectedAttachment(const QList<PendingAttachment> &attachments);
    // The tray's selection (the attachment flow): a step from the stored index, clamped to the
    // list; a choice by id (nothing for an unknown id). Each changes the two selection fields
    // in one refresh.
    void selectAttachmentDelta(int step);
    void selectAttachmentById(const QString &id);
    QString buildDraftFingerprint(const QList<Json> &mediaPayloads, const QString &text,
                                  const QStringList &attachmentIds = {}) const;
    bool tryAcquireSendLock(const QString &fingerprint);
    void releaseSendLock(const QString &fingerprint);
    void hideAllSuggestions();
    void dismissCountrySuggestions(bool clearMode = true, bool markDismissed = true);
    void clearPendingMedia();
    bool isComposerIdleForQuickReplyDispatch() const;
    std::optional<QString> preferredQuickReplyChannel() const;
    QStringList preferredQuickReplyChannels() const;
    int quickReplyChannelRank(const QuickReplySuggestion &suggestion) const;
    static QStringList mergedSearchChannels(const std::optional<QString> &channel);
    void showQuickReplyDispatchSnack(const QString &message) const { _support.showNotice(message); }
    void logQuickSendDispatch(const QString &message);

    // Text flow and quick-reply search.
    Task<void> onTextChanged();
    void handleTextChange(const ComposerTextValue &value, const ComposerTextValue &previous);
    static std::optional<SlashMatch> detectSlash(int caret, const QString &text);
    void loadAndFilterQuickReplies(const QString &query);
    Task<void> performQuickReplySearch(QString query, QString normalizedQuery, int request);
    static constexpr qint64 searchDebounceMicros = millis(220);

    // Send and keys.
    Task<bool> send();
    ComposerKeyResult handleKeyEvent(const ComposerKeyEvent &event);
    void insertNewLine();
    int composerTextLimit() const;
    std::optional<QString> composerTextError(const QString &text) const;
    // Whether a voice note can be recorded here: inside the composer or in a recorder of its own.
    // Without either, the composer offers no microphone and a voice tap does nothing.
    bool canRecordVoice() const { return bool(bar().onSendInlineVoice) || bool(bar().onOpenVoiceRecorder); }
    Task<void> handleVoiceTap();
    void handleInlineVoiceClose(bool sent);

    // Quick-reply lookup.
    Task<std::optional<QuickReplyRows>> fetchRemoteQuickReplies(QString query, std::optional<QString> channel,
                                                               bool updateCache = true);
    Task<QuickReplyRows> fetchQuickReplyCandidateRowsByNormalizedShortcut(QString normalizedQuery, QStringList channels);
    Task<QList<QuickReplySuggestion>> fetchAllQuickRepliesForExactMatch();
    Task<std::optional<QuickReplySuggestion>> resolveQuickReplyByExactShortcut(QString shortcut,
                                                                               std::function<void(QString)> log);
    std::optional<QuickReplySuggestion> pickBestExactQuickReply(const QList<QuickReplySuggestion> &candidates,
                                                                const QString &normalizedShortcut) const;

    // Quick-reply insertion and dispatch.
    Task<bool> dispatchQuickReplyShortcutNow(QString shortcut);

    // Commerce preflight: the conversation's freshly loaded commerce context when `action` is
    // configured for its workspace and the composer still speaks for the same conversation and
    // user; else nothing (with the notice "Cet outil doit être configuré pour cette workspace."
    // on a failure, shown only while still current).
    Task<std::optional<KavelinCommerceContext>> requireCommercialTool(QString action);

    // Queue Payment: after `text` went out (or was inserted), asks the service to label the
    // conversation when the text holds a payment-methods block, while the composer still shows the
    // same conversation, user and actor and no other label change happened since `revision`; a
    // failure shows "Ajout de Queue Payment non confirmé. …" with "Réessayer" for 20 s.
    Task<void> confirmPaymentText(QString text, QString cacheKey, QString conversationId, int revision,
                                  std::optional<QString> userId);
    int queuePaymentRevision() const { return bar().queuePaymentRevision ? bar().queuePaymentRevision() : 0; }
    Task<void> selectQuickReply(QuickReplySuggestion reply);
    Task<void> markQuickReplyUsed(QString replyId);

    // Gestures of the input row and the "+" button.
    void handleComposerPointerDown(const ComposerPointerDown &event);
    Task<void> focusComposerInput();
    void handleAddButtonPress();
    Task<void> openComposerOptionsSheet();
    QList<ComposerOptionItem> composerOptionItems();
    static constexpr qint64 addButtonDoubleTapMicros = millis(230);
    static constexpr qint64 doubleTapWindowMs = 360;
    static constexpr double doubleTapSlop = 28;

    // The country picker of "//" (country sequence) and "/*" (payment block): sessions, the
    // debounced search with its stale-result guards, and the chosen country
    // (composer_country_flow.cpp).
    Task<void> openCountrySuggestionsForMode(SlashMode mode);
    Task<void> openCountrySuggestionsManually();
    Task<void> openPaymentCountrySuggestionsManually();
    void loadAndFilterCountries(const QString &query, bool forceRefresh = false);
    Task<void> performCountrySearch(QString query, bool forceRefresh, int session);
    QList<galbern::GalbernCountry> filterCountries(const QString &query) const;
    int preferredCountryHighlight(const QList<galbern::GalbernCountry> &list) const;
    Task<void> selectCountry(galbern::GalbernCountry country);
    void clearCountryToken();
    void openCountrySequenceFromRegisteredHook();
    void openPaymentOptionsFromRegisteredHook();
    // The notice after a country sequence ran; none when a guard already told the user.
    static std::optional<QString> countrySequenceNotice(const galbern::GalbernCountry &country,
                                                        const CountryAutomationOutcome &outcome);

    // The picker's overlay entry (composer_overlay_lifecycle.cpp).
    void refreshCountryOverlayVisibility(std::optional<int> session = std::nullopt);
    void ensureCountryOverlay();
    void removeCountryOverlay();
    void markCountryOverlayDirty();
    void disposeOverlayLifecycle();
    static QList<galbern::GalbernCountry> dedupCountries(const QList<galbern::GalbernCountry> &list);
    QPointF burstOriginFromComposerInput(QSizeF screenSize) const;
    QPointF burstOriginFromAddButton(QSizeF screenSize) const;
    static QPointF clampOverlayOrigin(QSizeF size, QPointF point);
    void captureCountryBurstOriginFromGlobalTap(QPointF globalPoint);

    // The payment block (composer_payment_country_flow.cpp): the detected country's block from
    // the payment-options action, the chosen country's from the payment picker, both sent
    // through the offer bridge and so through this composer's own send.
    Task<void> sendDetectedPaymentCountry();
    Task<void> selectPaymentCountry(galbern::GalbernCountry country);
    void insertCountryTextIntoComposer(const QString &text);
    // The bridge the offer tools and the payment block talk back through.
    std::shared_ptr<ombrevo::OmbrevoConversationActions> ombrevoConversationActions(QString cacheKey, QString conversationId,
                                                                                   std::function<bool()> isCurrent,
                                                                                   std::optional<QString> userId);
    // The bridge's send: refused with the "Insérer" notice when another draft or media waits.
    Task<bool> sendTextAsDraft(QString text);

    // The offer tools (composer_ombrevo_flow.cpp): the full offer sheet and the quick offer, both
    // behind the "ombrevo" commerce tool and talking back through the bridge.
    void openOmbrevoFromRegisteredHook();
    void openOmbrevoQuickFromRegisteredHook(QPointF origin);
    Task<void> openOmbrevoComposer();
    Task<void> openOmbrevoQuick(QPointF origin);

    static constexpr qint64 backendTimeoutMicros = seconds(20);
    static constexpr int searchLimit = 500;

signals:
    // A state change the view draws.
    void rebuildRequested();
    // The view gives the text field the focus.
    void focusRequested();
    // The "+" options, for the default presenter of the view.
    void optionsRequested(const QList<ComposerOptionItem> &items);

private:
    // Whether the composer is still mounted on `conversationId` (the bar's id as shown,
    // untrimmed: a host that changed it in any way changed conversation) for the same signed-in
    // `userId`; asked again after every wait.
    std::function<bool()> stillOnConversation(QString conversationId, std::optional<QString> userId);
    // The offer tools' check: the same, with the same actor key, owner access and the offer
    // tools still enabled, the conversation compared trimmed.
    std::function<bool()> stillOnOmbrevoConversation(QString conversation, std::optional<QString> userId, QString cacheKey);

    void attachTextController(ComposerTextController *controller);
    void handOverActions();
    // A session that ends leaves the unsent text to the draft keeper; the same user's next
    // composer of the conversation puts it back into an empty field.
    void keepDraftForTheNextSession();
    void restoreKeptDraft();
    void noteDraftUser();
    QWidget *overlayLayer() const;

    ComposerSupport _support;
    ComposerStateData _state;
    QPointer<ComposerTextController> _listened;
    QMetaObject::Connection _textConnection;
    Subscription _authSubscription;
    QString _draftUserId; // the user the text is being typed for
    QString _lastDispatchLog;
    qint64 _lastDispatchLogMicros = -1;
};

// The draft guard of a dispatch: a draft whose trimmed text is empty or exactly "/".
bool isQuickReplyDispatchPlaceholder(const QString &text);
// Idle, both drafts equal, and the draft a placeholder.
bool quickReplyDraftUnchanged(const QString &draftBefore, const QString &draftNow, bool composerIdle);

} // namespace kavelin::message
