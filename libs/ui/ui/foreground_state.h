#pragma once

#include "plugin_api/app_lifecycle.h"

#include <QObject>
#include <memory>

namespace kavelin::ui {

// The application's lifecycle as the screens use it: only "resumed" counts as foreground, so
// pollers and timers stop as soon as the window loses it.
class ForegroundState final : public QObject {
    Q_OBJECT
public:
    // No plug-in (a test, an early start) counts as always in the foreground.
    explicit ForegroundState(std::shared_ptr<AppLifecycle> lifecycle, QObject *parent = nullptr);
    // The composition root's state, over the lifecycle plug-in the host registered.
    static ForegroundState &shared();

    bool isForeground() const { return _foreground; }
    AppLifecycleState state() const;

signals:
    void foregroundChanged(bool foreground);

private:
    void attach(std::shared_ptr<AppLifecycle> lifecycle);
    std::shared_ptr<AppLifecycle> _lifecycle;
    Subscription _subscription;
    bool _foreground = true;
};

} // namespace kavelin::ui
