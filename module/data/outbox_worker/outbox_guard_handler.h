#pragma once

#include "outbox_records/outbox_entry.h"
#include "support_guard_rules/support_guard_formatter.h"
#include "runtime/async/task.h"
#include "runtime/clock/clock.h"

#include <QList>
#include <QString>
#include <exception>
#include <functional>
#include <optional>

namespace kavelin::services {
struct SafeSupabaseFailure;
}

namespace kavelin::message {

class OutboxReconcile;
class OutboxRepository;
class OutboxUnreadHoldService;

// An error of a send attempt as the failure rules read it: the text, the HTTP status it
// carries, and whether it was a time-out. Backend texts only; no secret is in any of them.
struct OutboxErrorFacts {
    QString text;
    std::optional<int> httpStatus;
    bool timeout = false;
};
OutboxErrorFacts outboxErrorFacts(std::exception_ptr error);

// A send the backend refused with a support guard: the entry fails with the guard's code, the
// conversation is held unread, and for the older-pending guards the agent is led to the
// conversation to answer first.
class OutboxGuardHandler final {
public:
    struct Dependencies {
        OutboxRepository *repository = nullptr;
        OutboxReconcile *reconcile = nullptr;
        OutboxUnreadHoldService *holds = nullptr;
        Clock *clock = nullptr;
        // The blocking conversation's French label; nothing: no label.
        std::function<Task<std::optional<QString>>(std::optional<QString> conversationId)> resolveBlockerLabel;
        // The oldest-pending dialog; nothing: no dialog.
        std::function<Task<void>(std::optional<QString> blockerConversationId, std::optional<QString> blockerLabel,
                                 QString conversationId)>
            showOlderPendingDialog;
    };

    explicit OutboxGuardHandler(Dependencies dependencies);

    // The guard an error carries (a guard itself, a PostgREST refusal, or a text naming one).
    static std::optional<SupportGuardException> guardFromError(std::exception_ptr error);
    static std::optional<SupportGuardException> guardFromFailure(const services::SafeSupabaseFailure &failure);
    static QString guardUserMessage(const SupportGuardException &guard);
    // The guards answered by the dialog that leads to the oldest pending conversation (any case).
    static bool asksForOlderPendingFirst(const QString &code);

    // Fails the entry (unless it is sent or held by then), holds its conversation unread and
    // opens the oldest-pending dialog for the older-pending guards. Publishes nothing.
    Task<void> handleGuardFailure(QList<OutboxAttachment> attachments, SupportGuardException guard,
                                  OutboxMessage message);

private:
    Dependencies _dependencies;
};

// The outbox's two notices at the composer: a blocked contact (at most one per conversation
// every 8 s) and an invalid voice note.
class OutboxNotifications final {
public:
    // `show` puts a text on screen; nothing: notices are dropped.
    explicit OutboxNotifications(Clock &clock, std::function<void(const QString &text)> show = {})
        : _clock(&clock), _show(std::move(show)) {}

    void maybeShowBlockedSnack(const QString &conversationId, const QString &errorText);
    void showVoiceFormatSnack();
    void setShow(std::function<void(const QString &text)> show) { _show = std::move(show); }

private:
    void show(const QString &text);

    Clock *_clock;
    std::function<void(const QString &text)> _show;
    std::optional<QString> _lastConversationId;
    std::optional<Instant> _lastAt;
};

} // namespace kavelin::message
