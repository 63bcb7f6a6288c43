#pragma once

// moc cannot parse the coroutine headers; it needs none of them.
#ifndef Q_MOC_RUN
#include "runtime/async/task.h"
#include "runtime/clock/clock.h"
#endif

#include <QString>
#include <functional>
#include <optional>

class QWidget;

namespace kavelin::message {

class KavelinConversationPopupRegistry;

// Leads an agent whom a support guard refused to the oldest pending conversation: the dialog
// "Répondez d'abord à la conversation la plus ancienne" with its one button, repeats of one
// request dropped for 1.8 s, and the chat page opened under a one-slot navigation lock. The
// chat page is pushed through the page-builder slot its screen fills; without one nothing opens.
class SupportOlderPendingPrompt final {
public:
    struct Dependencies {
        Clock *clock = nullptr;
        KavelinConversationPopupRegistry *popups = nullptr; // nothing: the composition root's
        std::function<QWidget *()> rootContext;             // the root navigator's widget; none: no dialog
        std::function<Task<std::optional<QString>>()> fetchOldestPendingConversationId;
        std::function<Task<std::optional<QString>>(QString conversationId)> resolveBlockerLabel;
        std::function<Task<void>(QString conversationId)> releaseUnreadHold;
        std::function<bool(const QString &conversationId)> isConversationOnScreen;
        // Pushes the chat page of a conversation and completes when it closes, with false when
        // it could not be opened. Nothing: the chat page is not there yet.
        std::function<Task<bool>(QString conversationId)> pushChatPage;
    };
    static constexpr qint64 repeatWindowMs = 1800;

    explicit SupportOlderPendingPrompt(Dependencies dependencies);

    Task<void> showOlderPendingDialog(std::optional<QString> blockerConversationId, std::optional<QString> blockerLabel,
                                      std::optional<QString> sourceConversationId);
    Task<bool> openConversation(QString conversationId);
    Task<bool> openOldestPendingConversation(std::optional<QString> conversationId);

    bool isNavigationInProgressFor(const QString &conversationId) const;
    bool lockNavigation(const QString &conversationId);
    void releaseNavigationLock();
    void setPushChatPage(std::function<Task<bool>(QString)> push) { _dependencies.pushChatPage = std::move(push); }

    // The dialog's content: title, sentence, the message line when there is one, and the open
    // button when a blocking conversation is known. `onOpen` runs after it closes.
    static QWidget *buildDialog(const std::optional<QString> &messageLine, bool canOpen, std::function<void()> onOpen);
    static const QString &title();
    static const QString &sentence();
    static const QString &openLabel();

private:
    Dependencies _dependencies;
    std::optional<QString> _lastKey;
    qint64 _lastAcceptedMs = 0;
    bool _inHand = false;
    bool _locked = false;
    QString _lockTarget;
};

// Trimmed ids, a blank one counting as none; two missing ids are equal.
bool sameSupportGuardId(const std::optional<QString> &a, const std::optional<QString> &b);

} // namespace kavelin::message
