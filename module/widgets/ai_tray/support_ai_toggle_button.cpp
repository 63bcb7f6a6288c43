/*
 * Draws the tray's mark and a direction arrow, and places that drawing inside a primary glass
 * button. A click on the button is only passed on as pressed(); the shown state stays as it was
 * until the owner calls setTrayShown(). That call is the one place where the arrow, tooltip and
 * accessible name change, so the three stay in step.
 */
#include "ai_tray/support_ai_toggle_button.h"

#include "theme/kavelin_theme_scope.h"
#include "widgets/qz_glass_button.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>

namespace kavelin::message {

namespace support_ai_toggle_detail {

// The tray's mark (a speech bubble with three dots and a spark, on a rounded tile) and the arrow.
class ToggleGlyph final : public QWidget {
public:
    explicit ToggleGlyph(QWidget *parent) : QWidget(parent) {
        // The glyph lies on top of the button, so the mouse has to pass through it for the button
        // to get its clicks.
        setAttribute(Qt::WA_TransparentForMouseEvents);
        // Room for the 22-wide tile plus the arrow, which runs from x 27 to 34 around its centre
        // at 30.5.
        setFixedSize(36, 22);
    }
    bool up = true;

protected:
    void paintEvent(QPaintEvent *) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const theme::KavelinTheme theme = theme::kavelinThemeOf(this);
        const QColor fg = theme.scheme.onPrimary.isValid() ? theme.scheme.onPrimary : QColor(Qt::white);
        const QRectF tile(0, 0, 22, 22);
        painter.setPen(Qt::NoPen);
        painter.setBrush(fg);
        painter.drawRoundedRect(tile, 6, 6);
        QPainterPath bubble;
        bubble.addRoundedRect(QRectF(3.5, 4.5, 15, 10.5), 4, 4);
        bubble.moveTo(6, 14);
        bubble.lineTo(5, 18.5);
        bubble.lineTo(10, 14.5);
        painter.setBrush(theme.scheme.primary);
        // The tail starts inside the bubble (y 14 against a lower edge at 15). simplified() merges
        // the two outlines; without it the default odd-even fill would leave the overlap
        // unpainted.
        painter.drawPath(bubble.simplified());
        painter.setBrush(fg);
        for (double x : {7.0, 11.0, 15.0}) painter.drawEllipse(QPointF(x, 9.75), 1.3, 1.3);
        // The spark of automation at the tile's corner.
        painter.setBrush(theme.scheme.secondary);
        QPainterPath spark;
        const QPointF c(18.5, 3.5);
        spark.moveTo(c + QPointF(0, -3));
        // Every curve takes the centre as its control point, which bends the sides inwards into a
        // four-pointed star.
        spark.quadTo(c, c + QPointF(3, 0));
        spark.quadTo(c, c + QPointF(0, 3));
        spark.quadTo(c, c + QPointF(-3, 0));
        spark.quadTo(c, c + QPointF(0, -3));
        painter.drawPath(spark);
        // The arrow.
        QPen pen(fg, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
        painter.setPen(pen);
        painter.setBrush(Qt::NoBrush);
        const double cx = 30.5, cy = 11;
        if (up)
            painter.drawPolyline(QPolygonF({QPointF(cx - 3.5, cy + 2), QPointF(cx, cy - 2), QPointF(cx + 3.5, cy + 2)}));
        else
            painter.drawPolyline(QPolygonF({QPointF(cx - 3.5, cy - 2), QPointF(cx, cy + 2), QPointF(cx + 3.5, cy - 2)}));
    }
};

} // namespace support_ai_toggle_detail

SupportAiToggleButton::SupportAiToggleButton(QWidget *parent) : QWidget(parent) {
    setObjectName(QStringLiteral("ai_tray.toggle"));
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    _button = new widgets::QzGlassButton(QString(), widgets::QzGlassButtonTone::primary, this);
    _button->setObjectName(QStringLiteral("ai_tray.toggle.button"));
    _button->setPadding(QMargins(10, 10, 10, 10));
    // Matches the glyph with its margins: 36 + 2 × 10 = 56 wide and 22 + 2 × 10 = 42 high.
    _button->setMinimumButtonSize(QSize(56, 42));
    auto *inner = new QHBoxLayout(_button);
    inner->setContentsMargins(10, 10, 10, 10);
    _glyph = new support_ai_toggle_detail::ToggleGlyph(_button);
    inner->addWidget(_glyph, 0, Qt::AlignCenter);
    connect(_button, &QAbstractButton::clicked, this, &SupportAiToggleButton::pressed);
    layout->addWidget(_button);
    // Comes last because it dereferences both _glyph and _button.
    setTrayShown(false);
}

QString SupportAiToggleButton::labelFor(bool trayShown) {
    return trayShown ? QStringLiteral("Fermer suggestions") : QStringLiteral("Suggestions");
}

void SupportAiToggleButton::setTrayShown(bool shown) {
    _shown = shown;
    // The cast holds because the constructor stores nothing but a ToggleGlyph in _glyph. `up` is a
    // plain field, so the update() that follows is what gets it repainted.
    static_cast<support_ai_toggle_detail::ToggleGlyph *>(_glyph)->up = !shown;
    _glyph->update();
    _button->setToolTip(labelFor(shown));
    _button->setAccessibleName(labelFor(shown));
}

} // namespace kavelin::message
