#include "feedback/kavelin_feedback_boundary.h"

#include "feedback/kavelin_feedback_anchor.h"
#include "feedback/kavelin_feedback_root.h"
#include "feedback/snack_bar_presenter.h"
#include "feedback/snack_bar_view.h"

#include <QEvent>
#include <QVBoxLayout>

namespace kavelin::message {

namespace {
QList<KavelinFeedbackBoundary *> &mountedList() {
    static QList<KavelinFeedbackBoundary *> list;
    return list;
}
} // namespace

KavelinFeedbackBoundary::KavelinFeedbackBoundary(QWidget *child, QWidget *parent) : QWidget(parent), _child(child) {
    setObjectName(QStringLiteral("kavelin.feedback.boundary"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    if (child) layout->addWidget(child);
}

KavelinFeedbackBoundary::~KavelinFeedbackBoundary() {
    _leaving = true; // the bar's last placement looks at nothing else of the window
    mountedList().removeAll(this);
    // Anchors are children that die after this body ran: they must not call back.
    for (auto &anchor : _anchors)
        if (anchor) anchor->detachMessenger();
    if (_current) snack_bar_presenter::remove(_current);
}

const QList<KavelinFeedbackBoundary *> &KavelinFeedbackBoundary::mounted() {
    return mountedList();
}

KavelinFeedbackBoundary *KavelinFeedbackBoundary::nearest(const QWidget *widget) {
    for (auto *w = widget; w; w = w->parentWidget())
        if (auto *boundary = qobject_cast<KavelinFeedbackBoundary *>(const_cast<QWidget *>(w))) return boundary;
    return nullptr;
}

FeedbackMessenger *KavelinFeedbackBoundary::messengerFor(const QWidget *widget) {
    if (auto *boundary = nearest(widget)) return boundary;
    FeedbackMessenger *nearestMessenger = KavelinFeedbackRoot::of(widget);
    const auto &list = mountedList();
    for (auto it = list.crbegin(); it != list.crend(); ++it)
        if ((*it)->isShowing() && (*it)->parentMessenger() == nearestMessenger && nearestMessenger) return *it;
    return nearestMessenger;
}

bool KavelinFeedbackBoundary::event(QEvent *event) {
    if (event->type() == QEvent::Show || event->type() == QEvent::ParentChange) mount();
    return QWidget::event(event);
}

void KavelinFeedbackBoundary::mount() {
    // The nearest messenger above: an enclosing page's, else the window's root.
    FeedbackMessenger *above = nearest(parentWidget());
    if (!above) above = KavelinFeedbackRoot::of(this);
    _parent = above;
    if (!mountedList().contains(this)) mountedList().append(this);
    if (_watchedWindow != window()) {
        if (_watchedWindow) _watchedWindow->removeEventFilter(this);
        _watchedWindow = window();
        _watchedWindow->installEventFilter(this);
    }
}

bool KavelinFeedbackBoundary::eventFilter(QObject *watched, QEvent *event) {
    // A change of the window's metrics clears this page's bars at once.
    if (watched == _watchedWindow && event->type() == QEvent::Resize) removeCurrentSnackBar();
    return false;
}

bool KavelinFeedbackBoundary::isShowing() const {
    return mountedList().contains(const_cast<KavelinFeedbackBoundary *>(this)) && isVisible() && !size().isEmpty();
}

void KavelinFeedbackBoundary::registerAnchor(KavelinFeedbackAnchor *anchor) {
    for (const auto &a : _anchors)
        if (a == anchor) return;
    _anchors.append(anchor);
}

void KavelinFeedbackBoundary::unregisterAnchor(KavelinFeedbackAnchor *anchor) {
    _anchors.removeIf([anchor](const QPointer<KavelinFeedbackAnchor> &a) { return !a || a == anchor; });
}

KavelinFeedbackBoundary::Placement KavelinFeedbackBoundary::placement() const {
    Placement result;
    const bool laidOut = isVisible() && !size().isEmpty();
    result.pageArea = laidOut ? QRect(mapTo(window(), QPoint(0, 0)), size()) : QRect(QPoint(0, 0), window()->size());
    const QRect &page = result.pageArea;
    const KavelinFeedbackAnchor *anchor = nullptr;
    for (auto it = _anchors.crbegin(); it != _anchors.crend(); ++it) {
        if (*it && (*it)->isVisible() && !(*it)->size().isEmpty()) {
            anchor = *it;
            break;
        }
    }
    const int h = page.height();
    const int w = page.width();
    int left = 12;
    int right = 12;
    if (anchor) {
        const QRect a(anchor->mapTo(window(), QPoint(0, 0)), anchor->size());
        result.top = a.top() - page.top();
        left = std::max(12, a.left() - page.left() + 12);
        right = std::max(12, w - left - a.width() + 24);
        result.anchored = true;
    } else {
        result.top = std::min(int(h * 0.35), 140);
    }
    const int bottom = std::max(12, h - result.top + 8);
    result.margins = QMargins(left, 0, right, bottom);
    result.maxContentHeight = std::max(36, h - bottom - 12);
    return result;
}

QRect KavelinFeedbackBoundary::barRect(SnackBarView *view) const {
    const Placement p = placement();
    const int width = std::max(0, p.pageArea.width() - p.margins.left() - p.margins.right());
    view->setMaximumContentHeight(p.maxContentHeight);
    const int height = view->heightForWidthHint(width);
    QRect bar(p.pageArea.left() + p.margins.left(), p.pageArea.bottom() + 1 - p.margins.bottom() - height, width, height);
    // Below what lies over the page's top (the new-message banner), never under it.
    if (_leaving) return bar;
    for (const QWidget *over : window()->findChildren<QWidget *>()) {
        if (!over->property(kKeepClearProperty).toBool() || !over->isVisible() || over->size().isEmpty()) continue;
        const QRect at(over->mapTo(window(), QPoint(0, 0)), over->size());
        if (at.intersects(p.pageArea) && at.intersects(bar)) bar.moveTop(at.bottom() + 1 + 8);
    }
    return bar;
}

QPointer<SnackBarView> KavelinFeedbackBoundary::showSnackBar(const SnackBar &given) {
    removeCurrentSnackBar();
    // Rebuilt as a floating bar with a close icon; its margins and width come from the page.
    SnackBar bar = given;
    bar.showCloseIcon = true;
    bar.margin.reset();
    auto *view = new SnackBarView(bar, 18, window());
    _current = view;
    QPointer<SnackBarView> guard = view;
    QPointer<const KavelinFeedbackBoundary> self = this;
    snack_bar_presenter::present(window(), view, [self, guard]() {
        if (!self || !guard) return QRect();
        return self->barRect(guard);
    });
    return view;
}

void KavelinFeedbackBoundary::hideCurrentSnackBar() {
    if (_current) _current->dismiss();
}

void KavelinFeedbackBoundary::removeCurrentSnackBar() {
    if (_current) _current->dismiss();
}

QPointer<SnackBarView> KavelinFeedbackBoundary::currentSnackBar() const {
    return _current && !_current->isDismissed() ? _current : QPointer<SnackBarView>();
}

} // namespace kavelin::message
