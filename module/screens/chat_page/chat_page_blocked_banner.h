#pragma once

#ifndef Q_MOC_RUN
#include "runtime/async/task.h"
#endif
#include "runtime/time/instant.h"
#include "chat_page/chat_page_notice_banner.h"

#include <QPointer>
#include <QString>
#include <QTimeZone>
#include <QVariant>
#include <QWidget>
#include <functional>
#include <optional>

class QVBoxLayout;

namespace supabase {
class SupabaseClient;
}

namespace kavelin::message {

class ChatViewModel;

class KavelinDismissibleNotice;

// Above the message list while the conversation's number is blocked: why the agent cannot
// answer, the reason and since when, and "Débloquer". Closed, it stays closed until the
// conversation, the reason or the time changes.
class ChatPageBlockedBanner final : public ChatPageNoticeBanner {
    Q_OBJECT
public:
    static inline const QString title = QStringLiteral("Ce numéro est bloqué. Débloquez pour répondre.");

    explicit ChatPageBlockedBanner(QWidget *parent = nullptr);

    // Shown while `blocked`; `unblock` runs on "Débloquer" (none: no button).
    void update(bool blocked, const QString &conversationId, std::optional<QString> reason, std::optional<Instant> at,
                std::function<void()> unblock, const QTimeZone &zone = QTimeZone::systemTimeZone());

    // The lines under the title: the reason, then "Depuis dd/MM à HH:mm".
    static QStringList details(const std::optional<QString> &reason, std::optional<Instant> at, const QTimeZone &zone);

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    QVariant _identity;
    std::function<void()> _unblock;
};

// Unblocking a blocked WhatsApp number from the chat page: the optional reason, then the
// backend's block function. Every failure ends in "Déblocage impossible : " and a French text.
class ChatUiBlockActions {
public:
    // The call wrapper's standard time-out; a time-out is a failure.
    static constexpr qint64 kCallTimeoutMicros = 15'000'000;
    using ReasonPrompt = std::function<Task<std::optional<QString>>()>;
    using BlockedState = std::function<void(bool blocked)>;
    using Notice = std::function<void(const QString &text)>;

    // The reason, trimmed (possibly empty), or none when cancelled.
    static Task<std::optional<QString>> promptUnblockReason(QPointer<QWidget> context);
    static Task<void> handleUnblock(supabase::SupabaseClient *client, QString conversationId, ReasonPrompt prompt,
                                    BlockedState setBlocked, Notice notice);

    // The member of a group conversation blocked or unblocked through the view model; the
    // outcome in the page's notice when the page was mounted when asked.
    enum class MemberAction { block, unblock };
    static QString memberSuccessText(MemberAction action);
    static QString memberFailureText(MemberAction action, const QString &error);
    static Task<void> handleMemberAction(QPointer<ChatViewModel> viewModel, MemberAction action, QString memberId,
                                         bool mounted, Notice notice);
};

} // namespace kavelin::message
