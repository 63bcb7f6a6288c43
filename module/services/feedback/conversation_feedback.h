#pragma once

#include "runtime/clock/clock.h"

#include <QHash>
#include <QString>
#include <functional>
#include <optional>

class QWidget;

namespace kavelin::message {

// Routine success texts that are never shown ("conversation terminée", …).
bool isSilentConversationSuccess(const QString &text);

// Routes a notice about a conversation: inline in that conversation's open chat view when one
// registered a presenter for it, else as a snack bar of the nearest messenger.
class ConversationFeedback final {
public:
    using Presenter = std::function<void(const QString &message, const std::optional<QString> &actionLabel,
                                         std::function<void()> onAction, std::optional<qint64> durationMicros)>;

    // The composition root's router; its notices are stamped on `clock`.
    static ConversationFeedback &instance();
    explicit ConversationFeedback(Clock &clock) : _clock(clock) {}

    void registerPresenter(const QString &conversationId, Presenter presenter);
    void unregisterPresenter(const QString &conversationId);
    // True when something was shown.
    bool showNotice(const QWidget *context, const QString &message, const QString &conversationId = {});

private:
    Clock &_clock;
    QHash<QString, Presenter> _presenters;
};

} // namespace kavelin::message
