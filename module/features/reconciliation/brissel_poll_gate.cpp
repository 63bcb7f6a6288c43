/*
 * Decides from widget state, popup routes and the foreground flag whether polling may run, whether
 * a presentation may be recorded, and whether enough of a widget lies in view. The functions keep
 * no state, and the presentation check builds on the polling one.
 */
#include "reconciliation/brissel_poll_gate.h"

#include "popups/kavelin_conversation_popup_lease.h"
#include "popups/kavelin_popup_routes.h"
#include "app_services/current_route_service.h"
#include "ui/foreground_state.h"

#include <QAbstractScrollArea>
#include <QWidget>

namespace kavelin::reconciliation {

bool brisselCanPoll(const QWidget *context, const ui::ForegroundState &foreground, bool userInitiated) {
    if (!context || !message::KavelinConversationPopupScope::allows(context)) return false;
    // A user's request skips the visibility and route checks, but still needs the popup scope and
    // the foreground.
    if (!userInitiated) {
        if (!context->isVisible()) return false;
        const auto route = message::popup_routes::routeOf(context);
        if (route && !message::popup_routes::isCurrent(*route)) return false;
    }
    return foreground.isForeground();
}

bool brisselCanRecordPresentation(const QWidget *context, const ui::ForegroundState &foreground) {
    if (!brisselCanPoll(context, foreground, true)) return false;
    const auto top = services::CurrentRouteService::instance().topPageRoute();
    // Without a top page route, an open popup is enough to refuse.
    if (!top) return message::popup_routes::openCount() == 0;
    return message::popup_routes::isCurrent(*top);
}

bool brisselPaintedInViewport(const QWidget *widget) {
    if (!widget || !widget->isVisible() || widget->width() <= 0 || widget->height() <= 0) return false;
    const QWidget *window = widget->window();
    QRect shown(widget->mapTo(window, QPoint(0, 0)), widget->size());
    shown &= window->rect();
    for (const QWidget *up = widget->parentWidget(); up; up = up->parentWidget()) {
        if (const auto *area = qobject_cast<const QAbstractScrollArea *>(up)) {
            const QWidget *viewport = area->viewport();
            shown &= QRect(viewport->mapTo(window, QPoint(0, 0)), viewport->size());
            // Only the nearest enclosing scroll area clips; outer ones are not consulted.
            break;
        }
    }
    // A widget 40 high must show its full height, one 200 high only 64. Doubling the shown width
    // avoids rounding: 301 wide needs 151.
    const int needed = std::min(64, widget->height());
    return !shown.isEmpty() && shown.height() >= needed && shown.width() * 2 >= widget->width();
}

} // namespace kavelin::reconciliation
