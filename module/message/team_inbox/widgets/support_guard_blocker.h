#pragma once

// moc cannot parse the coroutine headers; it needs none of them.
#ifndef Q_MOC_RUN
#include "runtime/async/task.h"
#endif

#include <QString>
#include <functional>
#include <optional>

class QWidget;

namespace kavelin::message {

// What answers the "older pending conversation first" guard: a blocking dialog that names the
// conversation to handle first. Small until the chat page's own guard dialog lands: it shows the
// guard's French message with the blocking conversation's label and waits for "Compris".
class SupportGuardBlocker {
public:
    using ShowOlderPending = std::function<Task<void>(QWidget *context, std::optional<QString> blockerConversationId,
                                                      std::optional<QString> blockerLabel, QString conversationId)>;

    // The default dialog, or `show` (a test's or a screen's own).
    explicit SupportGuardBlocker(ShowOlderPending show = {});
    Task<void> showOlderPendingDialog(QWidget *context, std::optional<QString> blockerConversationId,
                                      std::optional<QString> blockerLabel, QString conversationId) const;

    // The default dialog's text.
    static QString olderPendingText(const std::optional<QString> &blockerConversationId,
                                    const std::optional<QString> &blockerLabel);

private:
    ShowOlderPending _show;
};

} // namespace kavelin::message
