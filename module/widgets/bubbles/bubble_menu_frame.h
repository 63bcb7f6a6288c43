#pragma once

#include <QAbstractButton>
#include <QColor>
#include <QPoint>
#include <QWidget>

class QPainter;

namespace kavelin::widgets {
class QzPopupSurface;
}

namespace kavelin::message {

// One entry of a bubble's pointer menu: an 18 px glyph 12 px in, the elided label at 38 px, the
// ink's faint fill under the pointer (`hoverInset` px in from the top and the bottom).
class BubbleMenuEntryBase : public QAbstractButton {
public:
    BubbleMenuEntryBase(const QString &label, const QFont &font, QColor ink, int height, int hoverInset = 0);
    QSize sizeHint() const override;

protected:
    void enterEvent(QEnterEvent *) override { update(); }
    void leaveEvent(QEvent *) override { update(); }
    void paintEvent(QPaintEvent *) override;
    // Draws the glyph in `icon`; the painter is antialiased and keeps no state for the label.
    virtual void paintGlyph(QPainter &painter, const QRectF &icon) const = 0;
    QColor ink() const { return _ink; }

private:
    QColor _ink;
    int _hoverInset;
};

// The whole window as a pointer menu's area: the popup surface of the current look, as wide as
// its content within [minWidth, maxWidth], its top-left `lift` px above the pointer, kept inside.
class BubblePointerMenuFrame : public QWidget {
public:
    struct Placement {
        int radius = 12;
        int minWidth = 200;
        int maxWidth = 260;
        int lift = 6;
        bool globalPosition = false; // the pointer given on the screen rather than in the window
    };
    BubblePointerMenuFrame(const QWidget *context, QPoint position, Placement placement);

protected:
    // The surface's colour and its look, resolved from the context once.
    QColor surfaceColor() const { return _surfaceColor; }
    bool lightSurface() const;
    // Puts the menu's column on the surface; called once by the menu's constructor.
    void setColumn(QWidget *column);
    void resizeEvent(QResizeEvent *) override;

private:
    QPoint _position;
    Placement _placement;
    QColor _surfaceColor;
    widgets::QzPopupSurface *_surface = nullptr;
};

} // namespace kavelin::message
