#pragma once

#include <QMargins>
#include <QPointF>
#include <QPointer>
#include <QRectF>
#include <QWidget>
#include <functional>
#include <optional>

namespace kavelin::message {

class KavelinPopupDragHandle;

struct KavelinMovablePopupOptions {
    // objectName of the widget whose box is the surface; when it names a laid-out widget of the
    // content, the surface search is skipped.
    QString surfaceName;
    bool groupSurfaces = false;   // the bounding box of several floating cards
    bool nativePositioning = false; // the content places itself (anchored menus)
    QMargins margin{8, 36, 8, 8};
    // Where the route puts the content inside the area less the margin; default: centred at its
    // size hint. Ignored with native positioning (the content then fills the area).
    std::function<QRect(const QRect &area, const QSize &hint)> placement;
    // A press and release outside the content closes the overlay entry that holds the frame.
    bool barrierDismissible = false;
};

// The movable window around a popup's content: the route places the content as it always
// would; a small handle above the content's surface moves it anywhere inside the window, and
// its reset button puts it back.
class KavelinMovablePopup final : public QWidget {
    Q_OBJECT
public:
    // A page's top bar sets this property to true: a dialog centred in the window (no placement of
    // its own) tall enough to reach the bar lies in the room below it instead, its handle too.
    static constexpr const char *kKeepBelowProperty = "kavelin.popupsKeepBelow";

    explicit KavelinMovablePopup(QWidget *child, KavelinMovablePopupOptions options = {}, QWidget *parent = nullptr);
    ~KavelinMovablePopup() override;

    QWidget *child() const { return _child; }
    const KavelinMovablePopupOptions &options() const { return _options; }
    QPointF dragOffset() const { return _offset; }
    std::optional<QRectF> measuredRect() const { return _measured; }
    KavelinPopupDragHandle *handle() const { return _handle; }
    bool isHandleShown() const;
    int measureRuns() const { return _measureRuns; }

    // The widget whose themes, lease and typography the popup carries (none for routes that
    // carry nothing); lookups that walk up from inside the popup continue there. The popup lies
    // in the window's overlay, outside the look of the page it was opened from: it takes the
    // origin's look, and the look's changes while it is open.
    void setOrigin(QWidget *origin);
    QWidget *origin() const { return _origin; }

    // While the route's entrance or exit runs, nothing is measured; the end of the entrance
    // asks for a measure.
    void setRouteAnimating(bool animating);
    void requestMeasure();

    void dragBy(const QPointF &delta);
    void resetPosition();

    // The widget a lookup continues at from `widget` upward: its parent, or the origin of a popup.
    static const QWidget *contextParent(const QWidget *widget);

protected:
    bool event(QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    void measure();
    void layoutContent();
    // `area` less what a top bar over its upper part takes (see kKeepBelowProperty).
    QRect belowTopBars(QRect area) const;
    void placeHandle();
    // The boxes of the page's controls and texts, and of its lists' rows, below this popup's
    // layer that meet `band` (this popup's coordinates).
    struct PageBoxes {
        QList<QRectF> controls;
        QList<QRectF> rows;
    };
    PageBoxes pageBoxesNear(const QRect &band) const;
    QRect naturalChildRect() const;
    void carryOriginLook();

    QWidget *_child;
    KavelinMovablePopupOptions _options;
    KavelinPopupDragHandle *_handle;
    QPointer<QWidget> _origin;
    QMetaObject::Connection _originLook;
    std::optional<QRectF> _measured;
    QPointF _offset;
    bool _measurePending = false;
    bool _animating = false;
    bool _pressedOutside = false;
    int _measureRuns = 0;
};

} // namespace kavelin::message
