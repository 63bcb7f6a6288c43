/*
 * Lays the composer over the bottom of the message area and tells that area how much of it is
 * covered. A composer change, a resize or a new composer leads to `layOut`, which places both
 * widgets and records the measured height in `_seen`. A changed height is reported through the
 * frame scheduler to `updateHeight`, which keeps it in `_accepted` and passes it to the message
 * area.
 */
#include "inbox_screen/kavelin_mature_conversation_overlay.h"

#include "composer/chat_composer_viewport.h"

#include <QCoreApplication>
#include <QEvent>
#include <algorithm>
#include <cmath>

namespace kavelin::mature_workspace {

using namespace kavelin::message;

namespace conversation_overlay {

// Watches the composer: whatever may change its height asks the overlay for a layout (posted,
// so that the composer's own layout has run when the overlay measures it).
class ComposerWatch final : public QObject {
public:
    explicit ComposerWatch(QWidget *overlay) : QObject(overlay), _overlay(overlay) {}

protected:
    // Observes without consuming: the composer still handles its events itself.
    bool eventFilter(QObject *watched, QEvent *event) override {
        switch (event->type()) {
        case QEvent::LayoutRequest:
        case QEvent::Show:
        case QEvent::Hide:
            if (_overlay) QCoreApplication::postEvent(_overlay, new QEvent(QEvent::LayoutRequest));
            break;
        default: break;
        }
        return QObject::eventFilter(watched, event);
    }

private:
    QWidget *_overlay;
};

} // namespace conversation_overlay

// A missing body becomes an empty widget and a missing scheduler the default one, so the rest of
// the class can use both unchecked.
KavelinMatureConversationOverlay::KavelinMatureConversationOverlay(QWidget *body, ApplyInset applyInset,
                                                                   KavelinMatureFrameScheduler frames, QWidget *parent)
    : QWidget(parent), _body(body ? body : new QWidget), _applyInset(std::move(applyInset)),
      _frames(frames ? std::move(frames) : kavelinMatureDefaultFrameScheduler()) {
    setObjectName(QStringLiteral("kavelin-mature-conversation-overlay"));
    // `setParent` hides a widget, hence the `show` after it.
    _body->setParent(this);
    _body->show();
    _viewport = ChatComposerViewport::install(this, height());
    if (_applyInset) _applyInset(_accepted);
}

KavelinMatureConversationOverlay::~KavelinMatureConversationOverlay() { *_alive = false; }

void KavelinMatureConversationOverlay::setComposer(QWidget *composer) {
    if (composer == _composer) return;
    if (_composer) {
        QWidget *old = _composer;
        // Emptied before the old composer is hidden, so a layout caused by the hiding no longer
        // measures it.
        _composer = nullptr;
        old->hide();
        old->deleteLater();
    }
    _composer = composer;
    if (_composer) {
        _composer->setParent(this);
        _composer->installEventFilter(new conversation_overlay::ComposerWatch(this));
        _composer->show();
        _composer->raise();
    }
    updateGeometry();
    // Without a composer this measures 0, which takes the inset away after the frame.
    layOut();
}

// With a size hint of 40, a minimum hint of 56, a maximum of 120 and 50 available, the height goes
// 40, 56, 56, 50: the area has the last word.
int KavelinMatureConversationOverlay::composerHeightFor(int width, int available) const {
    if (!_composer) return 0;
    int h = _composer->hasHeightForWidth() ? _composer->heightForWidth(width) : -1;
    if (h < 0) h = _composer->sizeHint().height();
    h = std::max(h, _composer->minimumSizeHint().height());
    h = std::clamp(h, _composer->minimumHeight(), _composer->maximumHeight());
    return std::clamp(h, 0, std::max(0, available));
}

void KavelinMatureConversationOverlay::layOut() {
    _body->setGeometry(rect());
    int measured = 0;
    if (_composer && !_composer->isHidden()) {
        measured = composerHeightFor(width(), height());
        // In an area 600 high, a composer of 90 starts at y 510 and ends at the bottom edge.
        _composer->setGeometry(0, height() - measured, width(), measured);
        _composer->raise();
    }
    // `_seen` starts at -1, so the first layout schedules a report even for a height of 0.
    if (measured == _seen) return;
    _seen = measured;
    // After the frame, and only while this height is still the composer's.
    const std::weak_ptr<bool> alive = _alive;
    const double height = measured;
    _frames([this, alive, height]() {
        const std::shared_ptr<bool> mounted = alive.lock();
        // The `mounted` tests come first because `_seen` belongs to an overlay that may be gone.
        // If the height went from 56 to 90 before the frame, the report for 56 stops here and the
        // one for 90 goes through.
        if (!mounted || !*mounted || _seen != height) return;
        updateHeight(height);
    });
}

void KavelinMatureConversationOverlay::updateHeight(double height) {
    if (!*_alive) return;
    const bool unknown = std::isnan(height) || std::isnan(_accepted);
    if (!unknown && std::abs(height - _accepted) < 0.5) return;
    // Stored before the callback runs, so code reading `composerHeight` from inside it gets the
    // new value.
    _accepted = height;
    if (_applyInset) _applyInset(height);
}

// The height is the larger of the two, not their sum, because the composer overlaps the body.
// `expandedTo` turns an invalid hint of -1 into 0.
QSize KavelinMatureConversationOverlay::sizeHint() const {
    QSize hint = _body->sizeHint().expandedTo(QSize(0, 0));
    if (_composer) hint.setHeight(std::max(hint.height(), _composer->sizeHint().height()));
    return hint;
}

QSize KavelinMatureConversationOverlay::minimumSizeHint() const {
    // The composer always fits; the history may shrink to nothing behind it.
    return {0, _composer && !_composer->isHidden() ? std::max(0, _composer->minimumSizeHint().height()) : 0};
}

// Receives the requests posted by the composer's watch. The overlay has no layout object, so it
// places its children itself and lets its parent know that its hints may have changed.
bool KavelinMatureConversationOverlay::event(QEvent *event) {
    if (event->type() == QEvent::LayoutRequest) {
        updateGeometry();
        layOut();
        return true;
    }
    return QWidget::event(event);
}

void KavelinMatureConversationOverlay::resizeEvent(QResizeEvent *event) {
    QWidget::resizeEvent(event);
    layOut();
    _viewport->setHeight(height());
}

} // namespace kavelin::mature_workspace
