/*
 * Routes a window's snack bar requests to the newest showing boundary directly under it, or shows
 * the bar itself when there is none. The root is stored in a dynamic property of the window, so a
 * widget finds it through its window. Hiding and removing reach both the page's bar and the root's
 * own, because the target can change while a bar is up.
 */
#include "feedback/kavelin_feedback_root.h"

#include "feedback/kavelin_feedback_boundary.h"
#include "feedback/snack_bar_presenter.h"
#include "feedback/snack_bar_view.h"
#include "theme/kavelin_theme_scope.h"

#include <QVariant>
#include <QWidget>

namespace kavelin::message {

using namespace kavelin::theme;

namespace {
constexpr const char *rootProperty = "kavelin.feedbackRoot";
}

KavelinFeedbackRoot *KavelinFeedbackRoot::install(QWidget *window) {
    if (auto *existing = of(window)) return existing;
    return new KavelinFeedbackRoot(window);
}

// The window is the QObject parent and so deletes the root.
KavelinFeedbackRoot::KavelinFeedbackRoot(QWidget *window) : QObject(window), _window(window) {
    window->setProperty(rootProperty, QVariant::fromValue<QObject *>(this));
}

KavelinFeedbackRoot *KavelinFeedbackRoot::of(const QWidget *widget) {
    if (!widget) return nullptr;
    const QVariant value = widget->window()->property(rootProperty);
    return value.isValid() ? qobject_cast<KavelinFeedbackRoot *>(value.value<QObject *>()) : nullptr;
}

KavelinFeedbackBoundary *KavelinFeedbackRoot::target() const {
    const auto &mounted = KavelinFeedbackBoundary::mounted();
    for (auto it = mounted.crbegin(); it != mounted.crend(); ++it) {
        auto *boundary = *it;
        // A boundary nested in another page has that page as its parent messenger and is passed
        // over here.
        if (boundary->isShowing() && boundary->parentMessenger() == this) return boundary;
    }
    return nullptr;
}

QPointer<SnackBarView> KavelinFeedbackRoot::showSnackBar(const SnackBar &bar) {
    if (auto *page = target()) return page->showSnackBar(bar);
    // The old bar is dismissed before _current is overwritten, since the root keeps no other
    // pointer to it.
    removeCurrentSnackBar();
    const KavelinTheme theme = kavelinThemeOf(_window);
    auto *view = new SnackBarView(bar, theme.snackBarRadius, _window);
    _current = view;
    QPointer<SnackBarView> guard = view;
    QPointer<QWidget> window = _window;
    const QMargins margin = bar.margin.value_or(QMargins(12, 0, 12, 12));
    // Reads the window's size at each call, so the result follows a resize. In a 400 × 600 window
    // with the default margin, a bar 76 high gets x 12, y 512 and width 376. Once the bar or the
    // window is gone, the rectangle is empty.
    snack_bar_presenter::present(_window, view, [guard, window, margin]() {
        if (!guard || !window) return QRect();
        const QRect area = window->rect();
        const int width = std::max(0, area.width() - margin.left() - margin.right());
        const int height = guard->heightForWidthHint(width);
        return QRect(margin.left(), area.height() - margin.bottom() - height, width, height);
    });
    return view;
}

void KavelinFeedbackRoot::hideCurrentSnackBar() {
    if (auto *page = target()) page->hideCurrentSnackBar();
    if (_current) _current->dismiss();
}

void KavelinFeedbackRoot::removeCurrentSnackBar() {
    if (auto *page = target()) page->removeCurrentSnackBar();
    if (_current) _current->dismiss();
}

// Reports the root's own bar only; one that went to a page has to be asked of that page.
QPointer<SnackBarView> KavelinFeedbackRoot::currentSnackBar() const {
    return _current && !_current->isDismissed() ? _current : QPointer<SnackBarView>();
}

} // namespace kavelin::message
