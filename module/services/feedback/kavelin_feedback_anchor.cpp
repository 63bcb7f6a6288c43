/*
 * Keeps a marker widget registered with the closest enclosing boundary, which reads the marker's
 * position to place its bars. Showing or reparenting the marker looks that boundary up again, and
 * destruction withdraws it. In its edge form the marker also filters its pane's events to stay on
 * the lower edge.
 */
#include "feedback/kavelin_feedback_anchor.h"

#include "feedback/kavelin_feedback_boundary.h"

#include <QEvent>
#include <algorithm>
#include <QVBoxLayout>

namespace kavelin::message {

KavelinFeedbackAnchor::KavelinFeedbackAnchor(QWidget *child, QWidget *parent) : QWidget(parent) {
    setObjectName(QStringLiteral("kavelin.feedback.anchor"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    if (child) layout->addWidget(child);
    rebind();
}

KavelinFeedbackAnchor::~KavelinFeedbackAnchor() {
    if (_messenger) _messenger->unregisterAnchor(this);
}

KavelinFeedbackAnchor *KavelinFeedbackAnchor::alongBottomOf(QWidget *pane) {
    auto *anchor = new KavelinFeedbackAnchor(nullptr, pane);
    anchor->setObjectName(QStringLiteral("kavelin.feedback.anchor.edge"));
    anchor->setAttribute(Qt::WA_TransparentForMouseEvents);
    anchor->_edgeOf = pane;
    pane->installEventFilter(anchor);
    anchor->followEdge();
    return anchor;
}

void KavelinFeedbackAnchor::followEdge() {
    if (!_edgeOf) return;
    // The line sits on the pane's last row: a pane 300 high puts it at y = 299. The floor of 0
    // covers a pane without height.
    setGeometry(0, std::max(0, _edgeOf->height() - 1), _edgeOf->width(), 1);
}

bool KavelinFeedbackAnchor::eventFilter(QObject *watched, QEvent *event) {
    if (watched == _edgeOf && (event->type() == QEvent::Resize || event->type() == QEvent::Show)) followEdge();
    return QWidget::eventFilter(watched, event);
}

bool KavelinFeedbackAnchor::event(QEvent *event) {
    // Moving an ancestor sends no ParentChange to this widget, so Show catches that case.
    if (event->type() == QEvent::ParentChange || event->type() == QEvent::Show) rebind();
    return QWidget::event(event);
}

void KavelinFeedbackAnchor::rebind() {
    auto *found = KavelinFeedbackBoundary::nearest(parentWidget());
    // Registering again would move this anchor to the end of the boundary's list, where
    // placement() looks first.
    if (found == _messenger) return;
    if (_messenger) _messenger->unregisterAnchor(this);
    _messenger = found;
    if (found) found->registerAnchor(this);
}

} // namespace kavelin::message
