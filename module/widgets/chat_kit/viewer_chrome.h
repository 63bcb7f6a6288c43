#pragma once

#include "theme/kavelin_theme.h"

#include <QColor>
#include <QList>
#include <QPushButton>
#include <QString>
#include <QWidget>
#include <functional>

namespace kavelin::message {

// The look of the full-window media viewers (the conversation's images, the video dialog): their
// controls float as translucent glass over any picture, in colours derived from the look, light
// or dark. In a dark look the fills start from the primary colour at 8 % over the highest surface
// container (pure black stays black); in a light one from white.
struct ViewerChromePalette {
    QColor overlay;        // the backdrop's tint, the empty state, the thumbnail strip's gradient
    QColor panelFill;      // glass panels, thumbnail placeholders
    QColor buttonFill;     // icon buttons, navigation buttons, the menu's surface
    QColor border;         // panel and menu borders
    QColor shadow;         // panel shadow
    QColor primaryText;    // titles, chips, icons
    QColor secondaryText;  // row labels, captions, the empty-state text
    QColor accent;         // the active thumbnail's border
    QColor inactiveBorder; // the other thumbnails' border
    QColor dimVeil;        // the veil over the other thumbnails
    QColor muted;          // loading spinners
    QColor destructive;    // the label and icon of a destructive menu entry: the look's error colour

    static ViewerChromePalette fromTheme(const theme::KavelinTheme &theme);
};

// The palette of the look `context` is drawn in, and its overlay colour.
ViewerChromePalette viewerChromePalette(const QWidget *context);
QColor viewerOverlayColor(const QWidget *context);

// The glass panel's fill at the panel's own opacity (0 … 1): the viewers use 0.5, the video
// dialog 0.42 around its player.
QColor viewerGlassPanelFill(const ViewerChromePalette &palette, double opacity);

// One entry of a viewer's popup menu: its icon, label and what choosing it does; a destructive
// one reads in the look's error colour.
enum class ViewerMenuIcon {
    zoom, minus, plus, naturalSize, fitScreen, info, hideInfo, download, copy, remove, close, more,
    // the rows of the image details
    person, incomingCall, clock, doubleTick, eye, file, pictureSize
};
struct ViewerContextMenuAction {
    QString label;
    ViewerMenuIcon icon = ViewerMenuIcon::zoom;
    std::function<void()> action; // none: choosing only closes the menu
    bool destructive = false;
};

// The viewers' popup menu, in the window's overlay: anchored at a point and kept inside the window,
// on the button fill with a 14 px radius and the border colour; one 48 px entry per action (the
// icon at 18 px, 10 px, the label). Choosing closes the menu, then runs the action; a tap outside
// or Escape closes it and runs nothing.
class ViewerContextMenu final : public QWidget {
    Q_OBJECT
public:
    explicit ViewerContextMenu(QList<ViewerContextMenuAction> actions, QWidget *parent = nullptr);
    // Opens the menu at `windowPoint` of `context`'s window; none when there is nothing to offer.
    static ViewerContextMenu *open(QWidget *context, QList<ViewerContextMenuAction> actions, QPoint windowPoint);

    const QList<ViewerContextMenuAction> &actions() const { return _actions; }
    QRect entryRect(int index) const;
    // Closes the menu, then runs the entry's action.
    void choose(int index);
    QSize sizeHint() const override;

    static constexpr int kEntryHeight = 48;

protected:
    void paintEvent(QPaintEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    int entryAt(const QPoint &point) const;
    QList<ViewerContextMenuAction> _actions;
    QList<QWidget *> _entries;
    int _hovered = -1;
};

// A glass icon button of the viewers: the icon in the primary text colour on the button fill,
// clipped to a 12 px radius. While busy an 18 px spinner stands in for the icon; a busy button
// keeps its tooltip and can still be pressed.
class ViewerGlassIconButton final : public QPushButton {
    Q_OBJECT
public:
    ViewerGlassIconButton(ViewerMenuIcon icon, const QString &tooltip, QWidget *parent = nullptr);
    void setGlyph(ViewerMenuIcon icon);
    ViewerMenuIcon glyph() const { return _icon; }
    void setTip(const QString &tooltip);
    void setBusy(bool busy);
    bool busy() const { return _busy; }
    QSize sizeHint() const override { return {kSide, kSide}; }
    QSize minimumSizeHint() const override { return sizeHint(); }

    static constexpr int kSide = 40;

protected:
    void paintEvent(QPaintEvent *event) override;
    void timerEvent(QTimerEvent *event) override;

private:
    ViewerMenuIcon _icon;
    bool _busy = false;
    int _spin = 0;  // the spinner's timer while busy
    int _turn = 0;  // its angle, in 16ths of a degree
};

// The glass of a viewer's chip or panel (its translucent rounded fill and 1 px border), painted
// before the part paints its own content. The part's style sheet keeps its padding and a
// transparent border of the same width, so its content sits where it did. Painted in raster
// bands: a fill handed to the raster engine's worker threads would wait for them, and the
// viewer's frame with it.
class ViewerGlassBackdrop final : public QObject {
public:
    ViewerGlassBackdrop(QWidget *part, double radius);
    void setColours(const QColor &fill, const QColor &border);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    double _radius;
    QColor _fill;
    QColor _border;
};

// Paints one of the viewers' menu icons in `box`.
void paintViewerMenuIcon(QPainter &painter, const QRectF &box, ViewerMenuIcon icon, const QColor &color);

} // namespace kavelin::message
