#pragma once

#include <QString>
#include <functional>
#include <optional>

namespace kavelin::mature_workspace {

// The one notice the inbox screen shows at a time: its sequence number, the trimmed message and
// an optional action.
struct KavelinMatureNoticeData {
    qint64 id = 0;
    QString message;
    std::optional<QString> actionLabel;
    std::function<void()> action;

    // A label that is not blank and an action to run.
    bool hasAction() const { return actionLabel && !actionLabel->trimmed().isEmpty() && bool(action); }
};

// How a notice is shown: an action and how long it stays (4 s when none is given).
struct KavelinMatureNoticeOptions {
    std::optional<QString> actionLabel;
    std::function<void()> onAction;
    std::optional<qint64> durationMicros;
};

} // namespace kavelin::mature_workspace
