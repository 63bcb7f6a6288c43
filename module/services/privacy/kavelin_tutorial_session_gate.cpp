/*
 * Keeps its child hidden under a black cover until the masking controller has loaded. The
 * constructor and each change of user take the same path: cover first, then load, then uncover
 * when the load is done. A generation number lets only the latest load uncover the child. The
 * child and the cover share the same area, and setReady() decides which one is visible.
 */
#include "privacy/kavelin_tutorial_session_gate.h"

#include "privacy/kavelin_privacy_masking_controller.h"
#include "app_services/session_user_source.h"

#include <QApplication>
#include <QPainter>
#include <QPointer>
#include <QTimer>

namespace kavelin::privacy {

namespace {

// An opaque black area with a turning progress arc.
class Cover final : public QWidget {
public:
    explicit Cover(QWidget *parent) : QWidget(parent) {
        setObjectName(QStringLiteral("kavelin.tutorial.gate.cover"));
        // Qt does not clear the background for an opaque widget, so paintEvent() must fill the
        // whole rectangle.
        setAttribute(Qt::WA_OpaquePaintEvent);
        _timer.setInterval(16);
        connect(&_timer, &QTimer::timeout, this, [this] {
            // 6 degrees every 16 ms make a full turn in 60 ticks, about 0.96 seconds.
            _angle = (_angle + 6) % 360;
            update();
        });
    }

protected:
    void showEvent(QShowEvent *) override { _timer.start(); }
    void hideEvent(QHideEvent *) override { _timer.stop(); }
    void paintEvent(QPaintEvent *) override {
        QPainter p(this);
        p.fillRect(rect(), Qt::black);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(QColor(0x22, 0xD3, 0xEE), 4, Qt::SolidLine, Qt::RoundCap));
        const QRectF arc(rect().center().x() - 18, rect().center().y() - 18, 36, 36);
        // Angles are in sixteenths of a degree and the negative start turns clockwise: after one
        // tick the arc starts at -96 and spans 4320, three quarters of a circle.
        p.drawArc(arc, -_angle * 16, 270 * 16);
    }

private:
    QTimer _timer;
    int _angle = 0;
};

} // namespace

KavelinTutorialSessionGate::KavelinTutorialSessionGate(QWidget *child, KavelinPrivacyMaskingController *controller,
                                                       SessionUserSource *users, QWidget *parent)
    : QWidget(parent), _child(child ? child : new QWidget),
      _controller(controller ? controller : &KavelinPrivacyMaskingController::instance()) {
    setObjectName(QStringLiteral("kavelin.tutorial.gate"));
    _child->setParent(this);
    _cover = new Cover(this);
    SessionUserSource &source = users ? *users : SessionUserSource::shared();
    try {
        // Read before subscribing, because the callback compares against it.
        _userId = source.currentUserId();
        QPointer self = this;
        _auth = source.onAuthChange([self](const std::optional<QString> &userId) {
            if (!self || userId == self->_userId) return; // refreshes of the same user change nothing
            self->_userId = userId;
            // Otherwise typing would still go to a field that is about to be hidden.
            if (auto *focus = QApplication::focusWidget(); focus && self->isAncestorOf(focus)) focus->clearFocus();
            self->setReady(false);
            self->load();
        });
    } catch (...) {
        // No backend client: the gate works without following the user.
    }
    // Covering comes before load(): in the other order, a load that finished at once would be
    // covered again for good.
    setReady(false);
    load();
}

void KavelinTutorialSessionGate::setReady(bool ready) {
    _ready = ready;
    // Kept alive but not painted, not hit-testable and not reachable while not ready.
    _child->setVisible(ready);
    _cover->setVisible(!ready);
    if (!ready) _cover->raise();
}

void KavelinTutorialSessionGate::load() {
    const quint64 generation = _generation.next();
    QPointer self = this;
    // The coroutine takes parameters rather than captures: they are copied into its frame, while
    // the lambda object is gone once load() returns.
    auto run = [](QPointer<KavelinTutorialSessionGate> self, KavelinPrivacyMaskingController *controller,
                  quint64 generation) -> Task<void> {
        co_await controller->ensureLoaded();
        // During the wait the gate may have been destroyed, or a newer load started: if load 2
        // begins while load 1 waits, load 1 ends here without uncovering.
        if (!self || !self->_generation.isCurrent(generation)) co_return;
        self->setReady(true);
    };
    run(self, _controller, generation);
}

void KavelinTutorialSessionGate::resizeEvent(QResizeEvent *event) {
    QWidget::resizeEvent(event);
    _child->setGeometry(rect());
    _cover->setGeometry(rect());
}

} // namespace kavelin::privacy
