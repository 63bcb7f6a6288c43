#pragma once

#include <optional>

class QWidget;

namespace kavelin::message {

// A text scaler: either a plain linear one, or the app's own, which keeps the screen's scaler
// as its base and multiplies it by a factor (the narrow flag plays no part in scaling).
class KavelinTextScaler final {
public:
    static KavelinTextScaler linear(double factor);
    static KavelinTextScaler kavelin(double base, double factor, bool narrow);

    bool isKavelin() const { return _kavelin; }
    double base() const { return _base; }
    double factor() const { return _factor; }
    bool narrow() const { return _narrow; }
    double scale(double size) const { return size * _base * _factor; }
    double textScaleFactor() const { return scale(14) / 14; }
    bool operator==(const KavelinTextScaler &other) const;

private:
    bool _kavelin = false;
    double _base = 1;
    double _factor = 1;
    bool _narrow = false;
};

size_t qHash(const KavelinTextScaler &scaler, size_t seed = 0);

// What the typography theme remembers: the base scaler (linear) and the factor.
struct KavelinTypographyTheme {
    double base = 1;
    double factor = 1;
    bool operator==(const KavelinTypographyTheme &) const = default;
};

// Narrow windows (below 600) route text scaling through the app's own scaler; pages that fix a
// scale of their own can still ask for the scaling in force before, and popups keep the scaling
// of the screen that opened them.
namespace KavelinMobileTypography {

// Places the typography on the application root while its window is narrower than 600.
void install(QWidget *root);
// A page's fixed text scale factor for its subtree (none: the scaling above it).
void setPageTextScale(QWidget *page, std::optional<double> factor);

// The scaler in force at `context`.
KavelinTextScaler textScalerOf(const QWidget *context);
std::optional<KavelinTypographyTheme> themeOf(const QWidget *context);
// The scaling in force before a page's fixed factor.
KavelinTextScaler originalScalerFor(const QWidget *context);
bool isActive(const QWidget *context);
// Puts the context's typography on `child` (a popup that wraps its content itself).
QWidget *capture(const QWidget *context, QWidget *child);

// Never nests an app scaler; with a theme, a linear scaler is applied on top of its base.
KavelinTextScaler resolve(const KavelinTextScaler &scaler, const std::optional<KavelinTypographyTheme> &theme);

} // namespace KavelinMobileTypography

} // namespace kavelin::message
