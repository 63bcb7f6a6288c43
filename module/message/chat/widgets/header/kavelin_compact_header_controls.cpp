/*
 * Draws the small controls of the compact chat header: an action button, a button that opens a
 * popup menu, and a row naming a page. Both buttons take their look and callbacks from an Options
 * value and paint themselves with the current theme's colours. A click on the popup button starts
 * a coroutine that shows the menu, waits for it to close, then resets the expanded state and
 * reports the choice.
 */
#include "message/chat/widgets/header/kavelin_compact_header_controls.h"

#include "message/chat/utils/messenger_visible_identity.h"
#include "message/shared/popups/kavelin_popups.h"
#include "theme/kavelin_theme_scope.h"
#include "widgets/qz_popup_surface.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace kavelin::message {

using namespace kavelin::theme;
using namespace kavelin::widgets;

namespace compact_header {

// Falls back to the plain surface text colour for schemes that leave the variant unset.
QColor variantOrSurface(const KavelinColorScheme &s) {
    return s.onSurfaceVariant.isValid() ? s.onSurfaceVariant : s.onSurface;
}

} // namespace compact_header

KavelinCompactHeaderActionButton::KavelinCompactHeaderActionButton(Options options, QWidget *parent)
    : QAbstractButton(parent), _options(std::move(options)) {
    setCursor(Qt::PointingHandCursor);
    // The callback is read from _options at click time, so setOptions() can replace it without a
    // new connection.
    connect(this, &QAbstractButton::clicked, this, [this]() {
        if (_options.onPressed) _options.onPressed();
    });
    apply();
}

void KavelinCompactHeaderActionButton::setOptions(Options options) {
    _options = std::move(options);
    apply();
}

// Carries _options over to the Qt properties; it runs after construction and after each
// setOptions(). A button without onPressed is disabled.
void KavelinCompactHeaderActionButton::apply() {
    setEnabled(bool(_options.onPressed));
    setToolTip(_options.tooltip);
    setAccessibleName(_options.tooltip);
    setObjectName(QStringLiteral("kavelin.control.v2|") + _options.controlId);
    // setChecked() has no effect on a button that is not checkable, so this call comes first.
    setCheckable(_options.selected);
    setChecked(_options.selected);
    if (_options.framed) setFixedSize(34, 30);
    else {
        setMinimumSize(30, 30);
        // Undoes the maximum left by setFixedSize() when a framed button becomes unframed;
        // otherwise it would stay at 34 by 30.
        setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    }
    updateGeometry();
    update();
}

// An explicit iconColor overrides the selected or busy colour. When disabled, the result is faded
// to 0.38, and a strong button fades onSurface instead, ignoring iconColor.
QColor KavelinCompactHeaderActionButton::foregroundColor() const {
    const KavelinColorScheme s = kavelinThemeOf(this).scheme;
    QColor fg = (_options.selected || _options.busy) ? s.primary : compact_header::variantOrSurface(s);
    if (_options.iconColor) fg = *_options.iconColor;
    if (!isEnabled()) return colors::withOpacity(_options.strong ? s.onSurface : fg, 0.38);
    return fg;
}

// An enabled button has a background only when framed. A disabled one also gets a faint fill when
// strong. An empty result makes paintEvent() skip the fill.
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

ConversationTileIcon KavelinCompactHeaderActionButton::shownIcon() const {
    // Without a busyIcon a busy button keeps its normal icon, and only the colour shows the state.
    if (_options.busy && _options.busyIcon) return *_options.busyIcon;
    return _options.icon;
}

QSize KavelinCompactHeaderActionButton::sizeHint() const {
    return _options.framed ? QSize(34, 30) : QSize(30, 30);
}

QSize KavelinCompactHeaderActionButton::minimumSizeHint() const {
    return sizeHint();
}

void KavelinCompactHeaderActionButton::paintEvent(QPaintEvent *) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The half-pixel inset centres the 1 wide border on the pixel grid and keeps it from being cut
    // at the widget's edge.
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    if (const auto bg = backgroundColor()) {
        QPainterPath path;
        // Unframed fills are pill shaped: a height of 30 leaves a box of 29 and a radius of 14.5.
        path.addRoundedRect(box, _options.framed ? 12 : box.height() / 2, _options.framed ? 12 : box.height() / 2);
        p.fillPath(path, *bg);
    }
    if (const auto border = borderColor()) {
        p.setPen(QPen(*border, 1));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(box, 12, 12);
    }
    if (underMouse() && isEnabled()) {
        QPainterPath hover;
        hover.addRoundedRect(box, 12, 12);
        p.fillPath(hover, colors::withOpacity(foregroundColor(), 0.08));
    }
    // Centres an 18 by 18 icon: in a 34 by 30 button it starts at (8, 6).
    const QRectF icon(QPointF(width() / 2.0 - 9, height() / 2.0 - 9), QSizeF(18, 18));
    ConversationTileIcons::paint(p, shownIcon(), icon, foregroundColor());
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
    connect(this, &QAbstractButton::clicked, this, [this]() {
        // Qt has already toggled the checkable button when clicked arrives. The checked state
        // stands for active, not for the click, so it is put back before the menu opens.
        setChecked(_options.active);
        openMenu();
    });
}

// Needs a callback and at least one enabled item, so an empty list or one with only disabled items
// leaves the button disabled.
bool KavelinCompactHeaderPopupButton::isUsable() const {
    if (!_options.enabled || !_options.onSelected) return false;
    for (const auto &item : _options.items)
        if (item.enabled) return true;
    return false;
}

void KavelinCompactHeaderPopupButton::setExpanded(bool expanded) {
    // Repeated calls with the same value emit nothing, so listeners hear only real changes.
    if (_expanded == expanded) return;
    _expanded = expanded;
    emit expandedChanged(expanded);
}

QColor kavelinHeaderPopupSurfaceColor() {
    return colors::withOpacity(QzPopupSurface::resolveSurfaceColor(nullptr), 0.75);
}

namespace compact_header {

// Parameters are taken by value so that they live in the coroutine frame while the menu is open;
// references could dangle across the co_await.
Task<void> runPopupMenu(QPointer<KavelinCompactHeaderPopupButton> button, QList<KavelinHeaderPopupItem> items,
                        std::function<void(bool)> setExpanded, std::function<void(const QVariant &)> onSelected) {
    KavelinDialogOptions options;
    // Fully transparent, so the page behind the menu is not dimmed.
    options.barrierColor = QColor(0, 0, 0, 0);
    KavelinPopupBuilder builder = [items](QWidget *) -> QWidget * {
        auto *column = new QWidget;
        auto *layout = new QVBoxLayout(column);
        layout->setContentsMargins(6, 6, 6, 6);
        layout->setSpacing(2);
        for (const auto &item : items) {
            // The unselected prefix is blank padding that keeps labels roughly in line with the
            // ticked ones.
            auto *entry = new QPushButton((item.selected ? QStringLiteral("✓  ") : QStringLiteral("    ")) + item.label);
            entry->setObjectName(QStringLiteral("kavelin.header_popup.item"));
            entry->setFlat(true);
            entry->setEnabled(item.enabled);
            entry->setCursor(Qt::PointingHandCursor);
            entry->setStyleSheet(QStringLiteral("text-align: left; padding: 6px 10px;"));
            // Copied for each entry, so the click handler does not depend on the loop's reference.
            const QVariant value = item.value;
            QObject::connect(entry, &QPushButton::clicked, entry, [entry, value]() { closeKavelinPopup(entry, value); });
            layout->addWidget(entry);
        }
        auto *surface = new QzPopupSurface(column);
        surface->setRadius(18);
        surface->setSurfaceColor(kavelinHeaderPopupSurfaceColor());
        return surface;
    };
    setExpanded(true);
    const QVariant result = co_await showKavelinDialog(button, builder, options);
    // The button may have been destroyed while the menu was open; then neither the state nor the
    // callback is touched.
    if (!button) co_return;
    // Collapses first, so onSelected runs with the button already back in its closed state. An
    // invalid result, as opposed to a chosen value, calls nothing.
    setExpanded(false);
    if (result.isValid() && onSelected) onSelected(result);
}
} // namespace compact_header

void KavelinCompactHeaderPopupButton::openMenu() {
    if (!isUsable()) return;
    // The expanded callback can run after the button is gone, so it goes through a guarded pointer
    // instead of this.
    QPointer<KavelinCompactHeaderPopupButton> self(this);
    auto task = compact_header::runPopupMenu(
        self, _options.items, [self](bool expanded) { if (self) self->setExpanded(expanded); }, _options.onSelected);
    (void)task;
}

QSize KavelinCompactHeaderPopupButton::sizeHint() const {
    return {30, 30};
}

void KavelinCompactHeaderPopupButton::paintEvent(QPaintEvent *) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const KavelinColorScheme s = kavelinThemeOf(this).scheme;
    QColor fg = _options.active ? s.primary : compact_header::variantOrSurface(s);
    if (!isEnabled()) fg = colors::withOpacity(fg, 0.38);
    const QRectF icon(QPointF(width() / 2.0 - 9, height() / 2.0 - 9), QSizeF(18, 18));
    ConversationTileIcons::paint(p, _options.icon, icon, fg);
    if (_options.active) {
        p.setPen(Qt::NoPen);
        p.setBrush(s.primary);
        // The active dot: at width 30 it spans x 22 to 27 and y 4 to 9, in the top right corner.
        p.drawEllipse(QRectF(width() - 8, 4, 5, 5));
    }
}

// Returns null when messengerPageDisplayName() yields no name, so callers must check before adding
// the row to a layout.
QWidget *messengerPageIdentityRow(const QString &pageName, const QFont &font, const QColor &color, QWidget *parent) {
    const auto name = messengerPageDisplayName(pageName);
    if (!name) return nullptr;
    class PageRow final : public QWidget {
    public:
        PageRow(QString text, QFont f, QColor c, QWidget *p) : QWidget(p), _text(std::move(text)), _color(std::move(c)) {
            setFont(f);
            setObjectName(QStringLiteral("kavelin.messenger_page_row"));
            setAccessibleName(_text);
            setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
        }
        QString text() const { return _text; }
        QSize sizeHint() const override {
            const QFontMetrics m(font());
            // Icon 14, gap 6, text, and 1 spare: a text 80 wide asks for 101. The height fits the
            // taller of icon and font.
            return {14 + 6 + m.horizontalAdvance(_text) + 1, std::max(14, m.height())};
        }
        // Lets a layout squeeze the row down to the icon and its gap; paintEvent() then shortens
        // the text with an ellipsis.
        QSize minimumSizeHint() const override { return {20, sizeHint().height()}; }

    protected:
        void paintEvent(QPaintEvent *) override {
            QPainter p(this);
            p.setRenderHint(QPainter::Antialiasing);
            ConversationTileIcons::paint(p, ConversationTileIcon::facebook, QRectF(0, (height() - 14) / 2.0, 14, 14), _color);
            p.setPen(_color);
            // Starts at 20, matching the icon and gap in sizeHint(). The width is held at 0 when
            // the row is narrower than that.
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
