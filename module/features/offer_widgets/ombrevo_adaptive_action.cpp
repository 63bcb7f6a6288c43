/*
 * Paints a glyph into an icon and keeps a push button in step with its configuration. The
 * constructor and later setConfig calls store the whole configuration and run apply, which derives
 * look, text and state from it. The compact choice is read from the screen width when apply runs,
 * so a move to another screen shows only after the next setConfig.
 */
#include "offer_widgets/ombrevo_adaptive_action.h"

#include <QGuiApplication>
#include <QPainter>
#include <QPixmap>
#include <QScreen>

namespace kavelin::ombrevo {

// The pixmap is twice the size with a pixel ratio of 2, so painting stays in logical units: size
// 18 gives 36 by 36 pixels, an 18 by 18 rectangle and a 15 px font (15.3 truncated).
QIcon ombrevoGlyphIcon(const QString &glyph, const QColor &color, int size) {
    QPixmap pixmap(size * 2, size * 2);
    pixmap.setDevicePixelRatio(2.0);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    QFont font = painter.font();
    font.setPixelSize(int(size * 0.85));
    painter.setFont(font);
    painter.setPen(color);
    painter.drawText(QRect(0, 0, size, size), Qt::AlignCenter, glyph);
    return QIcon(pixmap);
}

OmbrevoAdaptiveAction::OmbrevoAdaptiveAction(Config config, QWidget *parent) : QPushButton(parent) {
    // Connected once; the callback is looked up at click time, so setConfig can replace it without
    // reconnecting.
    connect(this, &QPushButton::clicked, this, [this]() {
        if (_config.onPressed) _config.onPressed();
    });
    setConfig(std::move(config));
}

void OmbrevoAdaptiveAction::setConfig(Config config) {
    _config = std::move(config);
    apply();
}

void OmbrevoAdaptiveAction::apply() {
    const QScreen *screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen();
    _compact = compactFor(screen ? screen->size().width() : 0);
    // A new icon relays the button out: painted again only when its glyph or colour changed.
    const QColor colour = palette().color(QPalette::ButtonText);
    if (_config.icon != _iconGlyph || colour != _iconColour || icon().isNull()) {
        _iconGlyph = _config.icon;
        _iconColour = colour;
        setIcon(ombrevoGlyphIcon(_config.icon, colour));
    }
    setText(_compact ? QString() : _config.label);
    setToolTip(_config.detail.isEmpty() ? _config.label : _config.label + QLatin1Char('\n') + _config.detail);
    setAccessibleName(_config.label);
    setEnabled(bool(_config.onPressed));
    setMinimumHeight(44);
    setFlat(_config.style == OmbrevoActionStyle::text);
    // Must come before setChecked, which Qt ignores on a button that is not checkable.
    setCheckable(_compact && _config.style == OmbrevoActionStyle::outlined && _config.selected.has_value());
    setChecked(isCheckable() && _config.selected.value_or(false));
    setDefault(_config.style == OmbrevoActionStyle::filled);
    setProperty("ombrevoStyle", int(_config.style));
}

} // namespace kavelin::ombrevo
