/*
 * Shows one location in a panel over the whole window, with a larger map, zoom buttons and a way
 * to open it in an outside map. open() creates the viewer as a child of the context's window, and
 * the constructor builds the panel and its connections. Zoom clicks change _zoom and call
 * refresh(), after which the map repaints from the same variable. Sizes flow from the window
 * through the event filter to place(), and from the map's own resize to its buttons. The close
 * button, Escape, a left click outside the panel and the start of masking all end in close().
 */
#include "bubbles/bubble_location_viewer.h"

#include "bubbles/bubble_info_cards.h"
#include "bubbles/bubble_location_tiles.h"
#include "chat_kit/chat_accessible_notice.h"
#include "plugin_api/url_launcher.h"
#include "privacy/kavelin_privacy_masking_controller.h"
#include "app_services/host_plugins.h"
#include "theme/kavelin_theme_scope.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QTimeZone>
#include <QVBoxLayout>
#include <algorithm>

namespace kavelin::message {

using namespace kavelin::privacy;
using namespace kavelin::theme;

QString bubbleLocationViewerStatusLabel(const ChatMessageLocation &location) {
    // A live location with an update at 14:05 UTC reads "Mise à jour 16:05" on a system two hours
    // ahead; one without a time gets the general text, and other kinds show their coordinates.
    if (location.kind != QLatin1String("live")) return location.coordinatesLabel();
    if (!location.updatedAt) return QStringLiteral("Suivi en direct fourni par WhatsApp");
    return QStringLiteral("Mise à jour ") +
           location.updatedAt->toZone(QTimeZone::systemTimeZone()).toString(QStringLiteral("HH:mm"));
}

namespace location_viewer {

constexpr int kMapHeight = 390;
constexpr int kMaxWidth = 820;
constexpr int kMaxHeight = 720;
// Pixels kept free between the panel and each window edge, which reduces the panel in small
// windows.
constexpr int kEdge = 12;

// The map area of the card at the viewer's size and zoom: the fetched tiles over the drawn grid,
// the marker and the coordinates; it repaints as tiles arrive.
class MapSurface final : public QWidget {
public:
    // Holds pointers to the viewer's location and zoom rather than copies, so a zoom change needs
    // only a repaint. Both must therefore remain valid for as long as the map can paint.
    MapSurface(const ChatMessageLocation *location, const int *zoom, QWidget *parent)
        : QWidget(parent), _location(location), _zoom(zoom) {
        setObjectName(QStringLiteral("bubble-location-map-fallback"));
        setAccessibleName(QStringLiteral("Carte de ") + location->title());
        setFixedHeight(kMapHeight);
        // Repaints for a finished tile whatever its address, even one outside this map. Passing
        // this as context ends the connection when the map is destroyed.
        connect(&BubbleLocationTiles::shared(), &BubbleLocationTiles::tileFinished, this, [this]() { update(); });
    }

protected:
    void paintEvent(QPaintEvent *) override {
        QPainter p(this);
        const KavelinTheme theme = kavelinThemeOf(this);
        paintBubbleLocationMap(p, QRectF(rect()), *_location, theme.scheme.onSurface, font(), *_zoom);
    }

private:
    const ChatMessageLocation *_location;
    const int *_zoom;
};

QPushButton *zoomButton(const QString &text, const QString &label, const QString &name, QWidget *parent) {
    auto *button = new QPushButton(text, parent);
    button->setObjectName(name);
    button->setToolTip(label);
    button->setAccessibleName(label);
    button->setFixedSize(36, 36);
    button->setCursor(Qt::PointingHandCursor);
    // Without focus of their own, the buttons leave the keyboard with the viewer, which handles
    // Escape.
    button->setFocusPolicy(Qt::NoFocus);
    return button;
}

} // namespace location_viewer

// Returns null without a context or while masking is active. The viewer belongs to the window and
// deletes itself when closed, so a caller that keeps the pointer must allow for it becoming
// invalid.
BubbleLocationViewer *BubbleLocationViewer::open(QWidget *context, const ChatMessageLocation &location) {
    if (!context || tutorialMaskingActive()) return nullptr;
    auto *viewer = new BubbleLocationViewer(context->window(), location);
    viewer->show();
    // Raised above its sibling widgets, then given focus so that key events arrive here.
    viewer->raise();
    viewer->setFocus();
    return viewer;
}

BubbleLocationViewer::BubbleLocationViewer(QWidget *window, ChatMessageLocation location)
    : QWidget(window), _location(std::move(location)) {
    using namespace location_viewer;
    setObjectName(QStringLiteral("bubble-location-viewer"));
    setAttribute(Qt::WA_DeleteOnClose);
    setFocusPolicy(Qt::StrongFocus);
    setGeometry(window->rect());
    // A child widget is not resized with its parent by itself; eventFilter() uses this to keep the
    // viewer covering the window.
    window->installEventFilter(this);
    const KavelinTheme theme = kavelinThemeOf(window);
    const QColor surface = theme.scheme.surface;
    const QColor ink = theme.scheme.onSurface;
    const QColor muted = theme.muted();

    _panel = new QWidget(this);
    _panel->setObjectName(QStringLiteral("bubble-location-viewer-panel"));
    _panel->setAttribute(Qt::WA_StyledBackground);
    // The background rule names the panel's id and so applies to it alone, while the label and
    // button rules reach all such children. Widgets below override single properties with their
    // own style sheets.
    _panel->setStyleSheet(QStringLiteral("QWidget#bubble-location-viewer-panel { background: %1; border-radius: 18px; }"
                                         "QLabel { color: %2; background: transparent; }"
                                         "QPushButton { color: %2; background: transparent; border: 1px solid %3;"
                                         " border-radius: 12px; padding: 8px 14px; font-weight: 600; }"
                                         "QPushButton:disabled { color: %3; }")
                              .arg(surface.name(), ink.name(), muted.name()));
    auto *column = new QVBoxLayout(_panel);
    column->setContentsMargins(16, 14, 16, 16);
    column->setSpacing(12);
    auto *header = new QHBoxLayout;
    auto *titles = new QVBoxLayout;
    titles->setSpacing(2);
    auto *title = new QLabel(_location.title(), _panel);
    title->setStyleSheet(QStringLiteral("QLabel { font-size: 16px; font-weight: 700; }"));
    auto *status = new QLabel(bubbleLocationViewerStatusLabel(_location), _panel);
    status->setObjectName(QStringLiteral("bubble-location-viewer-status"));
    status->setStyleSheet(QStringLiteral("QLabel { color: %1; font-size: 12px; }").arg(muted.name()));
    titles->addWidget(title);
    titles->addWidget(status);
    auto *close = new QPushButton(QStringLiteral("Fermer"), _panel);
    close->setObjectName(QStringLiteral("bubble-location-viewer-close"));
    close->setToolTip(QStringLiteral("Fermer"));
    close->setFocusPolicy(Qt::NoFocus);
    header->addLayout(titles, 1);
    header->addWidget(close, 0, Qt::AlignTop);
    column->addLayout(header);

    // The map reads _location and _zoom straight from this viewer, so they must be members and not
    // local variables.
    _map = new MapSurface(&_location, &_zoom, _panel);
    column->addWidget(_map);
    // The zoom buttons are children of the map, outside any layout, so their positions are map
    // coordinates set by placeZoomButtons().
    _zoomIn = zoomButton(QStringLiteral("+"), QStringLiteral("Zoom avant"), QStringLiteral("bubble-location-zoom-in"), _map);
    _zoomOut = zoomButton(QStringLiteral("−"), QStringLiteral("Zoom arrière"), QStringLiteral("bubble-location-zoom-out"), _map);
    // A radius of 18 makes the 36 px buttons round. The panel's side padding of 14 would leave 36
    // − 28 = 8 px for the sign, so it is reset to 0. The ARGB form of the name is needed to keep
    // the 0.92 opacity.
    for (QPushButton *button : {_zoomIn, _zoomOut})
        button->setStyleSheet(QStringLiteral("QPushButton { color: %1; background: %2; border: none; border-radius: 18px;"
                                             " font-size: 18px; font-weight: 700; padding: 0; }"
                                             "QPushButton:disabled { color: %3; }")
                                  .arg(ink.name(), colors::withOpacity(surface, 0.92).name(QColor::HexArgb), muted.name()));

    // Falls back to the coordinates when there is no address. The height limit set below allows
    // three lines and 2 px, so a long address cannot keep pushing the panel taller.
    auto *where = new QLabel(_location.address.value_or(_location.coordinatesLabel()), _panel);
    where->setObjectName(QStringLiteral("bubble-location-viewer-address"));
    where->setWordWrap(true);
    where->setMaximumHeight(where->fontMetrics().lineSpacing() * 3 + 2);
    column->addWidget(where);
    _external = new QPushButton(QStringLiteral("Ouvrir dans le navigateur"), _panel);
    _external->setObjectName(QStringLiteral("bubble-location-open-external"));
    _external->setFocusPolicy(Qt::NoFocus);
    column->addWidget(_external);

    connect(close, &QPushButton::clicked, this, &QWidget::close);
    connect(_zoomIn, &QPushButton::clicked, this, [this]() { zoomBy(1); });
    connect(_zoomOut, &QPushButton::clicked, this, [this]() { zoomBy(-1); });
    connect(_external, &QPushButton::clicked, this, &BubbleLocationViewer::openExternal);
    // The callback holds a QPointer, so a change of masking reported after the viewer is gone does
    // nothing.
    QPointer<BubbleLocationViewer> self(this);
    _masking = KavelinPrivacyMaskingController::instance().onChanged([self](bool enabled) {
        if (enabled && self) self->close();
    });
    // Lets eventFilter() see when the layout gives the map a new width, which the zoom buttons
    // depend on.
    _map->installEventFilter(this);
    place();
    // Sets the first enabled state of the zoom buttons, in case the starting zoom is already at a
    // limit.
    refresh();
}

QRect BubbleLocationViewer::panelRect() const { return _panel->geometry(); }

void BubbleLocationViewer::place() {
    using namespace location_viewer;
    const QRect area = rect().adjusted(kEdge, kEdge, -kEdge, -kEdge);
    const int w = std::min(kMaxWidth, area.width());
    // The panel takes the height its content asks for, limited by both the fixed maximum and the
    // free area.
    const int h = std::min({kMaxHeight, area.height(), std::max(_panel->sizeHint().height(), _panel->minimumSizeHint().height())});
    // QRect's centre rounds down for even sizes, hence the added 1. In a window 824 wide the area
    // runs from 12 to 811 with its centre at 411, and a panel of 800 starts at 411 − 400 + 1 = 12.
    _panel->setGeometry(QRect(area.center().x() - w / 2 + 1, area.center().y() - h / 2 + 1, w, h));
}

// At the map's top-right corner, 10 px from its edges, once the map has its width.
void BubbleLocationViewer::placeZoomButtons() {
    const QRect map = _map->rect();
    // QRect's right() is the last pixel inside, hence the added 1. On a map 400 wide the button
    // starts at 399 − 10 − 36 + 1 = 354 and ends at 389, leaving 10 px.
    _zoomIn->move(map.right() - 10 - _zoomIn->width() + 1, 10);
    // Sits 8 px below the first button: 10 + 36 + 8 puts its top at 54.
    _zoomOut->move(map.right() - 10 - _zoomOut->width() + 1, 10 + _zoomIn->height() + 8);
}

void BubbleLocationViewer::refresh() {
    _zoomIn->setEnabled(_zoom < kMaxZoom);
    _zoomOut->setEnabled(_zoom > kMinZoom);
    _map->update();
}

void BubbleLocationViewer::zoomBy(int delta) {
    // The clamp keeps the zoom in range even if this is called at a limit, where refresh() has
    // disabled the matching button.
    _zoom = std::clamp(_zoom + delta, kMinZoom, kMaxZoom);
    refresh();
}

void BubbleLocationViewer::openExternal() {
    if (!_external->isEnabled()) return;
    // Disabled while the launcher runs, so another click in that time does not open the map twice.
    // The exception is caught below, so the button is enabled again in every case.
    _external->setEnabled(false);
    bool opened = false;
    try {
        const auto launcher = kavelin::services::host_plugins::get<UrlLauncher>();
        opened = launcher && launcher->open(_location.externalMapUri(_zoom));
    } catch (...) {
        opened = false;
    }
    _external->setEnabled(true);
    // No launcher, a refusal and an exception lead to the same notice.
    if (!opened) showChatAccessibleNotice(this, QStringLiteral("Impossible d’ouvrir la carte externe."));
}

void BubbleLocationViewer::paintEvent(QPaintEvent *) {
    // Dims the window behind; the panel is a child and is painted on top of this.
    QPainter p(this);
    p.fillRect(rect(), QColor(0, 0, 0, 184)); // black at 72 %
}

void BubbleLocationViewer::keyPressEvent(QKeyEvent *event) {
    if (event->key() == Qt::Key_Escape) {
        close();
        return;
    }
    // Other keys get the default handling, which lets them pass on to the parent.
    QWidget::keyPressEvent(event);
}

void BubbleLocationViewer::mouseReleaseEvent(QMouseEvent *event) {
    // A left release on the dimmed area closes the viewer; one within the panel's rectangle does
    // not.
    if (event->button() == Qt::LeftButton && !_panel->geometry().contains(event->position().toPoint())) close();
}

void BubbleLocationViewer::resizeEvent(QResizeEvent *event) {
    QWidget::resizeEvent(event);
    // The panel is not in a layout of the viewer, so it has to be placed again after each change
    // of size.
    place();
}

void BubbleLocationViewer::closeEvent(QCloseEvent *event) {
    // The window outlives the viewer, so the filter is taken off when the viewer closes rather
    // than when it is deleted.
    if (parentWidget()) parentWidget()->removeEventFilter(this);
    QWidget::closeEvent(event);
    // Deletion on close happens after this handler returns, so listeners still find a whole
    // object.
    emit closed();
}

bool BubbleLocationViewer::eventFilter(QObject *watched, QEvent *event) {
    // The new geometry triggers resizeEvent(), which places the panel; if that changes the map's
    // size, the next test moves the zoom buttons.
    if (watched == parentWidget() && event->type() == QEvent::Resize) setGeometry(parentWidget()->rect());
    if (watched == _map && event->type() == QEvent::Resize) placeZoomButtons();
    // The events are only observed and still reach the window and the map.
    return QWidget::eventFilter(watched, event);
}

} // namespace kavelin::message
