/*
 * Shows the quick actions as a row of round buttons that scrolls sideways. The rail's setActions
 * builds the buttons with its callbacks and passes the running code down to them as busy and
 * locked state, so one running action blocks the whole row. In a button, a left press may start a
 * hold timer: a release before it fires stays a normal click and runs the action, while a fired
 * timer calls the long-press callback and sets _longPressFired, which makes the release drop the
 * click. Privacy masking changes a button's text, not its drawing.
 */
#include "inbox_screen/kavelin_mature_quick_action_rail.h"

#include "inbox_screen/kavelin_mature_quick_action_icons.h"
#include "privacy/privacy_masking_builder.h"
#include "theme/kavelin_theme_tokens.h"

#include <QContextMenuEvent>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QScrollBar>
#include <QToolTip>
#include <QWheelEvent>

namespace kavelin::mature_workspace {

using namespace kavelin::theme;

// ---- Button ----

QColor KavelinMatureQuickActionButton::fillColor(bool enabled) {
    return colors::argb(enabled ? 0xFFD9D9D9 : 0xFFA8A8A8);
}

QColor KavelinMatureQuickActionButton::iconColor(bool enabled) {
    return colors::argb(enabled ? 0xFF202427 : 0xFF484C4F);
}

KavelinMatureQuickActionButton::KavelinMatureQuickActionButton(KavelinWorkspaceQuickAction action, KavelinQuickActionRun run,
                                                               KavelinQuickActionLongPress longPress, Clock *clock,
                                                               KavelinPrivacyMaskingController *privacy, QWidget *parent)
    : QAbstractButton(parent), _action(std::move(action)), _run(std::move(run)), _longPress(std::move(longPress)),
      _clock(clock ? clock : &Clock::shared()) {
    // The action parameter has been moved from by now, so the code is read from the member.
    setObjectName(QStringLiteral("kavelin_quick_action_") + _action.code());
    setFixedSize(kSize, kSize);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
    connect(this, &QAbstractButton::clicked, this, [this]() {
        if (_locked || !_run) return;
        // The run may rebuild the rail; the action is copied first.
        const KavelinWorkspaceQuickAction action = _action;
        // The callable is copied too, so it lives until the call returns, whatever becomes of the
        // button.
        const KavelinQuickActionRun run = _run;
        run(action);
    });
    // The constructor sets no tooltip or accessible name itself; both come from applyMasking,
    // which this callback runs with the masking state.
    PrivacyMaskingBuilder::watch(this, [this](bool masked) { applyMasking(masked); }, privacy);
}

QString KavelinMatureQuickActionButton::label() const { return _masked ? kMaskedLabel : _action.tooltip(); }

// Needs both the action's menu and a callback to open it. Without either, a long hold stays an
// ordinary press and the tooltip is not held back.
bool KavelinMatureQuickActionButton::offersLongPress() const { return _action.hasLongPressMenu() && bool(_longPress); }

void KavelinMatureQuickActionButton::applyMasking(bool masked) {
    _masked = masked;
    setToolTip(label());
    // The key stays the object name ("kavelin_quick_action_" and the code); the label is what is read out.
    setAccessibleName(label());
    update();
}

void KavelinMatureQuickActionButton::setState(bool busy, bool locked) {
    if (busy == _busy && locked == _locked) return;
    _busy = busy;
    _locked = locked;
    // A disabled widget gets no mouse release, so a hold begun before the lock has to be cancelled
    // here.
    if (locked) _holdTimer.cancel();
    setEnabled(!locked);
    update();
}

void KavelinMatureQuickActionButton::paintEvent(QPaintEvent *) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const bool enabled = isEnabled();
    // Half a pixel in on each side, so the antialiased edge is not cut off at the widget's border.
    const QRectF circle = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    p.setPen(Qt::NoPen);
    p.setBrush(fillColor(enabled));
    p.drawEllipse(circle);
    if (hasFocus()) {
        p.setPen(QPen(iconColor(true), 1.5));
        p.setBrush(Qt::NoBrush);
        p.drawEllipse(circle.adjusted(1.5, 1.5, -1.5, -1.5));
    }
    if (isDown()) {
        p.setPen(Qt::NoPen);
        p.setBrush(colors::withOpacity(iconColor(true), 0.12));
        p.drawEllipse(circle);
    }
    const QColor ink = iconColor(enabled);
    // The ring takes the icon's place. Its box and the icon's are both centred on (20, 20), as 12
    // + 16 / 2 and 9 + 22 / 2, which is the middle of a button 40 pixels wide; another kSize needs
    // other boxes.
    if (_busy) {
        quick_action_icons::paintProgressRing(p, QRectF(12, 12, 16, 16), ink);
        return;
    }
    quick_action_icons::paint(p, _action.icon(), QRectF(9, 9, 22, 22), ink);
}

void KavelinMatureQuickActionButton::mousePressEvent(QMouseEvent *event) {
    // Cleared at each press as well as at the release: if the long press led to a lock, the
    // release may never have arrived, and a flag left set would swallow the next click.
    _longPressFired = false;
    // The base handler comes first because it sets the down state, which fireLongPress requires
    // when the timer fires.
    QAbstractButton::mousePressEvent(event);
    if (event->button() != Qt::LeftButton || _locked || !offersLongPress()) return;
    const QPoint global = event->globalPosition().toPoint();
    // The timer's callback may run after the button is deleted, hence the guarded pointer. The
    // position is the one at the press, so the menu opens there even if the pointer has moved
    // since.
    QPointer<KavelinMatureQuickActionButton> self = this;
    _holdTimer = _clock->singleShot(kLongPressMicros, [self, global]() {
        if (self) self->fireLongPress(global);
    });
}

void KavelinMatureQuickActionButton::mouseReleaseEvent(QMouseEvent *event) {
    _holdTimer.cancel();
    if (_longPressFired) {
        // The press was the long press: it does not also run the action.
        _longPressFired = false;
        // Leaving out the base handler is what keeps clicked from being emitted. The button is
        // raised once more because a pointer move after the long press can set it down again.
        setDown(false);
        event->accept();
        return;
    }
    QAbstractButton::mouseReleaseEvent(event);
}

// A right click or the menu key reaches the same callback at once, without the hold.
// _longPressFired stays untouched, as there is no left click to suppress.
void KavelinMatureQuickActionButton::contextMenuEvent(QContextMenuEvent *event) {
    if (!offersLongPress() || _locked) {
        QAbstractButton::contextMenuEvent(event);
        return;
    }
    event->accept();
    const KavelinWorkspaceQuickAction action = _action;
    const KavelinQuickActionLongPress longPress = _longPress;
    longPress(action, event->globalPos());
}

// Checks everything again, since the state may have changed during the hold. Dragging the pointer
// off the button ends the down state, so the hold then does nothing.
void KavelinMatureQuickActionButton::fireLongPress(QPoint globalPosition) {
    if (_locked || !offersLongPress() || !isDown()) return;
    // Flag and down state are settled before the callback: it may run an event loop in which the
    // release already arrives, or it may rebuild the rail. Nothing touches the button after the
    // call.
    _longPressFired = true;
    setDown(false);
    const KavelinWorkspaceQuickAction action = _action;
    const KavelinQuickActionLongPress longPress = _longPress;
    longPress(action, globalPosition);
}

bool KavelinMatureQuickActionButton::event(QEvent *event) {
    // A held button with a long-press menu does not open its tooltip by itself.
    if (event->type() == QEvent::ToolTip && offersLongPress() && (isDown() || _longPressFired)) return true;
    if (event->type() == QEvent::ToolTip && !toolTip().isEmpty()) {
        // Above the button, so that it never covers the input below.
        const QFontMetrics metrics(QToolTip::font());
        // Centres the text on the button: 100 pixels of text over a 40 pixel button start at 20 -
        // 50 = -30. The negative y lifts it by its own height plus 14.
        const QPoint above(width() / 2 - metrics.horizontalAdvance(toolTip()) / 2, -metrics.height() - 14);
        QToolTip::showText(mapToGlobal(above), toolTip(), this);
        return true;
    }
    return QAbstractButton::event(event);
}

// ---- Rail ----

KavelinMatureQuickActionRail::KavelinMatureQuickActionRail(QList<KavelinWorkspaceQuickAction> actions,
                                                           std::optional<QString> runningCode, KavelinQuickActionRun run,
                                                           KavelinQuickActionLongPress longPress, Clock *clock,
                                                           KavelinPrivacyMaskingController *privacy, QWidget *parent)
    : QScrollArea(parent), _run(std::move(run)), _longPress(std::move(longPress)), _clock(clock), _privacy(privacy) {
    setObjectName(QStringLiteral("kavelin_quick_action_rail"));
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setWidgetResizable(true);
    setAttribute(Qt::WA_TranslucentBackground);
    viewport()->setAutoFillBackground(false);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    _row = new QWidget;
    _row->setObjectName(QStringLiteral("kavelin_quick_action_rail_row"));
    _layout = new QHBoxLayout(_row);
    _layout->setContentsMargins(2, 2, 2, 2);
    _layout->setSpacing(8);
    // The stretch stays last, as setActions inserts the buttons before it; it takes up spare width
    // and keeps them together at the start of the row.
    _layout->addStretch(1);
    setWidget(_row);
    _row->setAutoFillBackground(false); // setWidget turns it on; the row shows the composer's backdrop
    setFixedHeight(KavelinMatureQuickActionButton::kSize + 4);
    // Comes last because it needs the row and its layout.
    setActions(std::move(actions), std::move(runningCode));
}

// Rebuilds the buttons only when the list differs. A change of the running code alone keeps them,
// and with them a press or hold in progress on a button that is not being locked.
void KavelinMatureQuickActionRail::setActions(QList<KavelinWorkspaceQuickAction> actions, std::optional<QString> runningCode) {
    if (actions != _actions) {
        for (KavelinMatureQuickActionButton *button : std::as_const(_buttons)) {
            // Out of the tree at once, deleted once the event that may be running inside it returned.
            _layout->removeWidget(button);
            button->hide();
            button->setParent(nullptr);
            button->deleteLater();
        }
        _buttons.clear();
        _actions = std::move(actions);
        int index = 0;
        for (const KavelinWorkspaceQuickAction &action : std::as_const(_actions)) {
            auto *button = new KavelinMatureQuickActionButton(action, _run, _longPress, _clock, _privacy, _row);
            _layout->insertWidget(index++, button);
            _buttons.append(button);
        }
    }
    // Any running code locks every button, and the one with that code shows the ring. A code that
    // is not in the list still locks the row, with no ring.
    const bool locked = runningCode.has_value();
    for (KavelinMatureQuickActionButton *button : std::as_const(_buttons))
        button->setState(locked && button->action().code() == *runningCode, locked);
    setVisible(!_actions.isEmpty());
    updateGeometry();
}

// Repeats the layout's numbers: 8 between buttons and margins of 2 on each side. Three buttons of
// 40 would give 120 + 16 + 4 = 140. A change to the spacing or margins in the constructor has to
// be made here too.
QSize KavelinMatureQuickActionRail::sizeHint() const {
    if (_actions.isEmpty()) return {0, 0};
    const int count = int(_actions.size());
    return {count * KavelinMatureQuickActionButton::kSize + (count - 1) * 8 + 4, KavelinMatureQuickActionButton::kSize + 4};
}

// Capped at kClaimedWidth, so a long list scrolls inside the rail instead of forcing its
// surroundings wider; a short list asks for no more than it needs.
QSize KavelinMatureQuickActionRail::minimumSizeHint() const {
    if (_actions.isEmpty()) return {0, 0};
    return {qMin(sizeHint().width(), kClaimedWidth), KavelinMatureQuickActionButton::kSize + 4};
}

void KavelinMatureQuickActionRail::wheelEvent(QWheelEvent *event) {
    // A mouse wheel scrolls the row sideways.
    const QPoint delta = event->angleDelta();
    // A sideways delta wins over a vertical one. A usual wheel notch of 120 moves the row by 60
    // pixels, towards the start when the delta is positive; setValue clamps at both ends.
    const int step = delta.x() != 0 ? delta.x() : delta.y();
    horizontalScrollBar()->setValue(horizontalScrollBar()->value() - step / 2);
    // Accepted even when the row is already at its end, so the wheel does not go on to scroll a
    // parent.
    event->accept();
}

} // namespace kavelin::mature_workspace
