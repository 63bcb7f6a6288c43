#include "feedback/kavelin_feedback_anchor.h"

#include "feedback/kavelin_feedback_boundary.h"

#include <QEvent>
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

bool KavelinFeedbackAnchor::event(QEvent *event) {
    if (event->type() == QEvent::ParentChange || event->type() == QEvent::Show) rebind();
    return QWidget::event(event);
}

void KavelinFeedbackAnchor::rebind() {
    auto *found = KavelinFeedbackBoundary::nearest(parentWidget());
    if (found == _messenger) return;
    if (_messenger) _messenger->unregisterAnchor(this);
    _messenger = found;
    if (found) found->registerAnchor(this);
}

} // namespace kavelin::message
