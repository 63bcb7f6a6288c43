#pragma once

#include "inbox_screen/kavelin_mature_list_viewport.h"
#include "runtime/clock/clock.h"

#include <QPointer>
#include <functional>

namespace kavelin::message {
class ConversationTileListView;
}

namespace kavelin::mature_workspace {

// Drives the list's place memory: once per frame (a turn of the event loop after the list was
// laid out, scrolled or rebuilt) it measures the conversation list, asks the coordinator, and
// jumps or restores the selection as it answers. While a restore is pending it looks again one
// frame interval later on the injected clock, never in a busy loop.
class KavelinMatureListViewportBinding final {
public:
    struct Providers {
        std::function<QString()> listKey;
        std::function<std::optional<QString>()> selectedId;
        std::function<bool()> committed;
        std::function<void(QString conversationId)> restoreSelection;
        // The coordinator's last result changed (the list reports it to assistive tools).
        std::function<void(QString semanticsValue)> restoreTextChanged;
    };
    static constexpr qint64 kFrameIntervalMicros = 16'000;
    // Rows measured around the viewport, beyond it on each side.
    static constexpr int kMeasuredReach = 400;

    KavelinMatureListViewportBinding(message::ConversationTileListView *list,
                                     KavelinMatureListViewportCoordinator *coordinator, Providers providers, Clock &clock);
    ~KavelinMatureListViewportBinding();

    void schedule();
    void noteTrustedUserScroll();
    // Once: remembers where the list is so that its next binding restores it.
    void detach();
    bool isDetached() const { return _detached; }

    // One measurement of the list; none when the list is not laid out.
    std::optional<KavelinMatureListViewportFrame> frame() const;
    // The post-frame step (tests drive it directly).
    void onFrame();

private:
    void scheduleRetry();
    void reportRestoreText();

    QPointer<message::ConversationTileListView> _list;
    KavelinMatureListViewportCoordinator *_coordinator;
    Providers _providers;
    Clock &_clock;
    bool _scheduled = false;
    bool _detached = false;
    QString _lastRestoreText;
    Timer _retry;
    std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};

} // namespace kavelin::mature_workspace
