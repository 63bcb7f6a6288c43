#pragma once

#include "runtime/async/task.h"
#include "runtime/clock/clock.h"

#include <QPointer>
#include <functional>

namespace kavelin::ui {
class ForegroundState;
}

namespace kavelin::ombrevo {

class OmbrevoController;

// Keeps an open sheet's offer current: every 60 s, while the sheet is the current route and the
// application is in the foreground, and nothing else runs, the preview is asked again.
class OmbrevoLivePreview final {
public:
    static constexpr qint64 kPeriodMicros = 60'000'000;

    // `enabled`: the sheet made its own controller. `foreground` none counts as foreground.
    OmbrevoLivePreview(OmbrevoController *controller, bool enabled, std::function<bool()> isCurrent, const ui::ForegroundState *foreground);
    ~OmbrevoLivePreview() { dispose(); }

    // Whether the offer text may be used now: a fresh preview, still the one shown.
    Task<bool> validate();
    void dispose();

private:
    void tick();

    QPointer<OmbrevoController> _controller;
    std::function<bool()> _isCurrent;
    QPointer<const ui::ForegroundState> _foreground;
    Timer _timer;
};

} // namespace kavelin::ombrevo
