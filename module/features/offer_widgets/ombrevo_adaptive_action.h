#pragma once

#include "offers/ombrevo_records.h"

#include <QPushButton>
#include <functional>

namespace kavelin::ombrevo {

// The composer's button: icon and label from 600 px of screen width, the icon alone below (the
// label stays its accessible name and tooltip). No action: disabled.
class OmbrevoAdaptiveAction final : public QPushButton {
    Q_OBJECT
public:
    struct Config {
        QString icon; // a glyph
        QString label;
        QString detail;
        std::function<void()> onPressed;
        OmbrevoActionStyle style = OmbrevoActionStyle::outlined;
        std::optional<bool> selected;
    };
    static constexpr int kCompactBelow = 600;

    explicit OmbrevoAdaptiveAction(Config config, QWidget *parent = nullptr);
    void setConfig(Config config);
    bool compact() const { return _compact; }
    // Undefined (0) counts as wide.
    static bool compactFor(int screenWidth) { return screenWidth > 0 && screenWidth < kCompactBelow; }

private:
    void apply();
    Config _config;
    bool _compact = false;
    QString _iconGlyph;
    QColor _iconColour;
};

// A glyph painted as an icon, in the widget's text colour.
QIcon ombrevoGlyphIcon(const QString &glyph, const QColor &color, int size = 18);

} // namespace kavelin::ombrevo
