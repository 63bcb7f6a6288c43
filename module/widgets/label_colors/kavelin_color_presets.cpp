/*
 * Shows a wrapping row of round colour buttons and marks the one that equals the selected colour.
 * The row makes one swatch for each entry of `kavelinLabelPresetColors` and positions them itself,
 * without a layout. A click only reports the swatch's colour through the callback; the mark moves
 * when the owner calls `setSelected`. `place` both moves the swatches and measures the height, so
 * size hints and real positions agree.
 */
#include "label_colors/kavelin_color_presets.h"

#include "theme/kavelin_theme_scope.h"
#include "ui/accessibility.h"
#include "workspace_actions/kavelin_label_catalog.h"

#include <QPainter>
#include <QPainterPath>
#include <algorithm>

namespace kavelin::workspace_actions {

using namespace kavelin::theme;
using namespace kavelin::ui;

KavelinColorSwatch::KavelinColorSwatch(const QString &preset, QWidget *parent)
    : QAbstractButton(parent), _preset(preset), _color(kavelinLabelColor(preset)) {
    // `setSelected` compares all 32 bits, so a swatch must be opaque to match an opaque selection.
    _color.setAlpha(255);
    setCheckable(true);
    setFixedSize(kSize, kSize);
    setCursor(Qt::PointingHandCursor);
    setToolTip(preset);
    accessibility::setControl(this, QStringLiteral("label-color-") + preset, QStringLiteral("Couleur ") + preset);
}

void KavelinColorSwatch::paintEvent(QPaintEvent *) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const bool selected = isChecked();
    const double border = selected ? 2.0 : 1.0;
    // The pen straddles the outline; insetting by half its width keeps the whole ring inside the
    // widget.
    const QRectF disc = QRectF(rect()).adjusted(border / 2, border / 2, -border / 2, -border / 2);
    QColor edge = selected ? kavelinThemeOf(this).scheme.onSurface : QColor(255, 255, 255, int(0.24 * 255 + 0.5));
    painter.setPen(QPen(edge, border));
    painter.setBrush(_color);
    painter.drawEllipse(disc);
    if (!selected) return;
    // The check mark (20 × 20), dark on light presets.
    const QColor mark = kavelinRelativeLuminance(_color) > 0.4 ? QColor(Qt::black) : QColor(Qt::white);
    const QRectF box(QPointF(0, 0), QSizeF(20, 20));
    // Centres the 20-wide mark in the 36-wide disc, which puts its origin at (8, 8).
    const QPointF origin = QRectF(rect()).center() - box.center();
    QPainterPath tick;
    tick.moveTo(origin + QPointF(4.0, 10.5));
    tick.lineTo(origin + QPointF(8.2, 14.6));
    tick.lineTo(origin + QPointF(16.0, 6.4));
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(mark, 2.4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.drawPath(tick);
}

KavelinColorPresets::KavelinColorPresets(QColor selected, std::function<void(QColor)> onChanged, QWidget *parent)
    : QWidget(parent), _onChanged(std::move(onChanged)) {
    setObjectName(QStringLiteral("label-color-presets"));
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    for (const QString &preset : kavelinLabelPresetColors()) {
        auto *swatch = new KavelinColorSwatch(preset, this);
        // The row keeps no state: a tap reports the colour, the owner hands the selection back.
        connect(swatch, &QAbstractButton::clicked, this, [this, swatch]() {
            // A checkable button has already toggled when `clicked` arrives, so this undoes it. It
            // must come before the callback: the owner may call `setSelected` there, and undoing
            // afterwards would flip that result.
            swatch->setChecked(!swatch->isChecked());
            if (_onChanged) _onChanged(swatch->color());
        });
        _swatches.append(swatch);
    }
    setSelected(selected);
    place(width(), true);
}

// An invalid colour unchecks every swatch.
void KavelinColorPresets::setSelected(QColor selected) {
    const QRgb wanted = selected.isValid() ? selected.rgba() : 0;
    for (KavelinColorSwatch *swatch : std::as_const(_swatches))
        swatch->setChecked(selected.isValid() && swatch->color().rgba() == wanted);
}

// Width 124 holds three swatches, at x = 0, 44 and 88; the fourth would end at 168 and wraps to y
// = 44. The `x > 0` test keeps a width below 36 from wrapping before the first swatch, so each run
// holds at least one. The height returned has no gap after the last run, and an empty row gives 0.
int KavelinColorPresets::place(int width, bool move) const {
    const int size = KavelinColorSwatch::kSize;
    int x = 0, y = 0;
    for (KavelinColorSwatch *swatch : _swatches) {
        if (x > 0 && x + size > width) {
            x = 0;
            y += size + kSpacing;
        }
        if (move) swatch->move(x, y);
        x += size + kSpacing;
    }
    return _swatches.isEmpty() ? 0 : y + size;
}

int KavelinColorPresets::heightForWidth(int width) const { return place(width, false); }

QSize KavelinColorPresets::sizeHint() const {
    const int size = KavelinColorSwatch::kSize;
    // Nine to a run: the editors' dialogs are about that wide.
    const int width = 9 * size + 8 * kSpacing;
    return {width, heightForWidth(width)};
}

// One swatch wide, hence as high as a single column of them all.
QSize KavelinColorPresets::minimumSizeHint() const {
    return {KavelinColorSwatch::kSize, heightForWidth(KavelinColorSwatch::kSize)};
}

void KavelinColorPresets::resizeEvent(QResizeEvent *) { place(width(), true); }

} // namespace kavelin::workspace_actions
