/*
 * A round button that shows the current look as a moon, cloud or sun and asks the scope's
 * controller for the next one when clicked. The scope is searched for on parent change and on
 * show, then its themeChanged signal drives refresh, which updates the enabled state, tooltip and
 * accessibility text. Painting reads controller and theme afresh each time, so no colour is cached
 * here.
 */
#include "app_widgets/kavelin_theme_switcher.h"

#include "theme/kavelin_theme_controller.h"
#include "theme/kavelin_theme_scope.h"
#include "ui/accessibility.h"
#include "widgets/qz_icons.h"

#include <QEvent>
#include <QPainter>

namespace kavelin::widgets {

using namespace kavelin::ui;

// Container colours come first, with the plain secondary pair as fallback for each invalid one
// separately. The overlays derive from the final foreground, so they must be set after it.
KavelinThemeSwitcherStyle kavelinThemeSwitcherStyle(const KavelinColorScheme &scheme, bool enabled) {
    KavelinThemeSwitcherStyle style;
    const QColor fg = scheme.onSecondaryContainer.isValid() ? scheme.onSecondaryContainer : scheme.onSecondary;
    const QColor bg = scheme.secondaryContainer.isValid() ? scheme.secondaryContainer : scheme.secondary;
    style.foreground = enabled ? fg : colors::withOpacity(scheme.onSurface, 0.38);
    style.background = enabled ? bg : colors::withOpacity(scheme.onSurface, 0.12);
    style.overlayHovered = colors::withOpacity(style.foreground, 0.08);
    style.overlayPressed = colors::withOpacity(style.foreground, 0.12);
    return style;
}

KavelinThemeSwitcher::KavelinThemeSwitcher(QWidget *parent) : QAbstractButton(parent) {
    setCursor(Qt::PointingHandCursor);
    // Makes Qt repaint on pointer enter and leave, which the hover overlay needs.
    setAttribute(Qt::WA_Hover);
    setFocusPolicy(Qt::StrongFocus);
    connect(this, &QAbstractButton::clicked, this, [this]() {
        if (auto *controller = KavelinThemeScope::maybeOf(this)) controller->next();
    });
    refresh();
}

QSize KavelinThemeSwitcher::sizeHint() const {
    return {40, 40};
}

bool KavelinThemeSwitcher::event(QEvent *event) {
    // ParentChange reaches only the reparented widget itself; Show also covers an ancestor that
    // was placed under a scope later.
    if (event->type() == QEvent::ParentChange || event->type() == QEvent::Show) bindToScope();
    return QAbstractButton::event(event);
}

void KavelinThemeSwitcher::bindToScope() {
    // Each show comes through here, so without the flag themeChanged would be connected again and
    // again.
    if (_bound) return refresh();
    if (auto *scope = KavelinThemeScope::scopeOf(this)) {
        _bound = true;
        connect(scope, &KavelinThemeScope::themeChanged, this, &KavelinThemeSwitcher::refresh);
    }
    refresh();
}

void KavelinThemeSwitcher::refresh() {
    auto *controller = KavelinThemeScope::maybeOf(this);
    setEnabled(controller != nullptr);
    if (!controller) {
        setToolTip(QStringLiteral("Thème"));
        accessibility::setControl(this, QStringLiteral("kavelin.control.v2|top.theme"), QStringLiteral("Thème"),
                                  QStringLiteral("unavailable"));
    } else {
        const QString label = QStringLiteral("Thème ") + kavelinThemeModeLabel(controller->mode());
        setToolTip(label);
        accessibility::setControl(this, QStringLiteral("kavelin.control.v2|top.theme"), label,
                                  kavelinThemeModeName(controller->mode()));
    }
    update();
}

void KavelinThemeSwitcher::paintEvent(QPaintEvent *) {
    auto *controller = KavelinThemeScope::maybeOf(this);
    const KavelinTheme theme = kavelinThemeOf(this);
    const auto style = kavelinThemeSwitcherStyle(theme.scheme, isEnabled());
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF box = QRectF(rect()).adjusted(2, 2, -2, -2);
    p.setPen(Qt::NoPen);
    p.setBrush(style.background);
    p.drawEllipse(box);
    // Press and focus win over hover; with no such state the brush is empty and the second ellipse
    // draws nothing.
    if (isEnabled() && (isDown() || hasFocus())) p.setBrush(style.overlayPressed);
    else if (isEnabled() && underMouse()) p.setBrush(style.overlayHovered);
    else p.setBrush(Qt::NoBrush);
    p.drawEllipse(box);
    const QRectF icon(box.center().x() - 10, box.center().y() - 10, 20, 20);
    // Without a controller the moon is the fallback picture.
    const KavelinThemeMode mode = controller ? controller->mode() : KavelinThemeMode::dark;
    switch (mode) {
    case KavelinThemeMode::dark: qz_icons::paintMoon(p, icon, style.foreground); break;
    case KavelinThemeMode::grey: qz_icons::paintCloud(p, icon, style.foreground); break;
    case KavelinThemeMode::light: qz_icons::paintSun(p, icon, style.foreground); break;
    }
}

} // namespace kavelin::widgets
