/*
 * Draws the labels popup: a header, an optional creation button, a scrolling area of label chips
 * in groups, and the clear and save buttons. Control flows in one direction: a complete view state
 * goes into the surface's show(), which refreshes the theme colours, measures the texts, has the
 * body rebuild its widgets from nothing and then works out the popup's height. Clicks and key
 * presses travel back as signals, from chip to body to surface, and the selection is not altered
 * on the way; a new look needs another show(). The last state is kept so that a palette or style
 * change can replay it. Colour helpers at the top derive the surface, border, shadow and ink from
 * the theme, and the chips derive theirs from the label colour and that surface.
 */
#include "assignment_widgets/conversation_labels_view.h"

#include "assignment_widgets/conversation_labels_metrics.h"
#include "shell_kit/kavelin_busy_ring.h"
#include "shell_kit/kavelin_shell_icons.h"
#include "theme/kavelin_theme_scope.h"
#include "theme/kavelin_theme_tokens.h"
#include "widgets/qz_glass_button.h"
#include "widgets/qz_icons.h"
#include "widgets/qz_popup_surface.h"

#include <QEvent>
#include <QFontMetricsF>
#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

namespace kavelin::message {

using namespace kavelin::theme;
using namespace kavelin::widgets;

namespace conversation_labels_colors {

// Replaces the alpha the colour already had rather than multiplying it: at(c, 0.75) is 0.75 opaque
// whatever c was. Values outside 0 to 1 are clamped.
QColor at(QColor color, double opacity) {
    color.setAlphaF(std::clamp(opacity, 0.0, 1.0));
    return color;
}

// Source-over blend that keeps the result translucent when both inputs are. The combined alpha is
// a + b(1 - a): 0.18 over 0.28 gives 0.18 + 0.28 × 0.82 = 0.4096. Each channel is weighted by the
// alpha it contributes and divided by that total, since QColor holds channels that are not
// premultiplied.
QColor alphaBlend(const QColor &top, const QColor &bottom) {
    const double a = top.alphaF();
    if (a >= 1.0) return top;
    const double b = bottom.alphaF();
    if (a <= 0.0) return bottom;
    const double out = a + b * (1 - a);
    if (out <= 0) return QColor(0, 0, 0, 0);
    const auto channel = [&](double t, double u) { return std::clamp((t * a + u * b * (1 - a)) / out, 0.0, 1.0); };
    return QColor::fromRgbF(float(channel(top.redF(), bottom.redF())), float(channel(top.greenF(), bottom.greenF())),
                            float(channel(top.blueF(), bottom.blueF())), float(out));
}

// Tells a nearly black scaffold from an ordinary dark one; surface() and shadow() then use their
// own values for it.
bool blackScaffold(const KavelinTheme &theme) { return colors::relativeLuminance(theme.scaffold) < 0.01; }

// A theme role may be unset, which QColor reports as invalid; the fallback keeps such a role from
// being painted as black.
QColor orElse(const QColor &color, const QColor &fallback) { return color.isValid() ? color : fallback; }

// The popup's background, 0.75 opaque in all three cases. Chips are blended over this same colour,
// so their backgrounds stay translucent too.
QColor surface(const KavelinTheme &theme) {
    if (!theme.isDark()) return at(orElse(theme.scheme.surfaceContainerHighest, theme.scheme.surface), 0.75);
    if (blackScaffold(theme)) return at(QColor(18, 20, 22), 0.75);
    return at(orElse(theme.scheme.surfaceContainerLow, theme.scheme.surface), 0.75);
}

// On a dark theme the border is a tint of the primary over the outline, so it follows the accent
// colour; on a light theme it is a faint black and ignores the primary.
QColor border(const KavelinTheme &theme, const QColor &primary) {
    if (!theme.isDark()) return at(Qt::black, 0.08);
    return alphaBlend(at(primary, 0.18), at(orElse(theme.scheme.outline, theme.scheme.onSurface), 0.28));
}

QColor shadow(const KavelinTheme &theme, const QColor &primary) {
    if (!theme.isDark()) return at(Qt::black, 0.14);
    if (blackScaffold(theme)) return alphaBlend(at(primary, 0.16), at(Qt::black, 0.34));
    return alphaBlend(at(primary, 0.10), at(Qt::black, 0.24));
}

// Picks dark or white ink by the luminance of the surface. The alpha is dropped first, so the
// choice rests on the colour itself and not on how much shows through it.
QColor text(const QColor &surface) {
    QColor opaque = surface;
    opaque.setAlpha(255);
    return colors::relativeLuminance(opaque) > 0.5 ? QColor(15, 23, 42) : QColor(Qt::white);
}

} // namespace conversation_labels_colors

namespace labels_view_detail {

namespace c = conversation_labels_colors;

// Chip geometry shared by sizeHint() and paintEvent(); a value changed for one has to hold for the
// other, or the name is cut short or sits off centre.
constexpr double kChipPadX = 11;
constexpr double kChipPadY = 7;
constexpr double kChipIcon = 13;
constexpr double kChipGap = 7;
constexpr int kChipSpacing = 10;

// Builds the font from the theme, then fixes its size in pixels. Group titles use 14 and chip
// names 13, and the same functions serve measuring and painting, so widths worked out beforehand
// match what is drawn.
QFont semiBold(const QWidget *context, int pixels) {
    QFont font = kavelinThemeOf(context).font(KavelinTextRole::labelLarge, QFont::DemiBold);
    font.setPixelSize(pixels);
    return font;
}

// Chooses the light or dark variant of the chip look and of the blur. The limit is 0.55 here and
// 0.5 in text(), so a surface of luminance 0.52 gets dark ink together with the dark variant.
bool lightSurface(const QColor &surface) {
    QColor opaque = surface;
    opaque.setAlpha(255);
    return colors::relativeLuminance(opaque) > 0.55;
}

// Coordinates are on a 24-unit grid scaled to the box, so the tick keeps its shape at any size.
// The pen has a floor: a 13-pixel box gives 13 / 8 = 1.625, while a box under 11.2 stays at 1.4.
void paintCheckCircle(QPainter &p, const QRectF &box, const QColor &color) {
    p.save();
    p.setPen(Qt::NoPen);
    p.setBrush(color);
    p.drawEllipse(box.adjusted(0.5, 0.5, -0.5, -0.5));
    QPen pen(QColor(Qt::white), std::max(1.4, box.width() / 8));
    pen.setCapStyle(Qt::RoundCap);
    pen.setJoinStyle(Qt::RoundJoin);
    p.setPen(pen);
    const double u = box.width() / 24;
    QPainterPath tick;
    tick.moveTo(box.left() + 7 * u, box.top() + 12.5 * u);
    tick.lineTo(box.left() + 10.5 * u, box.top() + 16 * u);
    tick.lineTo(box.left() + 17 * u, box.top() + 8.5 * u);
    p.setBrush(Qt::NoBrush);
    p.drawPath(tick);
    p.restore();
}

// An outlined tag: a pointed card with its hole.
void paintLabelOutline(QPainter &p, const QRectF &box, const QColor &color) {
    p.save();
    // Same 24-unit grid as the check circle, so the two icons can swap places in one box when the
    // selection changes.
    const double u = box.width() / 24;
    QPen pen(color, std::max(1.2, box.width() / 11));
    pen.setJoinStyle(Qt::RoundJoin);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    QPainterPath tag;
    tag.moveTo(box.left() + 3 * u, box.top() + 6 * u);
    tag.lineTo(box.left() + 15 * u, box.top() + 6 * u);
    tag.lineTo(box.left() + 21 * u, box.top() + 12 * u);
    tag.lineTo(box.left() + 15 * u, box.top() + 18 * u);
    tag.lineTo(box.left() + 3 * u, box.top() + 18 * u);
    tag.closeSubpath();
    p.drawPath(tag);
    p.restore();
}

// The pixmap is 40 device pixels at ratio 2, so painting happens in a 20 by 20 logical space. The
// 16-pixel glyph at offset 2 leaves an even margin, and 20 matches the close button's icon size.
QIcon closeIcon(const QColor &color) {
    QPixmap pixmap(QSize(40, 40));
    pixmap.setDevicePixelRatio(2.0);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    qz_icons::paintClose(p, QRectF(2, 2, 16, 16), color);
    return QIcon(pixmap);
}

// 36 device pixels at ratio 2 make 18 logical ones, with a 1-pixel margin around the 16-pixel
// glyph.
QIcon refreshIcon(const QColor &color) {
    QPixmap pixmap(QSize(36, 36));
    pixmap.setDevicePixelRatio(2.0);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    shell::shell_icons::paint(p, shell::KavelinShellIcon::refresh, QRectF(1, 1, 16, 16), color);
    return QIcon(pixmap);
}

// The chips of one group, in rows 10 apart with 10 between neighbours.
class ChipWrap final : public QWidget {
public:
    // Takes the chips as its children, so they are destroyed with the wrap. The height-for-width
    // policy makes the column ask how tall the rows become at a given width.
    explicit ChipWrap(QList<ConversationLabelChip *> chips, QWidget *parent = nullptr) : QWidget(parent), _chips(std::move(chips)) {
        for (ConversationLabelChip *chip : _chips) chip->setParent(this);
        QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
        policy.setHeightForWidth(true);
        setSizePolicy(policy);
    }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override { return place(width, false); }
    // Prefers a single row. The sum carries one spacing too many, which is taken off the width;
    // the height is asked at the uncorrected sum, where all the chips still fit on one row.
    QSize sizeHint() const override {
        int w = 0;
        for (const ConversationLabelChip *chip : _chips) w += chip->sizeHint().width() + kChipSpacing;
        return {std::max(0, w - kChipSpacing), heightForWidth(std::max(1, w))};
    }
    // Claims no minimum, so the column may narrow the wrap and the rows break instead.
    QSize minimumSizeHint() const override { return {0, 0}; }

protected:
    void resizeEvent(QResizeEvent *) override { place(width(), true); }

private:
    // Measures and, when asked, also positions, so the height promised to the layout and the
    // actual rows come from the same arithmetic. At width 200, chips 90, 80 and 60 wide and 30
    // high go at x 0 and 100, then the third would end at 190 + 60 = 250 and starts a row at y 40;
    // the result is 70. An empty list gives 0.
    int place(int width, bool move) const {
        int x = 0, y = 0, rowHeight = 0;
        for (ConversationLabelChip *chip : _chips) {
            const QSize size = chip->sizeHint();
            // The x > 0 test keeps a chip wider than the whole row from opening an empty row
            // before itself.
            if (x > 0 && x + size.width() > width) {
                x = 0;
                y += rowHeight + kChipSpacing;
                rowHeight = 0;
            }
            // An overlong chip is cut to the row width here; its paintEvent then elides the name
            // to the width it received.
            if (move) chip->setGeometry(x, y, std::min(size.width(), width), size.height());
            x += size.width() + kChipSpacing;
            rowHeight = std::max(rowHeight, size.height());
        }
        return _chips.isEmpty() ? 0 : y + rowHeight;
    }
    QList<ConversationLabelChip *> _chips;
};

// takeAt() hands the item to the caller, so each item is deleted here, while its widget is only
// scheduled for deletion. Nested layouts are emptied first, because deleting a layout does not
// delete the widgets it managed.
void clearLayout(QLayout *layout) {
    while (QLayoutItem *item = layout->takeAt(0)) {
        if (QWidget *widget = item->widget()) {
            // Out of sight at once: a chip may be the sender of the signal that rebuilds.
            widget->hide();
            widget->deleteLater();
        }
        if (QLayout *inner = item->layout()) clearLayout(inner);
        delete item;
    }
}

QPushButton *outlinedButton(const QString &text, const QColor &primary) {
    auto *button = new QPushButton(refreshIcon(primary), text);
    button->setCursor(Qt::PointingHandCursor);
    // The one argument fills both %1 places, so text and border share the primary colour.
    button->setStyleSheet(QStringLiteral("QPushButton { color: %1; border: 1px solid %1; border-radius: 16px;"
                                         " padding: 6px 14px; background: transparent; }")
                              .arg(primary.name()));
    return button;
}

QLabel *centredText(const QString &text, const QColor &color) {
    auto *label = new QLabel(text);
    label->setAlignment(Qt::AlignCenter);
    label->setWordWrap(true);
    // Plain text keeps a message that contains markup characters from being read as rich text.
    label->setTextFormat(Qt::PlainText);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, color);
    label->setPalette(palette);
    return label;
}

} // namespace labels_view_detail

namespace lv = labels_view_detail;

// ---- chip

ConversationLabelChip::ConversationLabelChip(ConversationLabel label, bool selected, bool enabled, double textLimit,
                                             QColor surface, QWidget *parent)
    : QWidget(parent), _label(std::move(label)), _selected(selected), _textLimit(textLimit), _surface(surface),
      _color(chipColor(_label.colorHex)) {
    setObjectName(QStringLiteral("conversation_labels_chip"));
    setEnabled(enabled);
    // A disabled chip also leaves the tab order.
    setFocusPolicy(enabled ? Qt::StrongFocus : Qt::NoFocus);
    setCursor(enabled ? Qt::PointingHandCursor : Qt::ArrowCursor);
    setAccessibleName(_label.name);
    const QString help = _label.helpText.value_or(QString()).trimmed();
    if (!help.isEmpty()) setToolTip(help);
    const ConversationLabelChipLook chipLook = look(_color, _selected, _surface);
    // Chips on a light surface have no shadow, so no effect is installed for them.
    if (!chipLook.shadows.isEmpty()) {
        // One drop shadow carries the glow; a widget takes a single effect.
        const auto &first = chipLook.shadows.first();
        auto *effect = new QGraphicsDropShadowEffect(this);
        effect->setColor(first.color);
        effect->setOffset(first.offset);
        effect->setBlurRadius(first.blur);
        setGraphicsEffect(effect);
    }
}

// Reads a hexadecimal colour with or without its '#'. Six digits leave the alpha byte at zero and
// the addition fills it: "#4F46E5" becomes 0xFF4F46E5, fully opaque. Empty or non-hexadecimal text
// falls back to that same indigo, so a chip always has a valid colour.
QColor ConversationLabelChip::chipColor(const QString &text) {
    QString digits = text;
    const int hash = digits.indexOf(QLatin1Char('#'));
    if (hash >= 0) digits.remove(hash, 1);
    bool ok = false;
    const quint64 value = digits.toULongLong(&ok, 16);
    if (!ok || digits.isEmpty()) return QColor(0x4F, 0x46, 0xE5);
    return QColor::fromRgba(quint32((value + 0xFF000000ULL) & 0xFFFFFFFFULL));
}

// Computes the whole look from its arguments and keeps no state, so the constructor can take the
// shadow from it and paintEvent() the rest without drifting apart. The tint is blended over the
// translucent surface: selected on dark, 0.34 over 0.75 gives an alpha of 0.34 + 0.75 × 0.66 =
// 0.835.
ConversationLabelChipLook ConversationLabelChip::look(const QColor &labelColor, bool selected, const QColor &surface) {
    namespace c = conversation_labels_colors;
    const bool light = lv::lightSurface(surface);
    ConversationLabelChipLook look;
    if (selected) {
        look.background = c::alphaBlend(c::at(labelColor, light ? 0.28 : 0.34), surface);
        look.border = c::at(labelColor, light ? 0.85 : 0.72);
        look.borderWidth = 1.4;
        if (!light)
            look.shadows = {{c::at(labelColor, 0.24), QPointF(0, 3), 18, 1}, {c::at(labelColor, 0.14), QPointF(0, 6), 28, 4}};
    } else {
        look.background = c::alphaBlend(c::at(labelColor, light ? 0.14 : 0.18), surface);
        look.border = c::at(labelColor, light ? 0.55 : 0.42);
        look.borderWidth = 1.0;
        if (!light) look.shadows = {{c::at(labelColor, 0.08), QPointF(0, 3), 10, 0}};
    }
    return look;
}

QFont ConversationLabelChip::nameFont(const QWidget *context) { return lv::semiBold(context, 13); }

// The name counts for at most the text limit, which is what bounds a long label. A name 60 wide
// gives 60 + 22 + 13 + 7 = 102; text 16 high gives 16 + 14 = 30. Rounding up avoids eliding a name
// for a fraction of a pixel.
QSize ConversationLabelChip::sizeHint() const {
    const QFontMetricsF metrics(nameFont(this));
    const double text = std::min(metrics.horizontalAdvance(_label.name), _textLimit);
    const double height = std::max(lv::kChipIcon, metrics.height()) + 2 * lv::kChipPadY;
    return {int(std::ceil(text + 2 * lv::kChipPadX + lv::kChipIcon + lv::kChipGap)), int(std::ceil(height))};
}

void ConversationLabelChip::paintEvent(QPaintEvent *) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const ConversationLabelChipLook chipLook = look(_color, _selected, _surface);
    // A stroke is centred on its path, so the box shrinks by half the border width; a 1.4 border
    // would otherwise lose its outer 0.7 at the widget's edge.
    const QRectF box = QRectF(rect()).adjusted(chipLook.borderWidth / 2, chipLook.borderWidth / 2, -chipLook.borderWidth / 2,
                                               -chipLook.borderWidth / 2);
    p.setPen(QPen(chipLook.border, chipLook.borderWidth));
    p.setBrush(chipLook.background);
    p.drawRoundedRect(box, 16, 16);
    const QRectF icon(lv::kChipPadX, (height() - lv::kChipIcon) / 2, lv::kChipIcon, lv::kChipIcon);
    if (_selected) lv::paintCheckCircle(p, icon, _color);
    else lv::paintLabelOutline(p, icon, _color);
    const QFont font = nameFont(this);
    p.setFont(font);
    // The ink depends on the popup's surface and not on the label colour, so all names in the
    // popup read alike.
    p.setPen(conversation_labels_colors::text(_surface));
    const double left = icon.right() + lv::kChipGap;
    const QRectF textBox(left, 0, std::max(0.0, width() - left - lv::kChipPadX), height());
    // Elides to the width actually received, which can be below the size hint when the row is
    // narrow.
    const QString shown = QFontMetricsF(font).elidedText(_label.name, Qt::ElideRight, textBox.width());
    p.drawText(textBox, Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine, shown);
    if (hasFocus()) {
        p.setPen(QPen(chipLook.border, 1, Qt::DotLine));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(box.adjusted(2, 2, -2, -2), 14, 14);
    }
}

// Acts on release, and only if the pointer is still inside, so dragging off the chip cancels the
// click. The chip reports its id and leaves its own selected flag alone; the next rebuild shows
// the result.
void ConversationLabelChip::mouseReleaseEvent(QMouseEvent *event) {
    if (isEnabled() && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        emit toggled(_label.id);
}

// Gives the keyboard the same effect as a click. Returning early keeps a handled key from passing
// on to the parent widgets; other keys take the default route.
void ConversationLabelChip::keyPressEvent(QKeyEvent *event) {
    if (isEnabled() && (event->key() == Qt::Key_Space || event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)) {
        emit toggled(_label.id);
        return;
    }
    QWidget::keyPressEvent(event);
}

// ---- body

ConversationLabelsBody::ConversationLabelsBody(QWidget *parent) : QWidget(parent), _column(new QVBoxLayout(this)) {
    _column->setContentsMargins(0, 0, 0, 0);
    _column->setSpacing(0);
}

QFont ConversationLabelsBody::groupFont(const QWidget *context) { return lv::semiBold(context, 14); }

// The search is recursive because chips sit inside their group's wrap. Chips replaced by a rebuild
// remain children until their deferred deletion runs, so they can still be listed until then.
QList<ConversationLabelChip *> ConversationLabelsBody::chips() const { return findChildren<ConversationLabelChip *>(); }

// Rebuilds the content for one of four cases, tested in this order: loading, message, no groups,
// groups. The first that holds wins, so a message stays hidden during a reload and an empty
// catalogue is announced only when there is neither a load nor a message.
void ConversationLabelsBody::show(const ConversationLabelsViewState &state, double chipTextLimit, const QColor &surface) {
    lv::clearLayout(_column);
    // The body's object name is set only while groups are shown, so it is cleared before the case
    // is known.
    setObjectName(QString());
    const QColor ink = conversation_labels_colors::text(surface);
    const QColor primary = kavelinThemeOf(this).scheme.primary;
    // Chips remain visible but inert during a save or before saving is possible; the surface
    // applies the same condition to its clear and save buttons.
    const bool disabled = state.saving || !state.canSave;
    if (state.loading) {
        _column->addStretch();
        auto *ring = new shell::KavelinBusyRing(22, 2.2, primary);
        ring->setObjectName(QStringLiteral("conversation_labels_spinner"));
        _column->addWidget(ring, 0, Qt::AlignHCenter);
        _column->addSpacing(12);
        _column->addWidget(lv::centredText(QStringLiteral("Ouverture des étiquettes…"), ink));
        _column->addStretch();
        return;
    }
    if (state.message) {
        _column->addStretch();
        auto *text = lv::centredText(*state.message, ink);
        text->setObjectName(QStringLiteral("conversation_labels_message"));
        _column->addWidget(text);
        _column->addSpacing(12);
        auto *retry = lv::outlinedButton(QStringLiteral("Réessayer"), primary);
        retry->setObjectName(QStringLiteral("conversation_labels_retry"));
        connect(retry, &QPushButton::clicked, this, &ConversationLabelsBody::retryRequested);
        _column->addWidget(retry, 0, Qt::AlignHCenter);
        _column->addStretch();
        return;
    }
    if (state.groups.isEmpty()) {
        _column->addStretch();
        auto *text = lv::centredText(QStringLiteral("Aucune étiquette définie."), ink);
        text->setObjectName(QStringLiteral("conversation_labels_empty"));
        _column->addWidget(text);
        _column->addSpacing(8);
        auto *refresh = lv::outlinedButton(QStringLiteral("Rafraîchir"), primary);
        refresh->setObjectName(QStringLiteral("conversation_labels_refresh"));
        // Refreshing an empty catalogue sends the same signal as retrying after a message; the
        // owner sees no difference.
        connect(refresh, &QPushButton::clicked, this, &ConversationLabelsBody::retryRequested);
        _column->addWidget(refresh, 0, Qt::AlignHCenter);
        _column->addStretch();
        return;
    }
    setObjectName(QStringLiteral("conversation_labels_body"));
    bool first = true;
    for (const ConversationLabelGroup &group : state.groups) {
        if (!first) {
            // An empty widget used as a gap, placed between groups and not before the first.
            auto *divider = new QWidget;
            divider->setFixedHeight(16);
            _column->addWidget(divider);
        }
        first = false;
        auto *name = new QLabel(group.name);
        name->setTextFormat(Qt::PlainText);
        name->setFont(groupFont(this));
        QPalette palette = name->palette();
        palette.setColor(QPalette::WindowText, ink);
        name->setPalette(palette);
        _column->addWidget(name);
        _column->addSpacing(5);
        QList<ConversationLabelChip *> chips;
        for (const ConversationLabel &label : group.labels) {
            // Created without a parent; the wrap built after this loop adopts it.
            auto *chip = new ConversationLabelChip(label, state.selected.contains(label.id), !disabled, chipTextLimit, surface);
            connect(chip, &ConversationLabelChip::toggled, this, &ConversationLabelsBody::toggled);
            chips << chip;
        }
        _column->addWidget(new lv::ChipWrap(std::move(chips)));
    }
    // Takes up the spare height, so a short list stays at the top instead of spreading over the
    // viewport.
    _column->addStretch();
}

// ---- surface

ConversationLabelsSurface::ConversationLabelsSurface(QWidget *parent) : QWidget(parent) {
    // The widgets are created without parents and get one when their layout or container takes
    // them in.
    auto *content = new QWidget;
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);
    auto *header = new QHBoxLayout;
    header->setContentsMargins(0, 0, 0, 0);
    _title = new QLabel(QStringLiteral("Étiquettes de la conversation"));
    _title->setObjectName(QStringLiteral("conversation_labels_title"));
    _title->setTextFormat(Qt::PlainText);
    _close = new QToolButton;
    _close->setObjectName(QStringLiteral("conversation_labels_close"));
    _close->setToolTip(QStringLiteral("Fermer"));
    _close->setAccessibleName(QStringLiteral("Fermer"));
    _close->setAutoRaise(true);
    _close->setIconSize(QSize(20, 20));
    _close->setCursor(Qt::PointingHandCursor);
    header->addWidget(_title, 1);
    header->addWidget(_close);
    column->addLayout(header);
    _create = new QzGlassButton(QStringLiteral("Créer une étiquette"), QzGlassButtonTone::surface);
    _create->setObjectName(QStringLiteral("conversation_labels_create"));
    _create->setAccessibleName(QStringLiteral("Créer une étiquette"));
    // Hidden until show() receives a state that allows creation.
    _create->hide();
    column->addWidget(_create, 0, Qt::AlignLeft);
    _scroll = new QScrollArea;
    _scroll->setObjectName(QStringLiteral("conversation_labels_scroll_body"));
    // Makes the body follow the viewport's width, which the chip rows need in order to wrap; with
    // no horizontal bar, anything wider could not be reached.
    _scroll->setWidgetResizable(true);
    _scroll->setFrameShape(QFrame::NoFrame);
    _scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    _body = new ConversationLabelsBody;
    _scroll->setWidget(_body);
    // The popup's surface shows through the scroll area.
    for (QWidget *layer : {static_cast<QWidget *>(_scroll), _scroll->viewport(), static_cast<QWidget *>(_body)}) {
        layer->setAutoFillBackground(false);
        layer->setAttribute(Qt::WA_TranslucentBackground);
        QPalette palette = layer->palette();
        palette.setColor(QPalette::Window, Qt::transparent);
        palette.setColor(QPalette::Base, Qt::transparent);
        layer->setPalette(palette);
    }
    column->addWidget(_scroll, 1);
    auto *actions = new QHBoxLayout;
    actions->setContentsMargins(0, 0, 0, 0);
    _clear = new QzGlassButton(QStringLiteral("Effacer"), QzGlassButtonTone::surface);
    _clear->setObjectName(QStringLiteral("conversation_labels_clear"));
    _save = new QzGlassButton(QStringLiteral("Enregistrer"), QzGlassButtonTone::primary);
    _save->setObjectName(QStringLiteral("conversation_labels_save"));
    actions->addWidget(_clear);
    actions->addStretch();
    actions->addWidget(_save);
    column->addLayout(actions);

    _popup = new QzPopupSurface(content, this);
    _popup->setObjectName(QStringLiteral("conversation_labels_sheet_surface"));
    // show() repeats these four margins, and the column spacing of 10, when it adds up the popup's
    // height. Change them together, or the popup comes out too tall or too short.
    _popup->setPadding(QMargins(14, 12, 14, 10));
    _popup->setRadius(20);
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(_popup);

    // Checks the stored state as well as relying on the disabled button, so no close request
    // leaves during a save.
    connect(_close, &QToolButton::clicked, this, [this]() {
        if (!_state.saving) emit closeRequested();
    });
    // These signals are passed on untouched; the owner decides what they mean and answers with a
    // new show().
    connect(_clear, &QAbstractButton::clicked, this, &ConversationLabelsSurface::clearRequested);
    connect(_save, &QAbstractButton::clicked, this, &ConversationLabelsSurface::saveRequested);
    connect(_create, &QAbstractButton::clicked, this, &ConversationLabelsSurface::createRequested);
    connect(_body, &ConversationLabelsBody::retryRequested, this, &ConversationLabelsSurface::retryRequested);
    connect(_body, &ConversationLabelsBody::toggled, this, &ConversationLabelsSurface::toggled);
    // Gives the popup its theme colours before the first state arrives.
    restyle();
}

// Both figures come from the last show(). The popup's own width excludes the shadow, so its
// margins are added here.
QSize ConversationLabelsSurface::sizeHint() const {
    return {int(std::ceil(_width)) + QzPopupSurface::shadowMargins().left() + QzPopupSurface::shadowMargins().right(),
            _preferredHeight};
}

void ConversationLabelsSurface::changeEvent(QEvent *event) {
    QWidget::changeEvent(event);
    // A new look: the chips and texts take their colours from it again.
    if ((event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange) && !_restyling) {
        // show() sets fonts, palettes and child widgets itself; the flag stops a change event
        // raised during that work from starting another show().
        _restyling = true;
        show(_state);
        _restyling = false;
    }
}

// Reads the theme afresh on each call, so it can be repeated at any time. It covers the frame,
// title and close icon; chips and body texts get their colours when show() rebuilds them.
void ConversationLabelsSurface::restyle() {
    const KavelinTheme theme = kavelinThemeOf(this);
    const QColor primary = theme.scheme.primary;
    const QColor surface = conversation_labels_colors::surface(theme);
    _popup->setSurfaceColor(surface);
    _popup->setBorderColor(conversation_labels_colors::border(theme, primary));
    _popup->setShadowColor(conversation_labels_colors::shadow(theme, primary));
    _popup->setBlurSigma(lv::lightSurface(surface) ? 8 : 12);
    QFont title = theme.font(KavelinTextRole::titleMedium, QFont::Bold);
    title.setPixelSize(17);
    _title->setFont(title);
    const QColor ink = conversation_labels_colors::text(surface);
    QPalette palette = _title->palette();
    palette.setColor(QPalette::WindowText, ink);
    _title->setPalette(palette);
    _close->setIcon(lv::closeIcon(ink));
}

void ConversationLabelsSurface::show(const ConversationLabelsViewState &state) {
    // Stored first, because the close handler and the replay after a theme change both read it.
    _state = state;
    restyle();
    const KavelinTheme theme = kavelinThemeOf(this);
    const QColor surface = conversation_labels_colors::surface(theme);
    // Measured with the same fonts the body and chips use, so the widths resolved from these
    // figures fit the text as drawn.
    const QFontMetricsF groupMetrics(ConversationLabelsBody::groupFont(this));
    const QFontMetricsF labelMetrics(ConversationLabelChip::nameFont(this));
    const LabelsSheetMetrics metrics = resolveConversationLabelsMetrics(
        state.groups, state.width, [&](const QString &text) { return groupMetrics.horizontalAdvance(text); },
        [&](const QString &text) { return labelMetrics.horizontalAdvance(text); });
    _width = metrics.popupWidth;
    const QMargins shadow = QzPopupSurface::shadowMargins();
    _popup->setMaxWidth(int(std::ceil(metrics.popupWidth)));
    _popup->setMaxHeight(int(std::floor(state.maxHeight)));
    // The shadow is drawn within this widget, so the fixed width is the popup's plus both side
    // margins.
    setFixedWidth(int(std::ceil(metrics.popupWidth)) + shadow.left() + shadow.right());
    // Has to come after the metrics, which supply the chips' text limit, and before the height
    // computation, which measures the new content.
    _body->show(state, metrics.chipTextLimit, surface);
    const bool actionable = !state.saving && state.canSave;
    _clear->setEnabled(actionable);
    _save->setEnabled(actionable);
    _close->setEnabled(!state.saving);
    _create->setVisible(state.canCreate);
    // Creation does not depend on canSave; it waits only for a load, a save or another creation to
    // end.
    _create->setEnabled(!state.creating && !state.loading && !state.saving);
    // The scroll area takes what is left of the greatest height once header and actions sit;
    // the popup is as tall as its content within that.
    const QMargins padding(14, 12, 14, 10);
    // Everything but the scroll area: header, action row, the two gaps of 10 and the vertical
    // padding. A header of 24 and buttons of 36 give 24 + 36 + 20 + 22 = 102; a visible creation
    // button adds its height and a third gap, 148 in all.
    const int chrome = std::max(_title->sizeHint().height(), _close->sizeHint().height()) + _save->sizeHint().height() +
                       2 * 10 + padding.top() + padding.bottom() +
                       (state.canCreate ? _create->sizeHint().height() + 10 : 0);
    const int bodyWidth = int(metrics.popupWidth) - padding.left() - padding.right();
    // The chip rows make the body's height depend on its width, so it is asked at the width left
    // inside the padding, for example 360 - 28 = 332.
    int bodyHeight = _body->layout()->hasHeightForWidth() ? _body->layout()->heightForWidth(bodyWidth) : _body->sizeHint().height();
    // Keeps the spinner, message and empty views from collapsing to the height of a line or two.
    if (state.loading || state.message || state.groups.isEmpty()) bodyHeight = std::max(bodyHeight, 140);
    // With a greatest height of 500 and 102 of chrome, 398 remain: a body of 600 scrolls and the
    // popup is 500 high, a body of 200 makes it 302, shadow aside. The floor of 60 keeps some list
    // visible even when the limit is tighter than the chrome.
    const int room = std::max(60, int(state.maxHeight) - chrome);
    _scroll->setMinimumHeight(std::min(bodyHeight, 60));
    _preferredHeight = chrome + std::min(bodyHeight, room) + shadow.top() + shadow.bottom();
    // The size hint has just changed; this tells a parent layout to ask for it again.
    updateGeometry();
}

} // namespace kavelin::message
