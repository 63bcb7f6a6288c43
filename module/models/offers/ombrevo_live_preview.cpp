/*
 * Refreshes an offer preview on a timer and on demand, and reports whether the result may be used.
 * The timer path adds its own conditions and then drops the answer of the same validation a caller
 * awaits before an insertion.
 */
#include "offers/ombrevo_live_preview.h"

#include "offers/ombrevo_controller.h"
#include "ui/foreground_state.h"

namespace kavelin::ombrevo {

OmbrevoLivePreview::OmbrevoLivePreview(OmbrevoController *controller, bool enabled, std::function<bool()> isCurrent,
                                       const ui::ForegroundState *foreground)
    : _controller(controller), _isCurrent(std::move(isCurrent)), _foreground(foreground) {
    if (enabled && controller) _timer = controller->clock().periodic(kPeriodMicros, [this] { tick(); });
}

void OmbrevoLivePreview::tick() {
    OmbrevoController *c = _controller;
    if (!c || !_isCurrent || !_isCurrent()) return;
    if (_foreground && !_foreground->isForeground()) return;
    // previewLoading is tested here but not in validate, so a tick does not compete with a running
    // refresh while an explicit validation may still start its own.
    if (c->loading || c->previewLoading || c->operationCount > 0 || c->hasPendingInputs()) return;
    (void)validate();
}

Task<bool> OmbrevoLivePreview::validate() {
    // Only locals are used after the wait, so this object may be destroyed meanwhile.
    QPointer<OmbrevoController> controller = _controller;
    const std::function<bool()> isCurrent = _isCurrent;
    if (!controller || controller->disposed || controller->loading || controller->operationCount > 0 || controller->hasPendingInputs())
        co_return false;
    Task<void> refreshing = controller->refreshPreview(true);
    // Read between starting the refresh and awaiting it: if a later request changes the serial
    // during the wait, the answer is false.
    const int serial = controller->previewRequestSerial;
    co_await std::move(refreshing);
    co_return isCurrent && isCurrent() && controller && !controller->disposed && controller->canUsePreview() &&
        controller->previewRequestSerial == serial;
}

void OmbrevoLivePreview::dispose() { _timer = Timer(); }

} // namespace kavelin::ombrevo
