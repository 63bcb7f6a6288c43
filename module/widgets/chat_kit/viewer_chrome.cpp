/*
 * Draws the chrome of a media viewer: its colours, glass buttons, glass backdrops and context
 * menu. The palette is computed from the theme of the widget being painted, and the widgets ask
 * for it again at each paint. Buttons and menu entries share one icon painter, which keeps the
 * caller's painter state intact. Buttons and backdrops paint through the raster bands, so their
 * drawing code may run several times for one paint. The menu paints its own rows, keeps a single
 * highlighted index for pointer and keyboard, and sends both kinds of choice through choose, which
 * closes the overlay before running the action.
 */
#include "chat_kit/viewer_chrome.h"
#include "chat_kit/raster_bands.h"

#include "theme/kavelin_theme_scope.h"
#include "theme/kavelin_theme_tokens.h"
#include "ui/overlay_host.h"
#include "widgets/qz_icons.h"

#include <QFontMetricsF>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QTimerEvent>
#include <algorithm>

namespace kavelin::message {

using namespace kavelin::theme;

ViewerChromePalette ViewerChromePalette::fromTheme(const KavelinTheme &theme) {
    const KavelinColorScheme &s = theme.scheme;
    const bool dark = theme.isDark();
    const QColor black(0, 0, 0);
    const QColor white(255, 255, 255);
    // A scheme without an outline colour falls back to the text colour, so the borders stay
    // visible.
    const QColor outline = s.outline.isValid() ? s.outline : s.onSurface;
    QColor base = white;
    if (dark) {
        const QColor under = s.surfaceContainerHighest.isValid() ? s.surfaceContainerHighest : s.surface;
        // A pure black surface keeps a black base; other dark surfaces take an 8 % tint of the
        // primary colour. The comparison through rgb() ignores alpha.
        base = s.surface.rgb() == black.rgb() ? black : colors::blend(colors::withOpacity(s.primary, 0.08), under);
    }
    ViewerChromePalette p;
    p.overlay = colors::withOpacity(black, dark ? 0.50 : 0.38);
    // The base is first mixed half and half into the surface, then the result is made half
    // transparent, so the picture behind shows through the panels.
    p.panelFill = colors::withOpacity(colors::blend(colors::withOpacity(base, 0.5), s.surface), 0.5);
    p.buttonFill = p.panelFill;
    p.border = colors::withOpacity(outline, dark ? 0.22 : 0.14);
    p.shadow = colors::withOpacity(black, dark ? 0.18 : 0.12);
    p.primaryText = dark ? white : s.onSurface;
    p.secondaryText = dark ? colors::withOpacity(white, 0.70) : colors::withOpacity(s.onSurface, 0.74);
    p.accent = dark ? colors::withOpacity(white, 0.92) : colors::withOpacity(s.primary, 0.88);
    p.inactiveBorder = colors::withOpacity(outline, dark ? 0.28 : 0.22);
    p.dimVeil = colors::withOpacity(black, dark ? 0.38 : 0.24);
    p.muted = dark ? colors::withOpacity(white, 0.70) : colors::withOpacity(s.onSurface, 0.64);
    p.destructive = s.error;
    return p;
}

ViewerChromePalette viewerChromePalette(const QWidget *context) { return ViewerChromePalette::fromTheme(kavelinThemeOf(context)); }

QColor viewerOverlayColor(const QWidget *context) { return viewerChromePalette(context).overlay; }

QColor viewerGlassPanelFill(const ViewerChromePalette &palette, double opacity) {
    QColor fill = palette.panelFill;
    // Replaces the palette's alpha instead of multiplying it; the clamp keeps the value in the
    // range QColor accepts.
    fill.setAlphaF(float(std::clamp(opacity, 0.0, 1.0)));
    return fill;
}

namespace viewer_chrome {

constexpr int kPadding = 6;   // above the first entry and below the last
constexpr int kIcon = 18;
constexpr int kSide = 16;     // left and right of an entry's content

QFont entryFont(const QWidget *widget) {
    QFont font = widget->font();
    font.setPixelSize(14);
    return font;
}

} // namespace viewer_chrome

// Strokes the icon inside a square box. The shapes are placed by r, half the inset width, so they
// scale with the box while the pen stays 1.6 wide. Saving and restoring the painter lets callers
// go on with their own pen and brush, and lets the band painter repeat the call with the same
// result.
void paintViewerMenuIcon(QPainter &p, const QRectF &box, ViewerMenuIcon icon, const QColor &color) {
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(color, 1.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    // The inset leaves room for the stroke: a 22 px box gives an 18 px drawing area and r = 9. The
    // qz_icons painters receive the full box instead.
    const QRectF b = box.adjusted(2, 2, -2, -2);
    const QPointF c = b.center();
    const double r = b.width() / 2;
    switch (icon) {
    case ViewerMenuIcon::zoom:
        p.drawEllipse(QRectF(b.left(), b.top(), r * 1.4, r * 1.4));
        // The lens has its centre and radius at 0.7 r, so its rim crosses the diagonal at about
        // 1.2 r, where the handle begins.
        p.drawLine(QPointF(b.left() + r * 1.2, b.top() + r * 1.2), b.bottomRight());
        break;
    case ViewerMenuIcon::minus: p.drawLine(QPointF(b.left(), c.y()), QPointF(b.right(), c.y())); break;
    case ViewerMenuIcon::plus:
        p.drawLine(QPointF(b.left(), c.y()), QPointF(b.right(), c.y()));
        p.drawLine(QPointF(c.x(), b.top()), QPointF(c.x(), b.bottom()));
        break;
    case ViewerMenuIcon::naturalSize:
        p.drawEllipse(c, r * 0.35, r * 0.35);
        p.drawPolyline(QPolygonF{b.topLeft() + QPointF(0, r * 0.6), b.topLeft(), b.topLeft() + QPointF(r * 0.6, 0)});
        p.drawPolyline(QPolygonF{b.bottomRight() - QPointF(0, r * 0.6), b.bottomRight(), b.bottomRight() - QPointF(r * 0.6, 0)});
        break;
    case ViewerMenuIcon::fitScreen:
        p.drawRoundedRect(b.adjusted(r * 0.3, r * 0.3, -r * 0.3, -r * 0.3), 2, 2);
        p.drawPolyline(QPolygonF{b.topLeft() + QPointF(0, r * 0.5), b.topLeft(), b.topLeft() + QPointF(r * 0.5, 0)});
        p.drawPolyline(QPolygonF{b.bottomRight() - QPointF(0, r * 0.5), b.bottomRight(), b.bottomRight() - QPointF(r * 0.5, 0)});
        break;
    case ViewerMenuIcon::info:
        p.drawEllipse(b);
        p.drawLine(QPointF(c.x(), c.y() - r * 0.1), QPointF(c.x(), c.y() + r * 0.5));
        // With the round cap set above, a single point shows as a dot as wide as the pen.
        p.drawPoint(QPointF(c.x(), c.y() - r * 0.45));
        break;
    case ViewerMenuIcon::hideInfo: widgets::qz_icons::paintEye(p, box, color, true); break;
    case ViewerMenuIcon::close: widgets::qz_icons::paintClose(p, box, color); break;
    case ViewerMenuIcon::person: widgets::qz_icons::paintPerson(p, box, color); break;
    case ViewerMenuIcon::eye: widgets::qz_icons::paintEye(p, box, color, false); break;
    case ViewerMenuIcon::incomingCall: {
        // A handset with an arrow coming in at its top right.
        QPainterPath handset;
        handset.moveTo(b.left() + r * 0.2, b.top() + r * 0.5);
        handset.cubicTo(b.left() + r * 0.2, b.top() + r * 1.4, b.left() + r * 0.6, b.bottom() - r * 0.2, b.right() - r * 0.5,
                        b.bottom() - r * 0.2);
        p.drawPath(handset);
        p.drawLine(QPointF(b.left() + r * 0.05, b.top() + r * 0.45), QPointF(b.left() + r * 0.45, b.top() + r * 0.25));
        p.drawLine(QPointF(b.right() - r * 0.45, b.bottom() - r * 0.05), QPointF(b.right() - r * 0.25, b.bottom() - r * 0.45));
        p.drawLine(QPointF(b.right(), b.top()), QPointF(c.x() + r * 0.1, c.y() - r * 0.1));
        p.drawPolyline(QPolygonF{QPointF(c.x() + r * 0.1, c.y() - r * 0.6), QPointF(c.x() + r * 0.1, c.y() - r * 0.1),
                                 QPointF(c.x() + r * 0.6, c.y() - r * 0.1)});
        break;
    }
    case ViewerMenuIcon::clock:
        p.drawEllipse(b);
        p.drawPolyline(QPolygonF{QPointF(c.x(), b.top() + r * 0.45), c, QPointF(c.x() + r * 0.45, c.y() + r * 0.3)});
        break;
    case ViewerMenuIcon::doubleTick:
        p.drawPolyline(QPolygonF{QPointF(b.left(), c.y()), QPointF(b.left() + r * 0.5, c.y() + r * 0.5),
                                 QPointF(c.x() + r * 0.2, c.y() - r * 0.5)});
        // The second tick is only its rising stroke, so that the two do not run together.
        p.drawPolyline(QPolygonF{QPointF(c.x() - r * 0.1, c.y() + r * 0.5), QPointF(b.right(), c.y() - r * 0.5)});
        break;
    case ViewerMenuIcon::file:
        p.drawPolygon(QPolygonF{QPointF(b.left() + r * 0.3, b.top()), QPointF(c.x() + r * 0.3, b.top()),
                                QPointF(b.right() - r * 0.3, b.top() + r * 0.6), QPointF(b.right() - r * 0.3, b.bottom()),
                                QPointF(b.left() + r * 0.3, b.bottom())});
        // The fold follows the corner that the outline cuts off at the top right.
        p.drawPolyline(QPolygonF{QPointF(c.x() + r * 0.3, b.top()), QPointF(c.x() + r * 0.3, b.top() + r * 0.6),
                                 QPointF(b.right() - r * 0.3, b.top() + r * 0.6)});
        break;
    case ViewerMenuIcon::pictureSize:
        p.drawRoundedRect(b, 2, 2);
        p.drawPolyline(QPolygonF{QPointF(b.left(), b.bottom() - r * 0.3), QPointF(c.x() - r * 0.3, c.y()),
                                 QPointF(c.x() + r * 0.2, c.y() + r * 0.5), QPointF(c.x() + r * 0.5, c.y() + r * 0.2),
                                 QPointF(b.right(), b.bottom() - r * 0.2)});
        p.drawEllipse(QPointF(c.x() + r * 0.4, c.y() - r * 0.45), r * 0.15, r * 0.15);
        break;
    case ViewerMenuIcon::more: {
        p.setPen(Qt::NoPen);
        p.setBrush(color);
        // The floor keeps the dots readable in small boxes: an 18 px box has a 14 px drawing area,
        // where 11 % is 1.54, so 1.6 is used; a 22 px box gives 1.98.
        const double dot = std::max(1.6, b.width() * 0.11);
        for (int i = -1; i <= 1; ++i) p.drawEllipse(QPointF(c.x(), c.y() + i * r * 0.62), dot, dot);
        break;
    }
    case ViewerMenuIcon::download:
        p.drawLine(QPointF(c.x(), b.top()), QPointF(c.x(), b.bottom() - r * 0.5));
        p.drawPolyline(QPolygonF{QPointF(c.x() - r * 0.5, c.y()), QPointF(c.x(), b.bottom() - r * 0.5), QPointF(c.x() + r * 0.5, c.y())});
        p.drawLine(QPointF(b.left(), b.bottom()), QPointF(b.right(), b.bottom()));
        break;
    case ViewerMenuIcon::copy:
        p.drawRoundedRect(QRectF(b.left() + r * 0.5, b.top(), r * 1.5, r * 1.5), 2, 2);
        // Only the left and bottom edges of the rear sheet are drawn, since the front sheet covers
        // the rest.
        p.drawPolyline(QPolygonF{QPointF(b.left(), b.top() + r * 0.5), QPointF(b.left(), b.bottom()),
                                 QPointF(b.left() + r * 1.5, b.bottom())});
        break;
    case ViewerMenuIcon::remove:
        p.drawLine(QPointF(b.left(), b.top() + r * 0.35), QPointF(b.right(), b.top() + r * 0.35));
        p.drawLine(QPointF(c.x() - r * 0.3, b.top()), QPointF(c.x() + r * 0.3, b.top()));
        p.drawPolyline(QPolygonF{QPointF(b.left() + r * 0.25, b.top() + r * 0.35), QPointF(b.left() + r * 0.4, b.bottom()),
                                 QPointF(b.right() - r * 0.4, b.bottom()), QPointF(b.right() - r * 0.25, b.top() + r * 0.35)});
        break;
    }
    p.restore();
}

ViewerGlassIconButton::ViewerGlassIconButton(ViewerMenuIcon icon, const QString &tooltip, QWidget *parent)
    : QPushButton(parent), _icon(icon) {
    setAttribute(Qt::WA_Hover); // repainted as the pointer enters and leaves
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::NoFocus);
    // This kSide is not the entry margin of viewer_chrome, which is out of scope without a using
    // directive.
    setFixedSize(kSide, kSide);
    setTip(tooltip);
}

void ViewerGlassIconButton::setGlyph(ViewerMenuIcon icon) {
    if (icon == _icon) return;
    _icon = icon;
    update();
}

void ViewerGlassIconButton::setTip(const QString &tooltip) {
    setToolTip(tooltip);
    // The button shows no text, so the tooltip also serves as its name for assistive technology.
    setAccessibleName(tooltip);
}

// Swaps the glyph for a spinner and runs its timer only while busy. It does not disable the
// button, so clicks still arrive; callers that want none must disable it themselves.
void ViewerGlassIconButton::setBusy(bool busy) {
    if (busy == _busy) return;
    _busy = busy;
    // A zero _spin means that no timer runs, which prevents a second one from being started.
    if (busy && !_spin) _spin = startTimer(16);
    if (!busy && _spin) {
        killTimer(_spin);
        _spin = 0;
    }
    update();
}

// Angles are in sixteenths of a degree, as QPainter takes them. Each tick adds 92 after integer
// division, so the 5760 of a full turn take about 63 ticks of 16 ms. Timers other than the
// spinner's go to the base class, which uses its own for button behaviour.
void ViewerGlassIconButton::timerEvent(QTimerEvent *event) {
    if (event->timerId() != _spin) return QPushButton::timerEvent(event);
    // One turn a second; only the look of the spinner, no state depends on it.
    _turn = (_turn + 16 * 360 * 16 / 1000) % (360 * 16);
    update();
}

// Replaces the look of QPushButton entirely, so the pressed, hovered, disabled and busy states
// must all be drawn here.
void ViewerGlassIconButton::paintEvent(QPaintEvent *) {
    const ViewerChromePalette look = viewerChromePalette(this);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath surface;
    surface.addRoundedRect(QRectF(rect()), 12, 12);
    QColor fill = look.buttonFill;
    // Pressed is tested before hovered, because a pressed button usually has the pointer over it
    // too. From a fill of 0.50, hovering gives 0.64 and pressing 0.74.
    if (isDown()) fill.setAlphaF(std::min(1.0f, fill.alphaF() + 0.24f));
    else if (underMouse()) fill.setAlphaF(std::min(1.0f, fill.alphaF() + 0.14f));
    fillPathInRasterBands(p, surface, fill);
    QColor ink = look.primaryText;
    if (!isEnabled()) ink.setAlphaF(0.4f);
    const QPointF c = QRectF(rect()).center();
    if (_busy) {
        QPen pen(ink, 2);
        pen.setCapStyle(Qt::RoundCap);
        p.setPen(pen);
        const QRectF arc(c - QPointF(8, 8), QSizeF(16, 16));
        // QPainter counts positive angles counter-clockwise, so the negated start turns the
        // three-quarter arc clockwise. The bounds grow by 2 px to take in the pen, which reaches
        // outside the arc's rectangle and would otherwise be clipped.
        paintInRasterBands(p, arc.adjusted(-2, -2, 2, 2), [&]() { p.drawArc(arc, -_turn, 270 * 16); });
        return;
    }
    const QRectF icon(c - QPointF(11, 11), QSizeF(22, 22));
    paintInRasterBands(p, icon.adjusted(-2, -2, 2, 2), [&]() { paintViewerMenuIcon(p, icon, _icon, ink); });
}

// Paints a glass surface beneath another widget's own content by filtering its paint events. As a
// child of that widget, the backdrop is deleted with it.
ViewerGlassBackdrop::ViewerGlassBackdrop(QWidget *part, double radius) : QObject(part), _radius(radius) {
    part->installEventFilter(this);
}

void ViewerGlassBackdrop::setColours(const QColor &fill, const QColor &border) {
    _fill = fill;
    _border = border;
    if (auto *part = qobject_cast<QWidget *>(parent())) part->update();
}

bool ViewerGlassBackdrop::eventFilter(QObject *watched, QEvent *event) {
    if (event->type() != QEvent::Paint || watched != parent()) return false;
    auto *part = static_cast<QWidget *>(watched);
    // This painter ends when the filter returns, before the part opens its own; a widget can have
    // only one active painter at a time.
    QPainter p(part);
    p.setRenderHint(QPainter::Antialiasing);
    // The border's centre line half a pixel inside the edge, as the style sheet drew it.
    const QRectF edge = QRectF(part->rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath glass;
    // The radius shrinks with the inset so that the outer edge of the 1 px border keeps the
    // requested one: 12 becomes 11.5. A radius below half a pixel gives square corners.
    glass.addRoundedRect(edge, std::max(0.0, _radius - 0.5), std::max(0.0, _radius - 0.5));
    fillPathInRasterBands(p, glass, _fill);
    p.setPen(QPen(_border, 1));
    p.setBrush(Qt::NoBrush);
    drawPathInRasterBands(p, glass);
    return false; // the part paints its content over it
}

// Takes the actions over and creates one child widget for each, in the same order, so that an
// index means the same row in _actions, _entries and entryRect. Mouse tracking is needed for the
// highlight to follow the pointer with no button held.
ViewerContextMenu::ViewerContextMenu(QList<ViewerContextMenuAction> actions, QWidget *parent)
    : QWidget(parent), _actions(std::move(actions)) {
    setObjectName(QStringLiteral("viewer-context-menu"));
    setAttribute(Qt::WA_TranslucentBackground);
    setMouseTracking(true);
    setFocusPolicy(Qt::StrongFocus);
    for (const auto &action : std::as_const(_actions)) {
        // Each painted entry has a named stand-in for assistive technology.
        auto *entry = new QWidget(this);
        entry->setAccessibleName(action.label);
        entry->setAttribute(Qt::WA_TransparentForMouseEvents);
        _entries.append(entry);
    }
}

void ViewerContextMenu::resizeEvent(QResizeEvent *) {
    for (int i = 0; i < _entries.size(); ++i) _entries[i]->setGeometry(entryRect(i));
}

QSize ViewerContextMenu::sizeHint() const {
    using namespace viewer_chrome;
    // Polishing applies the style's font first, since the measured label widths depend on it.
    const_cast<ViewerContextMenu *>(this)->ensurePolished();
    const QFontMetricsF metrics(entryFont(this));
    double widest = 0;
    for (const auto &action : _actions) widest = std::max(widest, metrics.horizontalAdvance(action.label));
    // Margin, icon, a gap of 10, label, margin and slack: a 150 px label gives 16 + 18 + 10 + 150
    // + 16 + 8 = 218, while a 100 px one gives 168 and is raised to the minimum of 180.
    const int width = int(std::ceil(kSide + kIcon + 10 + widest + kSide + 8)); // 8: the look's font may come later
    return QSize(std::max(180, width), 2 * kPadding + kEntryHeight * int(_actions.size()));
}

QRect ViewerContextMenu::entryRect(int index) const {
    // The rows touch one another, so the pointer finds no gap between them; only the padding above
    // and below belongs to no row.
    return QRect(0, viewer_chrome::kPadding + index * kEntryHeight, width(), kEntryHeight);
}

int ViewerContextMenu::entryAt(const QPoint &point) const {
    for (int i = 0; i < _actions.size(); ++i)
        if (entryRect(i).contains(point)) return i;
    return -1;
}

void ViewerContextMenu::choose(int index) {
    // An index of -1, from the padding or from Enter with nothing highlighted, leaves the menu
    // open.
    if (index < 0 || index >= _actions.size()) return;
    // Copied out before the close, so that nothing after it reads a member of the menu.
    const std::function<void()> run = _actions[index].action;
    if (auto *host = ui::OverlayHost::of(this); host && host->contains(this)) host->close(this, index);
    if (run) run();
}

void ViewerContextMenu::paintEvent(QPaintEvent *) {
    using namespace viewer_chrome;
    const ViewerChromePalette look = viewerChromePalette(this);
    const KavelinTheme theme = kavelinThemeOf(this);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath surface;
    surface.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 14, 14);
    // The button fill over the page's own surface, so that the entries read on any picture.
    p.fillPath(surface, colors::blend(look.buttonFill, theme.scheme.surface));
    p.setPen(QPen(look.border, 1));
    p.drawPath(surface);
    p.setFont(entryFont(this));
    for (int i = 0; i < _actions.size(); ++i) {
        const ViewerContextMenuAction &action = _actions[i];
        const QRect entry = entryRect(i);
        // Inset by 1 px on each side so that the highlight does not cover the border.
        if (i == _hovered) p.fillRect(entry.adjusted(1, 0, -1, 0), colors::withOpacity(theme.scheme.onSurface, 0.08));
        const QColor color = action.destructive ? look.destructive : theme.scheme.onSurface;
        const QRectF icon(kSide, entry.center().y() - kIcon / 2.0, kIcon, kIcon);
        paintViewerMenuIcon(p, icon, action.icon, color);
        p.setPen(color);
        // The label starts at 44 and ends one margin before the right edge. At the width sizeHint
        // asks for, that is at least 7 px more than the widest label, so text is elided only when
        // the menu is narrower or the font wider than measured.
        const QRectF label(icon.right() + 10, entry.top(), entry.right() - kSide - icon.right() - 10, entry.height());
        p.drawText(label, Qt::AlignLeft | Qt::AlignVCenter,
                   QFontMetricsF(p.font()).elidedText(action.label, Qt::ElideRight, label.width()));
    }
}

void ViewerContextMenu::mouseMoveEvent(QMouseEvent *event) {
    const int at = entryAt(event->position().toPoint());
    // Repaints only when the pointer changes rows, not at each movement.
    if (at != _hovered) {
        _hovered = at;
        update();
    }
}

void ViewerContextMenu::leaveEvent(QEvent *) {
    // Also clears a highlight set from the keyboard, since both share this index.
    _hovered = -1;
    update();
}

void ViewerContextMenu::mouseReleaseEvent(QMouseEvent *event) {
    if (event->button() == Qt::LeftButton) choose(entryAt(event->position().toPoint()));
}

void ViewerContextMenu::keyPressEvent(QKeyEvent *event) {
    const int count = int(_actions.size());
    switch (event->key()) {
    // Down goes from no highlight to the first row, and wraps from the last row back to it.
    case Qt::Key_Down: _hovered = count ? (_hovered + 1) % count : -1; update(); return;
    // Adding count keeps the remainder from going negative on the first row: with three rows, 0
    // becomes 2.
    case Qt::Key_Up: _hovered = count ? (_hovered - 1 + count) % count : -1; update(); return;
    case Qt::Key_Return:
    case Qt::Key_Enter: choose(_hovered); return;
    default: QWidget::keyPressEvent(event);
    }
}

// Shows a menu at a point given in the window's coordinates, through that window's overlay host.
// Returns null, and creates nothing, without a context or without actions.
ViewerContextMenu *ViewerContextMenu::open(QWidget *context, QList<ViewerContextMenuAction> actions, QPoint windowPoint) {
    if (!context || actions.isEmpty()) return nullptr;
    QWidget *window = context->window();
    auto *menu = new ViewerContextMenu(std::move(actions));
    ui::OverlayOptions options;
    options.name = QStringLiteral("viewer-context-menu");
    options.modal = true; // an invisible barrier: a tap outside closes the menu and runs nothing
    options.transition = ui::OverlayTransition::fade;
    options.enterMs = 120;
    options.exitMs = 0;
    const QRect anchor(windowPoint, QSize(1, 1));
    options.placement = [anchor](const QRect &area, const QSize &hint) {
        // At the point, moved back inside the window where it would leave it.
        const int x = std::clamp(anchor.left(), area.left() + 8, std::max(area.left() + 8, area.right() - hint.width() - 8));
        // std::clamp needs its lower bound not above its upper one, which the inner max ensures
        // for a menu taller than the area; such a menu starts 8 px from the top. In an area of 600
        // rows from 0, a 200 px menu asked for at 500 moves up to 391.
        const int y = std::clamp(anchor.top(), area.top() + 8, std::max(area.top() + 8, area.bottom() - hint.height() - 8));
        return QRect(QPoint(x, y), hint);
    };
    auto shown = ui::OverlayHost::of(window)->show(menu, options);
    return menu;
}

} // namespace kavelin::message
