#pragma once

#include "runtime/clock/clock.h"

#include <QColor>
#include <QPointF>
#include <QPointer>
#include <QRectF>
#include <QScrollArea>
#include <QWidget>
#include <functional>

class QHBoxLayout;
class QPainter;

namespace kavelin::widgets {
class QzGlassButton;
}

namespace kavelin::message {

using namespace kavelin::widgets;

class ComposerLongPress;

// One action of the rail placed with a composer: a 42 x 42 primary glass button with a 20-point
// icon, named by its label (tooltip above it, accessible name). With a long-press action the
// tooltip waits to be asked for, so that holding the button reaches the action.
class ChatComposerRailAction final : public QWidget {
    Q_OBJECT
public:
    using Icon = std::function<void(QPainter &, const QRectF &box, const QColor &color)>;

    ChatComposerRailAction(QString label, Icon icon, std::function<void()> onTap,
                           std::function<void(QPointF globalPosition)> onLongPressStart = {}, QWidget *parent = nullptr,
                           Clock *clock = nullptr);

    QString label() const { return _label; }
    QzGlassButton *button() const { return _button; }
    bool hasLongPress() const { return bool(_onLongPressStart); }
    QSize sizeHint() const override { return {42, 42}; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QString _label;
    Icon _icon;
    std::function<void(QPointF)> _onLongPressStart;
    QzGlassButton *_button = nullptr;
    ComposerLongPress *_longPress = nullptr;
    Clock *_clock = nullptr;
};

// The rail of actions under a composer: the items in one centred row with gaps of 0.7 x
// spacing, scrolled sideways when wider than the space (a mouse drag scrolls it too); nothing
// is shown without items.
class ChatComposerActionRail final : public QScrollArea {
    Q_OBJECT
public:
    explicit ChatComposerActionRail(double spacing, QList<QWidget *> items = {}, QWidget *parent = nullptr);

    void setItems(QList<QWidget *> items);
    // Lets `item` go without deleting it (it stays where it is until its owner places it again).
    void releaseItem(QWidget *item);
    QList<QWidget *> items() const;
    int gap() const;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

    static constexpr double dragSlop = 18;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void watchDrags(QWidget *widget);

    double _spacing;
    QWidget *_row = nullptr;
    QHBoxLayout *_layout = nullptr;
    QList<QPointer<QWidget>> _items;
    std::optional<QPointF> _pressAt;
    int _pressScroll = 0;
    bool _dragging = false;
};

} // namespace kavelin::message
