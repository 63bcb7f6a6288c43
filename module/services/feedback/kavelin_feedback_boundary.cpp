#include "feedback/kavelin_feedback_boundary.h"

#include "feedback/kavelin_feedback_anchor.h"
#include "feedback/kavelin_feedback_root.h"
#include "feedback/snack_bar_presenter.h"
#include "feedback/snack_bar_view.h"

#include "ui/overlay_host.h"

#include <QAbstractButton>
#include <QAbstractSlider>
#include <QAbstractSpinBox>
#include <QComboBox>
#include <QEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTabBar>
#include <QTextEdit>
#include <QVBoxLayout>
#include <climits>

namespace kavelin::message {

namespace {
QList<KavelinFeedbackBoundary *> &mountedList() {
    static QList<KavelinFeedbackBoundary *> list;
    return list;
}
// What a click is meant for: buttons, fields, lists of choices, sliders and tabs (a scroll bar
// runs along a whole pane and is left out; so is read-only text).
bool isControl(const QWidget *w) {
    if (qobject_cast<const QScrollBar *>(w)) return false;
    if (auto *text = qobject_cast<const QTextEdit *>(w)) return !text->isReadOnly();
    if (auto *plain = qobject_cast<const QPlainTextEdit *>(w)) return !plain->isReadOnly();
    return qobject_cast<const QAbstractButton *>(w) || qobject_cast<const QLineEdit *>(w) || qobject_cast<const QComboBox *>(w) ||
           qobject_cast<const QAbstractSpinBox *>(w) || qobject_cast<const QAbstractSlider *>(w) || qobject_cast<const QTabBar *>(w);
}

// The part of `w` that shows, in window coordinates: what its scroll areas and panes let through.
QRect shownRect(const QWidget *w) {
    QRect r(w->mapTo(w->window(), QPoint(0, 0)), w->size());
    for (const QWidget *p = w->parentWidget(); p && !p->isWindow(); p = p->parentWidget())
        r &= QRect(p->mapTo(p->window(), QPoint(0, 0)), p->size());
    return r;
}

void addControls(const QWidget *root, QList<QRect> &into) {
    if (!root || !root->isVisible()) return;
    QList<const QWidget *> all{root};
    for (const QWidget *w : root->findChildren<QWidget *>()) all.append(w);
    for (const QWidget *w : all) {
        if (!isControl(w) || !w->isVisible()) continue;
        if (const QRect r = shownRect(w); !r.isEmpty()) into.append(r);
    }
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
        // The lower edge of the page, in the strip the page leaves free while the bar shows.
        result.top = h;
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
    if (_leaving) return bar;
    // Up past every control it would lie over; where no spot of the page is free, it stays put.
    const QRect preferred = bar;
    const QList<QRect> controls = controlsToKeepFree();
    for (int step = 0; step < 64; ++step) {
        int highest = INT_MAX;
        for (const QRect &control : controls)
            if (control.intersects(bar)) highest = std::min(highest, control.top());
        if (highest == INT_MAX) break;
        bar.moveBottom(highest - 9);
        if (bar.top() < p.pageArea.top()) {
            bar = preferred;
            break;
        }
    }
    // Below what lies over the page's top (the new-message banner), never under it.
    for (const QWidget *over : window()->findChildren<QWidget *>()) {
        if (!over->property(kKeepClearProperty).toBool() || !over->isVisible() || over->size().isEmpty()) continue;
        const QRect at(over->mapTo(window(), QPoint(0, 0)), over->size());
        if (at.intersects(p.pageArea) && at.intersects(bar)) bar.moveTop(at.bottom() + 1 + 8);
    }
    return bar;
}

QList<QRect> KavelinFeedbackBoundary::controlsToKeepFree() const {
    QList<QRect> controls;
    bool covered = false;
    if (window()->property("kavelin.overlayHost").isValid()) {
        ui::OverlayHost *host = ui::OverlayHost::of(const_cast<KavelinFeedbackBoundary *>(this));
        for (QWidget *content : host->contents()) {
            if (!content || qobject_cast<SnackBarView *>(content)) continue;
            addControls(content, controls);
            covered = covered || host->isModal(content);
        }
    }
    // Under a barrier the page takes no click at all: only what lies over it counts.
    if (!covered) addControls(_child, controls);
    return controls;
}

void KavelinFeedbackBoundary::reserveStrip(int height) {
    auto *box = layout();
    if (!box || box->contentsMargins().bottom() == height) return;
    box->setContentsMargins(0, 0, 0, height);
    // Laid out now, so that the bar's place is judged against where the controls are.
    box->activate();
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
    const Placement p = placement();
    if (!p.anchored) {
        view->setMaximumContentHeight(p.maxContentHeight);
        const int width = std::max(0, p.pageArea.width() - p.margins.left() - p.margins.right());
        reserveStrip(view->heightForWidthHint(width) + p.margins.bottom() + 8);
        QPointer<KavelinFeedbackBoundary> page = this;
        connect(view, &SnackBarView::dismissed, this, [page, guard]() {
            if (page && (!page->_current || page->_current == guard)) page->reserveStrip(0);
        });
    }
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
