#include "theme/kavelin_theme_scope.h"

#include "theme/kavelin_theme_controller.h"
#include "ui/motion.h"

#include <QVariant>
#include <QWidget>

namespace kavelin::theme {

using namespace kavelin::ui;

namespace {

constexpr const char *scopeProperty = "kavelin.themeScope";
constexpr const char *localProperty = "kavelin.localTheme";

class LocalTheme final : public QObject {
public:
    LocalTheme(QObject *parent, const KavelinTheme &theme) : QObject(parent), theme(theme) {}
    KavelinTheme theme;
};

template<typename T>
T *holder(const QWidget *widget, const char *property) {
    const QVariant value = widget->property(property);
    if (!value.isValid()) return nullptr;
    return dynamic_cast<T *>(value.value<QObject *>());
}

} // namespace

KavelinThemeScope *KavelinThemeScope::install(QWidget *root, KavelinThemeController *controller) {
    if (auto *existing = holder<KavelinThemeScope>(root, scopeProperty)) return existing;
    return new KavelinThemeScope(root, controller);
}

KavelinThemeScope::KavelinThemeScope(QWidget *root, KavelinThemeController *controller)
    : QObject(root), _root(root), _controller(controller) {
    root->setProperty(scopeProperty, QVariant::fromValue<QObject *>(this));
    apply(kavelinTheme(controller ? controller->mode() : KavelinThemeMode::dark));
    if (controller) connect(controller, &KavelinThemeController::modeChanged, this, &KavelinThemeScope::onModeChanged);
}

KavelinThemeScope *KavelinThemeScope::scopeOf(const QWidget *widget) {
    for (auto *w = widget; w; w = w->parentWidget())
        if (auto *scope = holder<KavelinThemeScope>(w, scopeProperty)) return scope;
    return nullptr;
}

KavelinThemeController *KavelinThemeScope::maybeOf(const QWidget *widget) {
    auto *scope = scopeOf(widget);
    return scope ? scope->controller() : nullptr;
}

void KavelinThemeScope::apply(const KavelinTheme &theme) {
    _theme = theme;
    _root->setPalette(theme.palette());
    _root->setFont(theme.font(KavelinTextRole::bodyMedium));
    _root->update();
    emit themeChanged();
}

void KavelinThemeScope::onModeChanged(KavelinThemeMode mode) {
    const KavelinTheme from = _theme;
    const KavelinTheme to = kavelinTheme(mode);
    QPointer self = this;
    motion::animate(this, to.motion.themeChange, [self, from, to](double t) {
        if (self) self->apply(kavelinThemeLerp(from, to, t));
    }, [self, to]() {
        if (self) self->apply(to);
    }, QEasingCurve::InOutQuad);
}

namespace local_theme {

void set(QWidget *widget, const KavelinTheme &theme) {
    if (auto *existing = holder<LocalTheme>(widget, localProperty)) {
        existing->theme = theme;
    } else {
        auto *local = new LocalTheme(widget, theme);
        widget->setProperty(localProperty, QVariant::fromValue<QObject *>(local));
    }
    widget->setPalette(theme.palette());
    widget->update();
}

void clear(QWidget *widget) {
    if (auto *existing = holder<LocalTheme>(widget, localProperty)) {
        widget->setProperty(localProperty, QVariant());
        delete existing;
    }
}

} // namespace local_theme

KavelinTheme kavelinThemeOf(const QWidget *widget) {
    for (auto *w = widget; w; w = w->parentWidget()) {
        if (auto *local = holder<LocalTheme>(w, localProperty)) return local->theme;
        if (auto *scope = holder<KavelinThemeScope>(w, scopeProperty)) return scope->theme();
    }
    return kavelinTheme(KavelinThemeMode::dark);
}

KavelinThemeTokens kavelinTokens(const QWidget *widget) {
    return kavelinThemeOf(widget).tokenSet();
}

} // namespace kavelin::theme
