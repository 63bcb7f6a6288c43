/*
 * Builds the composer's row of round action buttons and lets it scroll sideways by dragging.
 * ChatComposerRailAction is one 42 px entry: a glass button takes the input and an icon layer
 * above it only draws. ChatComposerActionRail holds such widgets in a centred row and watches the
 * mouse events of each item and its children through an event filter, because presses go to the
 * buttons and not to the rail. A press is let through as usual; only when it turns into a drag
 * does the rail swallow the moves and the release.
 */
#include "composer/chat_composer_action_rail.h"

#include "composer/composer_long_press.h"
#include "theme/kavelin_theme_scope.h"
#include "widgets/qz_glass_button.h"

#include <QHBoxLayout>
#include <QHelpEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QToolTip>

namespace kavelin::message {

using namespace kavelin::theme;

namespace composer_rail {

// The icon over the glass button; presses go through to the button.
class RailIcon final : public QWidget {
public:
    RailIcon(ChatComposerRailAction::Icon icon, QzGlassButton *button, QWidget *parent)
        : QWidget(parent), _icon(std::move(icon)), _button(button) {
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

protected:
    void paintEvent(QPaintEvent *) override {
        if (!_icon) return;
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // Asked for at each paint, so the icon follows the button's current colours; the theme's
        // primary colour stands in once the button is gone.
        const QColor color = _button ? _button->resolvedColors().foreground : kavelinThemeOf(this).scheme.primary;
        _icon(p, QRectF(width() / 2.0 - 10, height() / 2.0 - 10, 20, 20), color);
    }

private:
    ChatComposerRailAction::Icon _icon;
    QPointer<QzGlassButton> _button;
};

} // namespace composer_rail

ChatComposerRailAction::ChatComposerRailAction(QString label, Icon icon, std::function<void()> onTap,
                                               std::function<void(QPointF)> onLongPressStart, QWidget *parent, Clock *clock)
    : QWidget(parent), _label(std::move(label)), _icon(std::move(icon)), _onLongPressStart(std::move(onLongPressStart)),
      _clock(clock) {
    setFixedSize(42, 42);
    _button = new QzGlassButton(QString(), QzGlassButtonTone::primary, this);
    _button->setObjectName(QStringLiteral("chat_composer_rail_button"));
    _button->setPadding(QMargins(10, 10, 10, 10));
    _button->setMinimumButtonSize(QSize(42, 42));
    _button->setGeometry(0, 0, 42, 42);
    _button->setAccessibleName(_label);
    _button->installEventFilter(this);
    // Created after the button, so it is stacked above it.
    auto *iconLayer = new composer_rail::RailIcon(_icon, _button, this);
    iconLayer->setGeometry(0, 0, 42, 42);
    connect(_button, &QAbstractButton::clicked, this, [tap = std::move(onTap)]() {
        if (tap) tap();
    });
    if (_onLongPressStart) {
        // Exists only with a long-press action. The clock is looked up on each request, falling
        // back to the shared one when none was passed.
        _longPress = new ComposerLongPress(
            _button, [this]() -> Clock & { return _clock ? *_clock : Clock::shared(); }, {},
            [this](QPointF position) {
                if (_onLongPressStart) _onLongPressStart(_button->mapToGlobal(position));
            });
    }
}

bool ChatComposerRailAction::eventFilter(QObject *watched, QEvent *event) {
    // Returning true also keeps the button from handling the tooltip event itself. The text is
    // placed 30 px above the entry's top edge, from its middle.
    if (watched == _button && event->type() == QEvent::ToolTip) {
        // Shown above the item; with a long-press action only when asked for (not on hover).
        if (!_onLongPressStart) QToolTip::showText(mapToGlobal(QPoint(width() / 2, -30)), _label, this);
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

ChatComposerActionRail::ChatComposerActionRail(double spacing, QList<QWidget *> items, QWidget *parent)
    : QScrollArea(parent), _spacing(spacing) {
    setObjectName(QStringLiteral("chat_composer_action_rail"));
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setWidgetResizable(true);
    viewport()->setAutoFillBackground(false);
    setStyleSheet(QStringLiteral("QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; }"));
    _row = new QWidget;
    _row->setObjectName(QStringLiteral("chat_composer_action_rail_row"));
    _layout = new QHBoxLayout(_row);
    _layout->setContentsMargins(0, 0, 0, 0);
    setWidget(_row);
    // The viewport and the row are watched too, so a drag can start in the gaps between items.
    viewport()->installEventFilter(this);
    _row->installEventFilter(this);
    setItems(std::move(items));
}

int ChatComposerActionRail::gap() const { return qRound(0.7 * _spacing); }

QList<QWidget *> ChatComposerActionRail::items() const {
    // Items are held by guarded pointers: one that was deleted elsewhere reads as null and is
    // skipped.
    QList<QWidget *> result;
    for (const auto &item : _items)
        if (item) result.append(item);
    return result;
}

// The rail owns its items: those missing from the new list are deleted, those in both lists are
// kept. Emptying the layout deletes only its layout entries, not the widgets in them.
void ChatComposerActionRail::setItems(QList<QWidget *> items) {
    for (const auto &old : _items)
        if (old && !items.contains(old.data())) old->deleteLater();
    while (_layout->count() > 0) delete _layout->takeAt(0);
    _items.clear();
    // Centred in a row at least as wide as the space: stretches on both sides.
    _layout->addStretch(1);
    _layout->setSpacing(gap());
    for (QWidget *item : items) {
        _layout->addWidget(item);
        _items.append(item);
        watchDrags(item);
    }
    _layout->addStretch(1);
    setVisible(!items.isEmpty());
    updateGeometry();
}

// Takes an item out without deleting it. As it is no longer in _items, a later setItems() does not
// delete it either.
void ChatComposerActionRail::releaseItem(QWidget *item) {
    if (!item) return;
    _items.removeIf([item](const QPointer<QWidget> &held) { return held == item; });
    _layout->removeWidget(item);
    item->removeEventFilter(this);
}

QSize ChatComposerActionRail::sizeHint() const {
    return {_row->sizeHint().width(), _items.isEmpty() ? 0 : 42};
}

QSize ChatComposerActionRail::minimumSizeHint() const { return {0, _items.isEmpty() ? 0 : 42}; }

void ChatComposerActionRail::watchDrags(QWidget *widget) {
    widget->installEventFilter(this);
    // Covers the children that exist now; ones added to an item later are not watched.
    for (QWidget *child : widget->findChildren<QWidget *>()) child->installEventFilter(this);
}

// A mouse drags the rail sideways like a finger would; the press that turned into a drag
// does not click the item it started on.
bool ChatComposerActionRail::eventFilter(QObject *watched, QEvent *event) {
    switch (event->type()) {
    case QEvent::MouseButtonPress: {
        auto *mouse = static_cast<QMouseEvent *>(event);
        if (mouse->button() == Qt::LeftButton) {
            // Global coordinates, because the item under the pointer moves with the scrolling and
            // its local ones would shift along.
            _pressAt = mouse->globalPosition();
            _pressScroll = horizontalScrollBar()->value();
            _dragging = false;
        }
        break;
    }
    case QEvent::MouseMove: {
        auto *mouse = static_cast<QMouseEvent *>(event);
        if (!_pressAt || !(mouse->buttons() & Qt::LeftButton)) break;
        const double dx = mouse->globalPosition().x() - _pressAt->x();
        // Starts only beyond the slop and when there is something to scroll. Once begun, the drag
        // goes on even if the pointer returns close to where it started.
        if (!_dragging && std::abs(dx) > dragSlop && horizontalScrollBar()->maximum() > 0) {
            _dragging = true;
            if (auto *button = qobject_cast<QAbstractButton *>(watched)) button->setDown(false);
        }
        if (_dragging) {
            // Computed from the values at the press, so rounding does not add up: pressed at x =
            // 300 with scroll 20, a move to 260 gives 20 + 40 = 60. The bar itself limits the
            // value to its range.
            horizontalScrollBar()->setValue(_pressScroll - int(dx));
            return true;
        }
        break;
    }
    case QEvent::MouseButtonRelease: {
        const bool wasDragging = _dragging;
        _pressAt.reset();
        _dragging = false;
        if (wasDragging) {
            if (auto *button = qobject_cast<QAbstractButton *>(watched)) button->setDown(false);
            // The button does not see this release and so emits no click. The state was cleared
            // first, leaving the next press to start afresh.
            return true;
        }
        break;
    }
    default: break;
    }
    return QScrollArea::eventFilter(watched, event);
}

} // namespace kavelin::message
