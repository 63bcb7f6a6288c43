/*
 * Shows a bar on the window's overlay host and closes it again once it is dismissed. The dismissed
 * signal is connected before the bar is shown and its timer starts last, so a dismissal from a
 * click, the timer or a caller leads to remove().
 */
#include "feedback/snack_bar_presenter.h"

#include "feedback/snack_bar_view.h"
#include "theme/kavelin_theme_scope.h"
#include "ui/overlay_host.h"

namespace kavelin::message {

using namespace kavelin::theme;
using namespace kavelin::ui;

namespace snack_bar_presenter {

void present(QWidget *window, SnackBarView *view, std::function<QRect()> placement) {
    auto *host = OverlayHost::of(window);
    OverlayOptions options;
    options.name = QStringLiteral("kavelin.snackbar.layer");
    options.modal = false;
    options.escapeDismisses = false;
    options.takeFocus = false;
    options.staysOnTop = true;
    options.transition = OverlayTransition::fade;
    const auto motion = kavelinThemeOf(window).motion;
    options.enterMs = motion.snackBarEnter;
    options.exitMs = motion.snackBarExit;
    options.placement = overlay_placement::fixed(std::move(placement));
    QPointer<SnackBarView> guard = view;
    QObject::connect(view, &SnackBarView::dismissed, view, [guard]() { remove(guard); });
    auto shown = host->show(view, options);
    view->startTimer();
}

void remove(SnackBarView *view) {
    if (!view) return;
    if (auto *host = OverlayHost::of(view)) {
        // When close() returns false the view is deleted here, deferred because this can run
        // inside the view's own dismissed signal.
        if (!host->close(view)) view->deleteLater();
    }
}

} // namespace snack_bar_presenter

} // namespace kavelin::message
