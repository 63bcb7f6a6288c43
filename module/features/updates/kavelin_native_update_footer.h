#pragma once

#include "updates/kavelin_native_update_controller.h"
#include "runtime/clock/clock.h"

#include <QWidget>
#include <memory>

namespace kavelin::shell {
class KavelinShellButton;
}

namespace kavelin::native_updates {

// The thin bar under every screen: it says whether a newer build is published and opens
// "Mises à jour Kavelin". It refreshes at start and every 30 s, only while the program is in
// the foreground, and once more when the page closes.
class KavelinNativeUpdateFooter final : public QWidget {
    Q_OBJECT
public:
    KavelinNativeUpdateFooter(QWidget *content, std::shared_ptr<KavelinNativeUpdateService> service, Clock *clock = nullptr,
                              QWidget *parent = nullptr);
    ~KavelinNativeUpdateFooter() override;

    KavelinNativeUpdateController *controller() const { return _controller; }
    QString label() const;
    bool timerRunning() const { return _timer.isActive(); }
    void openPage();
    // The lifecycle's word: in the foreground the footer refreshes at once and every 30 s.
    void setForeground(bool foreground);

    // The controller of the nearest footer above `widget`, or none.
    static KavelinNativeUpdateController *controllerOf(const QWidget *widget);
    // Opens the page of the nearest footer above `widget`; false when there is none.
    static bool openPageFrom(const QWidget *widget);

private:
    void rebuild();
    Clock *_clock;
    KavelinNativeUpdateController *_controller;
    shell::KavelinShellButton *_button = nullptr;
    Timer _timer;
    // False once the destructor has begun: a page closing while the content goes must not
    // reach this footer through a guarded pointer (the object is no longer a footer by then).
    std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};

} // namespace kavelin::native_updates
