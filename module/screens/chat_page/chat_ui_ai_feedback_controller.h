#pragma once

#include "country_sequence/country_automation_records.h"
#include "ai_tray/chat_ui_ai_tray_view.h"
#include "ai_tray/ai_tray_owner_state.h"
#include "runtime/async/task.h"

#include <QPointF>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

class Clock;
class PreferencesStore;
class QWidget;

namespace supabase {
class SupabaseClient;
}

namespace kavelin::message {

class ComposerTextController;
class FeedbackMessenger;

// What the tray's operations share: the cleaned text of a failure, and where a notice goes.
namespace ai_feedback_support {
// The failure's text, cleaned of what must not reach the screen; "Exception: " + the
// function's detail or error for a failed support-AI answer.
QString describeFailure(std::exception_ptr failure);
// The backend says the function does not exist: PGRST202, or SQLSTATE 42883.
bool isMissingRpcFunctionError(std::exception_ptr failure);
// The messenger of a context taken at the start of an operation; gone when it is.
struct NoticeTarget {
    QPointer<QObject> owner;
    FeedbackMessenger *messenger = nullptr;
    static NoticeTarget of(QWidget *context);
    void show(const QString &text) const;
};
} // namespace ai_feedback_support

// The AI tray's state, one per chat page: the composer's hook slots, the last reply suggestions
// of the support-AI function for the tray's conversation and that conversation's robot status.
// A plain holder: every change that must be drawn goes through `safeSetState` with the page's
// rebuild, and is dropped once the page is gone or no longer shown.
class ChatUiAiFeedbackController final : public AiTrayOwnerState {
public:
    using Action = std::function<void()>;
    using PointAction = std::function<void(QPointF origin)>;
    using DispatchQuickReply = std::function<Task<bool>(QString shortcut)>;
    // Applies a change to the controller and redraws the page.
    using Rebuild = std::function<void(const std::function<void()> &change)>;
    using IsShown = std::function<bool()>;
    // Asks the agent to confirm an action: title and text; true when confirmed.
    using Confirm = std::function<Task<bool>(QWidget *context, QString title, QString text)>;

    // Every backend call of the tray gives up after this long.
    static constexpr qint64 kCallTimeoutMicros = 20'000'000;
    // The most suggestions taken from one answer; the rest are left unread.
    static constexpr int kMaxSuggestions = 20;

    ChatUiAiFeedbackController();
    ~ChatUiAiFeedbackController();
    ChatUiAiFeedbackController(const ChatUiAiFeedbackController &) = delete;
    ChatUiAiFeedbackController &operator=(const ChatUiAiFeedbackController &) = delete;

    // Each is empty until an input bar registers one.
    Action openOffer;
    PointAction openQuickOffer;
    Action openCountrySequence;
    Action openPaymentOptions;
    Action openPaymentCountries;
    DispatchQuickReply dispatchQuickReply;

    // The suggestions of the last answer, in the server's order.
    QStringList suggestions;
    bool loading = false;
    std::optional<QString> error;
    std::optional<QString> disabledNotice;
    // The member in whose name the replies are proposed.
    std::optional<QString> replyMemberId;
    // The conversation of the last load that completed (or failed).
    std::optional<QString> loadedConversationId;
    std::optional<CountryYesConversationStatus> countryYesStatus;
    bool countryYesStatusLoading = false;
    std::optional<QString> countryYesStatusError;

    // Where the tray's calls go; nullptr: the application's client.
    void setBackend(supabase::SupabaseClient *client) { _backend = client; }
    supabase::SupabaseClient *backend() const;
    // The owner test, asked at each call; nothing: not the owner.
    void setOwnerTest(std::function<bool()> isOwner) { _isOwner = std::move(isOwner); }
    // Where the owner section's visibility is kept; nothing: not kept.
    void setPreferences(std::function<std::shared_ptr<PreferencesStore>()> preferences) { _preferences = std::move(preferences); }
    std::shared_ptr<PreferencesStore> preferences() const;
    // The time new drafts are named after; nullptr: the program's clock.
    void setClock(const Clock *clock) { _clock = clock; }
    qint64 nowMillis() const;
    // The confirmation of an operator action; nothing: the standard dialog.
    void setConfirm(Confirm confirm) { _confirm = std::move(confirm); }
    const Confirm &confirm() const { return _confirm; }
    // The conversation the tray is open for: an answer for another one is never applied.
    void setTrayConversationId(const QString &conversationId) { _trayConversationId = conversationId.trimmed(); }
    const QString &trayConversationId() const { return _trayConversationId; }

    // The page is gone: the hooks are dropped and no change is applied any more.
    void dispose();
    bool isActive(const IsShown &isShown) const { return !_disposed && (!isShown || isShown()); }
    bool isActive() const { return !_disposed; }
    void safeSetState(const Rebuild &rebuild, const std::function<void()> &change, const IsShown &isShown);
    // How many hooks are set (tests and logs).
    int hooksSet() const;
    bool showOwnerControls() const { return _isOwner && _isOwner(); }
    // What the tray draws, for the conversation on screen.
    ChatUiAiTrayView trayView(const QString &conversationId) const;

    // The French reason suggestions are off.
    static QString disabledMessage(const QString &reason);

    // Runs a hook; an empty one, or a disposed controller, does nothing.
    void runOpenOffer() const;
    void runOpenQuickOffer(QPointF origin) const;
    void runOpenCountrySequence() const;
    void runOpenPaymentOptions() const;
    void runOpenPaymentCountries() const;

    // What a running operation holds instead of the controller: empty once it is destroyed.
    struct Handle {
        ChatUiAiFeedbackController *controller = nullptr;
        quint64 suggestionsGeneration = 0; // one per suggestions load
        quint64 statusGeneration = 0;      // one per status load
    };
    const std::shared_ptr<Handle> &handle() const { return _handle; }

private:
    bool _disposed = false;
    supabase::SupabaseClient *_backend = nullptr;
    std::function<bool()> _isOwner;
    std::function<std::shared_ptr<PreferencesStore>()> _preferences;
    const Clock *_clock = nullptr;
    Confirm _confirm;
    QString _trayConversationId;
    std::shared_ptr<Handle> _handle;
};

// The suggestion side of the tray: loading, rating, inserting, the operator actions and the
// quick-reply dispatch. No operation throws, but for the dispatch, which passes on its hook's.
struct ChatUiAiFeedbackSuggestionsExtension {
    static Task<void> loadSuggestions(ChatUiAiFeedbackController &controller, QString conversationId,
                                      ChatUiAiFeedbackController::IsShown isShown, ChatUiAiFeedbackController::Rebuild rebuild);
    // Rates the conversation's suggestions and tells the agent how it went.
    static Task<void> sendFeedback(ChatUiAiFeedbackController &controller, std::optional<QString> comment, QWidget *context,
                                   QString conversationId, QString rating);
    // Puts a suggestion in the composer, after a blank line when it holds text; nothing is sent.
    static void insertSuggestion(QWidget *focus, const QString &suggestion, ComposerTextController *text);
    // Records an action, re-reads the robot status and tells the agent.
    static Task<void> recordOperatorAction(ChatUiAiFeedbackController &controller, QString actionKey, QWidget *context,
                                           QString conversationId);
    // Asks first; on "Confirmer", records the action and runs `refresh`.
    static Task<void> handleAiTrayOperatorAction(ChatUiAiFeedbackController &controller, QString actionKey, QWidget *context,
                                                 QString conversationId, QString label,
                                                 std::function<Task<void>(QString conversationId)> refresh);
    // True when a reply was sent; false without a hook, or when nothing was sent.
    static Task<bool> dispatchQuickReplyShortcut(ChatUiAiFeedbackController &controller, QString shortcut);
    // The notice after a recorded action.
    static QString operatorActionNotice(const QString &actionKey);
};

// The robot status and the owner's side of the tray: the global controls, the section's
// visibility and the WhatsApp inbound drafts with their saves. Every owner operation asks the
// owner test first and does nothing for anyone else; none throws.
struct ChatUiAiFeedbackOwnerControlsExtension {
    using Controller = ChatUiAiFeedbackController;
    // Skipped when the conversation's status is held without error and no load runs, unless forced.
    static Task<void> loadCountryYesConversationStatus(Controller &controller, QString conversationId, Controller::IsShown isShown,
                                                       Controller::Rebuild rebuild, bool forceRefresh = false);

    // Reads the controls (unforced: only when none is held, one runs or the last failed);
    // unsaved edits are replaced. Then the robot status of the tray's conversation, forced.
    static Task<void> loadOwnerGlobalControls(Controller &controller, Controller::IsShown isShown, Controller::Rebuild rebuild,
                                              bool forceRefresh = false);
    // Saves the working copy; `cancelPendingCountryYes` also cancels the pending "OUI" jobs.
    static Task<void> saveOwnerGlobalControls(Controller &controller, bool cancelPendingCountryYes, QWidget *context,
                                              Controller::IsShown isShown, Controller::Rebuild rebuild);
    // Edit the working copy (no redraw: the panel draws).
    static void setCountryYesEnabled(Controller &controller, bool value);
    static void setSupportAiAutopilotEnabled(Controller &controller, bool value);
    static void setSupportAiSuggestionEnabled(Controller &controller, bool value);
    static void setSupportAiProviderMode(Controller &controller, const QString &mode);
    // The worker URL is sent only when empty or https.
    static bool isAcceptedWorkerUrl(const QString &url);

    // Reads the stored visibility once per controller (the older flag when the key is absent).
    static void hydrateOwnerControlsUiPrefs(Controller &controller, Controller::IsShown isShown, Controller::Rebuild rebuild);
    static void setOwnerControlsVisibilityState(Controller &controller, const QString &state, Controller::IsShown isShown,
                                                Controller::Rebuild rebuild);

    // The inbound drafts.
    static QString defaultWhatsAppQuickReplyShortcut(const Controller &controller);
    static void addWhatsAppInboundRule(Controller &controller);
    static void addWhatsAppInboundResponseProfile(Controller &controller);
    static void updateWhatsAppInboundRuleAt(Controller &controller, int index, const OwnerWhatsAppInboundRule &rule);
    static void updateWhatsAppInboundResponseProfileAt(Controller &controller, int index,
                                                       const OwnerWhatsAppInboundResponseProfile &profile);
    static void removeWhatsAppInboundRuleAt(Controller &controller, int index);
    static void removeWhatsAppInboundResponseProfileAt(Controller &controller, int index);
    // Saves both lists through the router; on a backend without it, the rules alone when they
    // name only saved profiles.
    static Task<void> saveWhatsAppInboundRouter(Controller &controller, QWidget *context, Controller::IsShown isMounted,
                                                Controller::Rebuild setState);
    // The quick replies read from the view; empty on any failure.
    static Task<OwnerQuickReplyCatalog> loadOwnerWhatsAppQuickReplyCatalogFallback(supabase::SupabaseClient *backend);
};

// What the composer section's gates are decided from, for one build of the page.
struct ChatComposerGateInputs {
    QString conversationId;
    bool hasKavelinAccess = false; // the signed-in actor owns the workspace
    bool isOwner = false;          // the actor service's owner flag
    bool isSupportChannel = false;
    bool isDirect = false;
    bool isGroup = false;
    bool locked = false;           // the conversation may not be written to now
};

// The composer section's gates; pure, but for `syncAiRegistrations`.
struct ChatComposerGateLogic {
    // The offer tools, the country-sequence and payment-options actions and the bar's hooks.
    static bool canUseOmbrevo(const ChatComposerGateInputs &in);
    static bool canSeeMirlak(const ChatComposerGateInputs &in);
    // The support-contact and web quick replies.
    static bool canUseSupportContactAction(const ChatComposerGateInputs &in);
    // Drops the hooks of tools no longer allowed: the quick offer and the payment countries
    // keep their last action (their rail actions are no longer shown).
    static void syncAiRegistrations(const ChatComposerGateInputs &in, ChatUiAiFeedbackController &controller);
};

inline bool ChatComposerGateLogic::canUseOmbrevo(const ChatComposerGateInputs &in) {
    return in.hasKavelinAccess && in.isSupportChannel && !in.isDirect && !in.isGroup && !in.conversationId.trimmed().isEmpty();
}

inline bool ChatComposerGateLogic::canSeeMirlak(const ChatComposerGateInputs &in) {
    return in.hasKavelinAccess && in.isOwner && !in.conversationId.trimmed().isEmpty();
}

inline bool ChatComposerGateLogic::canUseSupportContactAction(const ChatComposerGateInputs &in) {
    return canUseOmbrevo(in) && !in.locked;
}

inline void ChatComposerGateLogic::syncAiRegistrations(const ChatComposerGateInputs &in, ChatUiAiFeedbackController &controller) {
    if (canUseOmbrevo(in)) return;
    controller.openOffer = {};
    controller.openCountrySequence = {};
    controller.openPaymentOptions = {};
    controller.dispatchQuickReply = {};
}

} // namespace kavelin::message
