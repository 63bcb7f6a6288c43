#pragma once

#include "composer/composer_icons.h"

#include <QAbstractButton>
#include <optional>

namespace kavelin::message {

// One icon button of the composer: a 44 x 44 target with a 27.5 icon, either a circle or a
// rounded rectangle of radius 12, transparent (hover tint) or filled.
class ComposerIconButton final : public QAbstractButton {
    Q_OBJECT
public:
    enum class Shape { circle, roundedRect };
    ComposerIconButton(ComposerIcon icon, const QString &tooltip, Shape shape = Shape::roundedRect, QWidget *parent = nullptr);

    void setIcon(ComposerIcon icon);
    ComposerIcon icon() const { return _icon; }
    void setFilled(bool filled);
    bool filled() const { return _filled; }
    void setSide(int side);
    void setIconSize(double size) { _iconSize = size; update(); }
    // The second press of a double click then presses nothing: for a button whose first click
    // makes it another (send, then the microphone under the pointer).
    void setDoubleClickIgnored(bool ignored) { _doubleClickIgnored = ignored; }

    QSize sizeHint() const override { return {_side, _side}; }
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;

private:
    ComposerIcon _icon;
    Shape _shape;
    bool _filled = false;
    bool _hover = false;
    bool _doubleClickIgnored = false;
    int _side = 44;
    double _iconSize = 27.5;
};

} // namespace kavelin::message
