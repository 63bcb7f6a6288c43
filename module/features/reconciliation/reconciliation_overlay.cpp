/*
 * Puts a content widget into the overlay of the window its context belongs to, inside a movable
 * frame tied to a conversation lease. `show()` first clears the former panel, then builds
 * placement, frame and entry and hands the entry to the host. The members are guarded pointers, so
 * `remove()` and `relayout()` cope with a host or frame that has already been destroyed.
 */
#include "reconciliation/reconciliation_overlay.h"

#include "popups/kavelin_movable_popup.h"
#include "popups/kavelin_popup_input_region.h"
#include "ui/overlay_host.h"

#include <QCoreApplication>
#include <QEvent>

#include <algorithm>

namespace kavelin::reconciliation {

ReconciliationOverlay::~ReconciliationOverlay() { remove(); }

bool ReconciliationOverlay::show(QWidget *context, QWidget *content, int maxWidth,
                                 message::KavelinConversationPopupLeasePtr lease, const QString &name, QWidget *within) {
    remove();
    ui::OverlayHost *host = context ? ui::OverlayHost::of(context) : nullptr;
    if (!host) {
        delete content;
        return false;
    }
    message::KavelinMovablePopupOptions frameOptions;
    frameOptions.margin = QMargins(0, 0, 0, 0);
    // The placement runs again on later layouts, so it holds the content through a guarded pointer
    // and uses the size hint once the content is gone.
    QPointer<QWidget> measured = content;
    frameOptions.placement = [maxWidth, measured](const QRect &area, const QSize &hint) {
        const QRect safe = area.adjusted(16, 16, -16, -16);
        const int width = std::max(0, std::min(maxWidth, safe.width()));
        // The height the content needs at the width it is given, not at its natural width:
        // wrapped texts take more lines in a narrower box.
        const int wanted = measured && measured->hasHeightForWidth() ? measured->heightForWidth(width) : hint.height();
        // In a 1000x800 area with `maxWidth` 520 and 900 wanted, the box is 520x752 at (240, 24).
        // `QRect::center()` rounds down on even sizes, hence the + 1 that keeps both sides equal.
        const int height = std::max(0, std::min(wanted, area.height() - 48));
        return QRect(safe.center().x() - width / 2 + 1, area.center().y() - height / 2 + 1, width, height);
    };
    auto *frame = new message::KavelinMovablePopup(content, frameOptions);
    frame->setOrigin(context);
    auto *entry = new message::KavelinConversationPopupVisibility(std::move(lease), frame);
    entry->setObjectName(name);
    ui::OverlayOptions options;
    options.name = name;
    options.modal = false;
    options.barrierDismissible = false;
    options.escapeDismisses = false;
    options.takeFocus = false; // the agent keeps typing where they were
    options.transition = ui::OverlayTransition::fade;
    options.placement = ui::overlay_placement::fill();
    if (within) {
        QPointer<QWidget> box = within;
        QPointer<QWidget> window = context->window();
        options.placement = [box, window](const QRect &area, const QSize &) {
            // Once the box is destroyed or hidden, the panel gets the whole area.
            if (!box || !window || !box->isVisible()) return area;
            return QRect(box->mapTo(window, QPoint(0, 0)), box->size()).intersected(area);
        };
    }
    _shown = host->show(entry, options);
    frame->setRouteAnimating(false);
    if (QWidget *layer = entry->parentWidget()) new message::KavelinPopupInputRegion(layer, frame);
    _host = host;
    _entry = entry;
    _frame = frame;
    _content = content;
    return true;
}

void ReconciliationOverlay::remove() {
    // Closing needs both pointers, so they are cleared only afterwards. A second call finds no
    // entry and closes nothing.
    if (_host && _entry) _host->close(_entry);
    _entry = nullptr;
    _frame = nullptr;
    _content = nullptr;
    _shown.reset();
}

void ReconciliationOverlay::relayout() {
    // The frame places its content again at the content's new height.
    if (_frame) QCoreApplication::postEvent(_frame, new QEvent(QEvent::LayoutRequest));
    // The posted event arrives only after this method returns, while the measure request and the
    // host's relayout are called at once.
    if (auto *frame = qobject_cast<message::KavelinMovablePopup *>(_frame.data())) frame->requestMeasure();
    if (_host) _host->relayout();
}

} // namespace kavelin::reconciliation
