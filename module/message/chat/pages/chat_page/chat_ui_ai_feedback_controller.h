#pragma once

#include "message/chat/services/country_sequence/country_automation_records.h"
#include "message/chat/widgets/support_ai/chat_ui_ai_tray_view.h"
#include "runtime/async/task.h"

#include <QPointF>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

class QWidget;

namespace supabase {
class SupabaseClient;
}

namespace kavelin::message {

class ComposerTextController;

// The AI tray's state, one per chat page: the composer's hook slots, the last reply suggestions
// of the support-AI function for the tray's conversation and that conversation's robot status.
// A plain holder: every change that must be drawn goes through `safeSetState` with the page's
// rebuild, and is dropped once the page is gone or no longer shown.
class ChatUiAiFeedbackController final {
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

// The robot-status side of the tray.
struct ChatUiAiFeedbackOwnerControlsExtension {
    // Skipped when the conversation's status is held without error and no load runs, unless forced.
    static Task<void> loadCountryYesConversationStatus(ChatUiAiFeedbackController &controller, QString conversationId,
                                                       ChatUiAiFeedbackController::IsShown isShown,
                                                       ChatUiAiFeedbackController::Rebuild rebuild, bool forceRefresh = false);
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
