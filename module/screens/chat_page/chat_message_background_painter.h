#pragma once

#include "theme/kavelin_theme.h"

#include <QColor>
#include <QImage>
#include <QSizeF>

class QPainter;

namespace kavelin::message {

// One frame of the chat page's decorative background: a soft diagonal gradient and a fixed
// pattern of faint bubble outlines and fibres, a tile 920 px high repeated down the page, that
// moves up exactly as far as the messages scroll. Same colours and offset, same picture.
struct ChatUiMessageBackgroundPainter {
    static constexpr double tileHeight = 920;

    double scrollOffset = 0;
    QColor surface, primary, secondary, tertiary, outlineVariant;
    bool dark = false;

    // The scheme has no tertiary role: it falls back to secondary; a missing outline variant to
    // the outline.
    static ChatUiMessageBackgroundPainter fromScheme(const theme::KavelinColorScheme &scheme, double scrollOffset);
    // How far the pattern is moved up for a scroll offset, in [0, 920) (0 for a non-number).
    static double shiftFor(double scrollOffset);

    void paint(QPainter &painter, const QSizeF &size) const;
    // The scrolling pattern alone, over whatever is already painted (tiles wholly outside the
    // size are skipped).
    void paintPattern(QPainter &painter, const QSizeF &size) const;
    bool shouldRepaint(const ChatUiMessageBackgroundPainter &old) const;

    void paintGradient(QPainter &painter, const QSizeF &size) const;
    // The tile whose top is at `top` (before any shift).
    void paintTile(QPainter &painter, double width, double top) const;
};

// What a view keeps between frames so that a scroll tick copies pictures instead of drawing
// curves: the gradient at its size and one period (920 px) of the pattern at its width, for the
// painter's colours. The picture is the painter's; an offset that does not fall on a device
// pixel is drawn directly.
class ChatUiMessageBackgroundCache final {
public:
    void paint(QPainter &painter, const ChatUiMessageBackgroundPainter &background, const QSize &size, qreal devicePixelRatio);
    // Pictures made since creation (a change of colours, size or pixel ratio makes new ones).
    int builds() const { return _builds; }

private:
    bool matches(const ChatUiMessageBackgroundPainter &background, const QSize &size, qreal devicePixelRatio) const;

    ChatUiMessageBackgroundPainter _key;
    QSize _size;
    qreal _ratio = 0;
    QImage _gradient;
    QImage _period;
    int _builds = 0;
};

} // namespace kavelin::message
