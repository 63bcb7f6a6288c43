#pragma once

#include "theme/kavelin_theme.h"

#include <QObject>
#include <QPointer>

#include "theme/kavelin_theme_controller.h"
class QWidget;

namespace kavelin::theme {

// Hands the theme controller to every widget under `root`: applies the look's palette and
// font to the subtree, and animates a change of mode over the theme's duration.
class KavelinThemeScope final : public QObject {
    Q_OBJECT
public:
    static KavelinThemeScope *install(QWidget *root, KavelinThemeController *controller);

    // The controller of the nearest scope above `widget`, or none.
    static KavelinThemeController *maybeOf(const QWidget *widget);
    static KavelinThemeScope *scopeOf(const QWidget *widget);

    KavelinThemeController *controller() const { return _controller; }
    const KavelinTheme &theme() const { return _theme; }

signals:
    // After every step of a change (the subtree has its new palette already).
    void themeChanged();

private:
    KavelinThemeScope(QWidget *root, KavelinThemeController *controller);
    void apply(const KavelinTheme &theme);
    void onModeChanged(KavelinThemeMode mode);

    QWidget *_root;
    QPointer<KavelinThemeController> _controller;
    KavelinTheme _theme;
};

// A look set on one subtree only (the content of a popup surface); it carries no token set
// unless given one, so kavelinTokens falls back to the set of its brightness.
namespace local_theme {
void set(QWidget *widget, const KavelinTheme &theme);
void clear(QWidget *widget);
} // namespace local_theme

// The theme in force at `widget`: the nearest local theme, else the nearest scope's, else dark.
KavelinTheme kavelinThemeOf(const QWidget *widget);
// The token set in force at `widget` (the fallback set of the brightness when the theme has none).
KavelinThemeTokens kavelinTokens(const QWidget *widget);

} // namespace kavelin::theme
