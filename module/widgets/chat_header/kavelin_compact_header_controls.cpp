/*
 * Builds small icon buttons for a header, the popup menus that open from them, and a one-line row
 * naming a messenger page. The buttons keep their look in an options struct: painting, sizes and
 * colours read it, and the theme scheme is looked up on each paint. A click on a popup button runs
 * a coroutine that builds the menu rows, shows them in the window's overlay and waits. A clicked
 * row closes the overlay with its value, which travels back through the coroutine to the selection
 * callback. The expanded flag spans that wait and keeps a second menu from opening.
 */
#include "chat_header/kavelin_compact_header_controls.h"

#include "app_widgets/transparent_scroll_area.h"
#include "chat_header/kavelin_header_primitives.h"
#include "chat_rules/messenger_visible_identity.h"
#include "popups/kavelin_popups.h"
#include "theme/kavelin_theme_scope.h"
#include "ui/overlay_host.h"
#include "widgets/qz_popup_surface.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace kavelin::message {

using namespace kavelin::theme;
using namespace kavelin::widgets;
using namespace kavelin::ui;

namespace compact_header {

// A scheme may leave the variant colour unset, which shows as an invalid QColor; the plain surface
// ink then stands in.
QColor variantOrSurface(const KavelinColorScheme &s) {
    return s.onSurfaceVariant.isValid() ? s.onSurfaceVariant : s.onSurface;
}

} // namespace compact_header

KavelinCompactHeaderActionButton::KavelinCompactHeaderActionButton(Options options, QWidget *parent)
    : QAbstractButton(parent), _options(std::move(options)) {
    setCursor(Qt::PointingHandCursor);
    // The callback is looked up at click time, so options replaced later take effect without
    // reconnecting.
    connect(this, &QAbstractButton::clicked, this, [this]() {
        if (_options.onPressed) _options.onPressed();
    });
    apply();
}

void KavelinCompactHeaderActionButton::setOptions(Options options) {
    _options = std::move(options);
    apply();
}

// Copies the options into the widget's own state. It also runs when options are replaced, so it
// has to undo what earlier options set, not just add to it.
void KavelinCompactHeaderActionButton::apply() {
    // A button without a press callback is disabled, which also dims its colours.
    setEnabled(bool(_options.onPressed));
    setToolTip(_options.tooltip);
    setAccessibleName(_options.tooltip);
    setAccessibleDescription(_options.semanticValue);
    setObjectName(QStringLiteral("kavelin.control.v2|") + _options.controlId);
    // Qt ignores setChecked(true) on a button that is not checkable, so checkable has to be set
    // first. Painting goes by the selected option, not by the checked state.
    setCheckable(_options.selected);
    setChecked(_options.selected);
    if (_options.framed) setFixedSize(34, 30);
    else {
        setMinimumSize(30, 30);
        // setFixedSize also sets the maximum, so a button that was framed before would stay capped
        // at 34 x 30 unless the maximum is lifted here.
        setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    }
    updateGeometry();
    update();
}

// Later tests win: the accent for selected or busy gives way to an explicit icon colour, and the
// disabled state dims whatever came out. A disabled strong button drops even the explicit colour
// and dims the surface ink instead.
QColor KavelinCompactHeaderActionButton::foregroundColor() const {
    const KavelinColorScheme s = kavelinThemeOf(this).scheme;
    QColor fg = (_options.selected || _options.busy) ? s.primary : compact_header::variantOrSurface(s);
    if (_options.iconColor) fg = *_options.iconColor;
    if (!isEnabled()) return colors::withOpacity(_options.strong ? s.onSurface : fg, 0.38);
    return fg;
}

// No value means paintEvent skips the fill. Framed is tested before strong, so a disabled button
// with both gets 0.28, not 0.16; an enabled unframed one has no fill even when strong.
std::optional<QColor> KavelinCompactHeaderActionButton::backgroundColor() const {
    const KavelinColorScheme s = kavelinThemeOf(this).scheme;
    if (!isEnabled()) {
        if (_options.framed) return colors::withOpacity(s.surfaceContainerHighest, 0.28);
        if (_options.strong) return colors::withOpacity(s.surfaceContainerHighest, 0.16);
        return std::nullopt;
    }
    if (_options.framed) return colors::withOpacity(s.surfaceContainerHighest, 0.45);
    return std::nullopt;
}

std::optional<QColor> KavelinCompactHeaderActionButton::borderColor() const {
    if (!_options.framed) return std::nullopt;
    const KavelinColorScheme s = kavelinThemeOf(this).scheme;
    return _options.selected ? colors::withOpacity(s.primary, 0.42) : colors::withOpacity(s.outlineVariant, 0.35);
}

// Being busy swaps the icon just when a busy icon was given; otherwise the normal one stays.
ConversationTileIcon KavelinCompactHeaderActionButton::shownIcon() const {
    if (_options.busy && _options.busyIcon) return *_options.busyIcon;
    return _options.icon;
}

// paintEvent asks for this icon first, so the icon from shownIcon is drawn only when this returns
// none.
KavelinHeaderIcon KavelinCompactHeaderActionButton::shownHeaderIcon() const {
    if (_options.busy && _options.busyHeaderIcon) return *_options.busyHeaderIcon;
    return _options.headerIcon;
}

QSize KavelinCompactHeaderActionButton::sizeHint() const {
    return _options.framed ? QSize(34, 30) : QSize(30, 30);
}

// Equal to the size hint, so a layout does not squeeze the button below it.
QSize KavelinCompactHeaderActionButton::minimumSizeHint() const {
    return sizeHint();
}

void KavelinCompactHeaderActionButton::paintEvent(QPaintEvent *) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The half-pixel inset centres the 1 px border on whole pixels, which keeps it sharp and
    // inside the widget: 34 px of width gives a box from 0.5 to 33.5.
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    if (const auto bg = backgroundColor()) {
        QPainterPath path;
        // Unframed buttons get fully rounded ends: at 30 px high the box is 29 px and the radius
        // 14.5.
        path.addRoundedRect(box, _options.framed ? 12 : box.height() / 2, _options.framed ? 12 : box.height() / 2);
        p.fillPath(path, *bg);
    }
    if (const auto border = borderColor()) {
        p.setPen(QPen(*border, 1));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(box, 12, 12);
    }
    // Painted after the fill and border and before the icon, so it tints the box without veiling
    // the icon.
    if (underMouse() && isEnabled()) {
        QPainterPath hover;
        hover.addRoundedRect(box, 12, 12);
        p.fillPath(hover, colors::withOpacity(foregroundColor(), 0.08));
    }
    // Centres an 18 px icon: in a 34 x 30 button it starts at 8, 6.
    const QRectF icon(QPointF(width() / 2.0 - 9, height() / 2.0 - 9), QSizeF(18, 18));
    if (shownHeaderIcon() != KavelinHeaderIcon::none) KavelinHeaderIcons::paint(p, shownHeaderIcon(), icon, foregroundColor());
    else ConversationTileIcons::paint(p, shownIcon(), icon, foregroundColor());
}

KavelinCompactHeaderPopupButton::KavelinCompactHeaderPopupButton(Options options, QWidget *parent)
    : QAbstractButton(parent), _options(std::move(options)) {
    setObjectName(QStringLiteral("kavelin.control.v2|") + _options.controlId);
    setToolTip(_options.tooltip);
    setAccessibleName(_options.tooltip);
    setAccessibleDescription(_options.valueLabel);
    setCheckable(true);
    setChecked(_options.active);
    setEnabled(isUsable());
    setCursor(Qt::PointingHandCursor);
    // Qt toggles a checkable button before it emits clicked. Putting the checked state back keeps
    // it showing the active option rather than whether the menu was opened.
    connect(this, &QAbstractButton::clicked, this, [this]() {
        setChecked(_options.active);
        openMenu();
    });
}

// Needs the enabled flag, a selection callback and at least one enabled item; an empty list is
// therefore unusable. The constructor disables the button by this rule and openMenu tests it
// again.
bool KavelinCompactHeaderPopupButton::isUsable() const {
    if (!_options.enabled || !_options.onSelected) return false;
    for (const auto &item : _options.items)
        if (item.enabled) return true;
    return false;
}

// Emits on a real change only, so repeated calls with the same value stay silent.
void KavelinCompactHeaderPopupButton::setExpanded(bool expanded) {
    if (_expanded == expanded) return;
    _expanded = expanded;
    emit expandedChanged(expanded);
}

QColor kavelinHeaderPopupSurfaceColor() {
    return colors::withOpacity(QzPopupSurface::resolveSurfaceColor(nullptr), 0.75);
}

KavelinHeaderMenuRow::KavelinHeaderMenuRow(KavelinHeaderPopupItem item, int height, int iconSize, bool accentSelected,
                                           QWidget *parent)
    : QAbstractButton(parent), _item(std::move(item)), _height(height), _iconSize(iconSize), _accentSelected(accentSelected) {
    setObjectName(QStringLiteral("kavelin.header_popup.item"));
    setText(_item.label);
    setAccessibleName(_item.label);
    setCheckable(_item.selected);
    setChecked(_item.selected);
    setEnabled(_item.enabled);
    setCursor(Qt::PointingHandCursor);
    // Rows stretch to the menu's width, while their height stays at the hint's fixed value.
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

// Shared by measuring and painting: a selected row's bold label is wider, and measuring it in
// another weight would cut it off.
QFont KavelinHeaderMenuRow::rowFont() const {
    QFont f = font();
    f.setWeight(_item.selected ? QFont::Bold : QFont::Medium);
    return f;
}

QColor KavelinHeaderMenuRow::textColor() const {
    const KavelinColorScheme s = kavelinThemeOf(this).scheme;
    QColor ink = _item.selected && _accentSelected ? s.primary : s.onSurface;
    return isEnabled() ? ink : colors::withOpacity(ink, 0.38);
}

// With a 16 px icon and an 80 px label: 12 + 26 + 80 + 14 = 132. Painting then starts the text at
// 38 and keeps 12 free on the right, leaving 82 px, so the label is not elided at this width.
QSize KavelinHeaderMenuRow::sizeHint() const {
    const QFontMetrics m(rowFont());
    const int icon = _iconSize > 0 ? _iconSize + 10 : 0;
    return {12 + icon + m.horizontalAdvance(_item.label) + 14, _height};
}

void KavelinHeaderMenuRow::paintEvent(QPaintEvent *) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const KavelinColorScheme s = kavelinThemeOf(this).scheme;
    const QRectF box = QRectF(rect()).adjusted(1, 1, -1, -1);
    // Selection outranks hover, so hovering a selected row changes nothing, and a selected row
    // keeps its tint even when disabled.
    if (_item.selected || (underMouse() && isEnabled())) {
        QPainterPath path;
        path.addRoundedRect(box, 10, 10);
        p.fillPath(path, colors::withOpacity(s.primary, _item.selected ? 0.14 : 0.07));
    }
    const QColor ink = textColor();
    qreal x = 12;
    // An icon size of 0 drops the icon column and the label starts at 12.
    if (_iconSize > 0) {
        const QRectF icon(x, (height() - _iconSize) / 2.0, _iconSize, _iconSize);
        if (_item.headerIcon != KavelinHeaderIcon::none) KavelinHeaderIcons::paint(p, _item.headerIcon, icon, ink);
        else ConversationTileIcons::paint(p, _item.icon, icon, ink);
        x += _iconSize + 10;
    }
    p.setFont(rowFont());
    p.setPen(ink);
    // A row narrower than its margins gets a text width of 0 instead of a negative one.
    const QRectF text(x, 0, std::max(0.0, width() - x - 12), height());
    p.drawText(text, Qt::AlignLeft | Qt::AlignVCenter, QFontMetrics(rowFont()).elidedText(_item.label, Qt::ElideRight, int(text.width())));
}

namespace compact_header {

// As tall as its rows want; given less (a window shorter than the menu), it scrolls them.
class MenuScroll final : public QScrollArea {
public:
    // QScrollArea caps its own size hint, which would make a long menu scroll even with room to
    // spare.
    QSize sizeHint() const override {
        const QSize content = widget() ? widget()->sizeHint() : QSize();
        return {content.width() + 2 * frameWidth(), content.height() + 2 * frameWidth()};
    }
};

} // namespace compact_header

// Returns a surface without a parent: the caller owns it until it hands it on to be shown.
QWidget *kavelinHeaderMenuContent(const QList<KavelinHeaderPopupItem> &items, int rowHeight, int iconSize,
                                  bool accentSelected, int minWidth, int maxWidth) {
    auto *column = new QWidget;
    column->setObjectName(QStringLiteral("kavelin.header_popup.menu"));
    auto *layout = new QVBoxLayout(column);
    // With the surface's padding: 6 px around the rows, the scroll bar inside the rounded edge.
    layout->setContentsMargins(6, 0, 2, 0);
    layout->setSpacing(0);
    int widest = 0;
    for (const auto &item : items) {
        auto *row = new KavelinHeaderMenuRow(item, rowHeight, iconSize, accentSelected, column);
        widest = std::max(widest, row->sizeHint().width());
        // Copied into the click handler, because the item list is just a reference here and may be
        // gone when a row is clicked.
        const QVariant value = item.value;
        QObject::connect(row, &QAbstractButton::clicked, row, [row, value]() {
            // A disabled row takes no click; a chosen one closes the menu with its value.
            if (row->isEnabled()) OverlayHost::of(row)->close(row, value);
        });
        layout->addWidget(row);
    }
    auto *scroll = new compact_header::MenuScroll;
    scroll->setFrameShape(QFrame::NoFrame);
    // Labels too wide for the menu are elided instead of scrolled sideways.
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Makes the column follow the viewport's width, so the rows fill it.
    scroll->setWidgetResizable(true);
    scroll->setWidget(column);
    makeScrollAreaTransparent(scroll);
    auto *surface = new QzPopupSurface(scroll);
    surface->setRadius(18);
    // The surface takes the look of the window it opens in.
    surface->setPadding(QMargins(0, 6, 4, 6));
    // The menu's own width, plus the room the surface keeps for its shadow.
    const QMargins shadow = QzPopupSurface::shadowMargins();
    // The 28 covers the 12 px of side margins and padding and leaves 16 px over. With limits of
    // 180 and 240, a widest row of 132 gives 160, raised to 180; one of 300 gives 328, cut to 240.
    // The inner max keeps the upper limit from falling below the lower one, which std::clamp does
    // not allow.
    surface->setFixedWidth(std::clamp(widest + 28, minWidth, std::max(minWidth, maxWidth)) + shadow.left() + shadow.right());
    return surface;
}

// Takes over the content: without an anchor it deletes it and returns an invalid QVariant, which
// runPopupMenu treats as no choice.
Task<QVariant> showKavelinHeaderMenu(QWidget *anchor, QWidget *content) {
    if (!anchor || !anchor->window()) {
        delete content;
        co_return QVariant();
    }
    // The menu lies over the whole window, outside the page that holds the look: it takes the
    // look of the control it opens from (else the light look got the dark menu).
    local_theme::set(content, kavelinThemeOf(anchor));
    OverlayOptions options;
    options.name = QStringLiteral("kavelin.header_popup");
    // Fully transparent, so the window is not dimmed behind the menu.
    options.barrierColor = QColor(0, 0, 0, 0);
    options.transition = OverlayTransition::fade;
    // Measured in the window's coordinates, to match the window rectangle that the placement works
    // with.
    const QRect at(anchor->mapTo(anchor->window(), QPoint()), anchor->size());
    // A menu taller than the window (the 25 periods in a 720 px window) takes the window's
    // height and scrolls its rows: its last ones stay within reach.
    options.placement = [placed = overlay_placement::anchored(at, 4)](const QRect &window, const QSize &hint) {
        return placed(window, QSize(hint.width(), std::min(hint.height(), window.height())));
    };
    co_return co_await OverlayHost::of(anchor)->show(content, std::move(options));
}

namespace compact_header {

// The parameters are taken by value because they must live in the coroutine across the wait,
// during which the button and its options may be destroyed.
Task<void> runPopupMenu(QPointer<KavelinCompactHeaderPopupButton> button, QList<KavelinHeaderPopupItem> items,
                        int rowHeight, int maxWidth, std::function<void(bool)> setExpanded,
                        std::function<void(const QVariant &)> onSelected) {
    // One item with an icon gives all rows the icon column, so the labels line up.
    bool icons = false;
    for (const auto &item : items)
        if (item.icon != ConversationTileIcon::none || item.headerIcon != KavelinHeaderIcon::none) icons = true;
    QWidget *content = kavelinHeaderMenuContent(items, rowHeight, icons ? 16 : 0, false, 180, maxWidth);
    // Set before the wait, so that a click while the menu is open meets the guard in openMenu.
    setExpanded(true);
    const QVariant result = co_await showKavelinHeaderMenu(button, content);
    // The flag clears before the choice is reported. The list rebuilds its tools whenever it
    // changes, so the button may be gone by now: the choice still counts.
    if (button) setExpanded(false);
    // An invalid result means nothing was chosen, so an item needs a valid value for its choice to
    // be reported.
    if (result.isValid() && onSelected) onSelected(result);
}
} // namespace compact_header

void KavelinCompactHeaderPopupButton::openMenu() {
    if (!isUsable() || _expanded) return;
    // The expanded callback may run after the button is deleted, so it holds a guarded pointer
    // instead of this.
    QPointer<KavelinCompactHeaderPopupButton> self(this);
    auto task = compact_header::runPopupMenu(
        self, _options.items, _options.rowHeight, _options.menuMaxWidth, [self](bool expanded) { if (self) self->setExpanded(expanded); }, _options.onSelected);
    (void)task;
}

QSize KavelinCompactHeaderPopupButton::sizeHint() const {
    return {34, 30};
}

QColor KavelinCompactHeaderPopupButton::foregroundColor() const {
    const KavelinColorScheme s = kavelinThemeOf(this).scheme;
    const QColor fg = _options.active ? s.primary : compact_header::variantOrSurface(s);
    return isEnabled() ? fg : colors::withOpacity(fg, 0.38);
}

void KavelinCompactHeaderPopupButton::paintEvent(QPaintEvent *) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const KavelinColorScheme s = kavelinThemeOf(this).scheme;
    // Disabling fades the fill and removes the hover tint; the border depends on the active option
    // alone.
    paintHeaderControlBox(p, QRectF(rect()), 12, colors::withOpacity(s.surfaceContainerHighest, isEnabled() ? 0.45 : 0.28),
                          underMouse() && isEnabled() ? colors::withOpacity(foregroundColor(), 0.08) : QColor(),
                          _options.active ? colors::withOpacity(s.primary, 0.6) : colors::withOpacity(s.outlineVariant, 0.35));
    const QRectF icon(QPointF(width() / 2.0 - 9, height() / 2.0 - 9), QSizeF(18, 18));
    if (_options.headerIcon != KavelinHeaderIcon::none) KavelinHeaderIcons::paint(p, _options.headerIcon, icon, foregroundColor());
    else ConversationTileIcons::paint(p, _options.icon, icon, foregroundColor());
}

// Returns null when the page has no display name, so callers must check before adding the row to a
// layout.
QWidget *messengerPageIdentityRow(const QString &pageName, const QFont &font, const QColor &color, QWidget *parent) {
    const auto name = messengerPageDisplayName(pageName);
    if (!name) return nullptr;
    class PageRow final : public QWidget {
    public:
        PageRow(QString text, QFont f, QColor c, QWidget *p) : QWidget(p), _text(std::move(text)), _color(std::move(c)) {
            // Set on the widget itself, so that measuring, painting and eliding use the same font.
            setFont(f);
            setObjectName(QStringLiteral("kavelin.messenger_page_row"));
            setAccessibleName(_text);
            setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
        }
        QString text() const { return _text; }
        QSize sizeHint() const override {
            const QFontMetrics m(font());
            // Icon, gap, text and 1 px to spare: a 100 px text asks for 121, and painting gives it
            // 101 after the first 20.
            return {14 + 6 + m.horizontalAdvance(_text) + 1, std::max(14, m.height())};
        }
        // The row may shrink to the icon and its gap; the text is elided on the way down.
        QSize minimumSizeHint() const override { return {20, sizeHint().height()}; }

    protected:
        void paintEvent(QPaintEvent *) override {
            QPainter p(this);
            p.setRenderHint(QPainter::Antialiasing);
            ConversationTileIcons::paint(p, ConversationTileIcon::facebook, QRectF(0, (height() - 14) / 2.0, 14, 14), _color);
            p.setPen(_color);
            const QRect textBox(20, 0, std::max(0, width() - 20), height());
            p.drawText(textBox, Qt::AlignLeft | Qt::AlignVCenter, fontMetrics().elidedText(_text, Qt::ElideRight, textBox.width()));
        }

    private:
        QString _text;
        QColor _color;
    };
    return new PageRow(QStringLiteral("Page : ") + *name, font, color, parent);
}

} // namespace kavelin::message
