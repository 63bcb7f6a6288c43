#pragma once

#include "runtime/async/task.h"

#include <QPointF>
#include <QString>
#include <functional>

namespace kavelin::message {

// The chat page's AI-tray controller, as far as the composer needs it: six hook slots the input
// bar fills with its own actions, so that the rail and the tray can run them later. The
// suggestions themselves (loading, feedback, the owner's controls) are not here.
class ChatUiAiFeedbackController final {
public:
    using Action = std::function<void()>;
    using PointAction = std::function<void(QPointF origin)>;
    using DispatchQuickReply = std::function<Task<bool>(QString shortcut)>;

    // Each is empty until an input bar registers one.
    Action openOffer;
    PointAction openQuickOffer;
    Action openCountrySequence;
    Action openPaymentOptions;
    Action openPaymentCountries;
    DispatchQuickReply dispatchQuickReply;

    // The page is gone: the hooks are dropped and nothing runs any more.
    void dispose();
    bool isActive() const { return !_disposed; }
    // How many hooks are set (tests and logs).
    int hooksSet() const;

    // Runs a hook; an empty one, or a disposed controller, does nothing.
    void runOpenOffer() const;
    void runOpenQuickOffer(QPointF origin) const;
    void runOpenCountrySequence() const;
    void runOpenPaymentOptions() const;
    void runOpenPaymentCountries() const;

private:
    bool _disposed = false;
};

// The quick-reply side of the tray: a shortcut sent through the composer's dispatch hook.
struct ChatUiAiFeedbackSuggestionsExtension {
    // True when a reply was sent; false without a hook, or when nothing was sent.
    static Task<bool> dispatchQuickReplyShortcut(ChatUiAiFeedbackController &controller, QString shortcut);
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

// Defined here so that the module's unity batches stay as they are.

inline void ChatUiAiFeedbackController::dispose() {
    _disposed = true;
    openOffer = {};
    openQuickOffer = {};
    openCountrySequence = {};
    openPaymentOptions = {};
    openPaymentCountries = {};
    dispatchQuickReply = {};
}

inline int ChatUiAiFeedbackController::hooksSet() const {
    return int(bool(openOffer)) + int(bool(openQuickOffer)) + int(bool(openCountrySequence)) + int(bool(openPaymentOptions)) +
           int(bool(openPaymentCountries)) + int(bool(dispatchQuickReply));
}

inline void ChatUiAiFeedbackController::runOpenOffer() const {
    if (!_disposed && openOffer) openOffer();
}

inline void ChatUiAiFeedbackController::runOpenQuickOffer(QPointF origin) const {
    if (!_disposed && openQuickOffer) openQuickOffer(origin);
}

inline void ChatUiAiFeedbackController::runOpenCountrySequence() const {
    if (!_disposed && openCountrySequence) openCountrySequence();
}

inline void ChatUiAiFeedbackController::runOpenPaymentOptions() const {
    if (!_disposed && openPaymentOptions) openPaymentOptions();
}

inline void ChatUiAiFeedbackController::runOpenPaymentCountries() const {
    if (!_disposed && openPaymentCountries) openPaymentCountries();
}

inline Task<bool> ChatUiAiFeedbackSuggestionsExtension::dispatchQuickReplyShortcut(ChatUiAiFeedbackController &controller,
                                                                            QString shortcut) {
    if (!controller.isActive() || !controller.dispatchQuickReply) co_return false;
    // A copy: a build of the page may replace the hook while the send runs.
    const ChatUiAiFeedbackController::DispatchQuickReply dispatch = controller.dispatchQuickReply;
    Task<bool> sending = dispatch(std::move(shortcut));
    const bool sent = co_await std::move(sending);
    co_return sent;
}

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
