#pragma once

#include <QColor>
#include <QImage>
#include <QProxyStyle>

class QScrollBar;

namespace kavelin::widgets {

// The scroll bar of the painted lists (timeline, conversation tiles) in the look's own scroll bar
// settings: a rounded track in the raised colour with a border, and a rounded thumb of the text
// colour at 58 % over the canvas; no arrow buttons. Every colour is opaque, so the bar, painted
// on each scroll step, is filled on the UI thread in a few microseconds.
class ChatListScrollBarStyle final : public QProxyStyle {
    Q_OBJECT
public:
    static constexpr int extent = 12;
    static constexpr int minimumThumb = 32;

    // Gives the bar this style, owned by the bar.
    static void install(QScrollBar *bar);

    int pixelMetric(PixelMetric metric, const QStyleOption *option = nullptr, const QWidget *widget = nullptr) const override;
    QRect subControlRect(ComplexControl control, const QStyleOptionComplex *option, SubControl sub,
                         const QWidget *widget = nullptr) const override;
    void drawComplexControl(ComplexControl control, const QStyleOptionComplex *option, QPainter *painter,
                            const QWidget *widget = nullptr) const override;

private:
    // The track changes only with the bar's size and look, while the thumb moves on every
    // scroll step: it is painted once into a picture and copied from then on.
    struct Track {
        QSize size;
        qreal dpr = 0;
        QColor fill, edge;
        double radius = -1;
        QImage picture;
    };
    mutable Track _track;
};

} // namespace kavelin::widgets
