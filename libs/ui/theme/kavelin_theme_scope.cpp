#include "theme/kavelin_theme_scope.h"

#include "theme/kavelin_application_style.h"
#include "theme/kavelin_theme_controller.h"
#include "ui/motion.h"

#include <QApplication>
#include <QAbstractItemView>
#include <QComboBox>
#include <QCursor>
#include <QEvent>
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

// Whether a look is in force at `widget` (a scope, or a local look such as a dialog's surface,
// which lies outside the window's scope in its overlay).
bool underALook(const QWidget *widget) {
    for (auto *w = widget; w; w = w->parentWidget())
        if (holder<LocalTheme>(w, localProperty) || holder<KavelinThemeScope>(w, scopeProperty)) return true;
    return false;
}

// A combo box's list, a menu and a tooltip open in windows of their own, which Qt gives the
// application's (light) palette rather than the look of what they belong to: each is given that
// look as it opens (a tooltip: the look of the widget under the pointer, else of the active
// window).
class ComboPopupLook final : public QObject {
public:
    using QObject::QObject;
    bool eventFilter(QObject *watched, QEvent *event) override {
        if (event->type() != QEvent::Show || !watched->isWidgetType()) return false;
        auto *popup = static_cast<QWidget *>(watched);
        if (!popup->isWindow()) return false;
        if (auto *combo = qobject_cast<QComboBox *>(popup->parentWidget())) {
            if (!underALook(combo)) return false;
            const QPalette palette = kavelinThemeOf(combo).palette();
            popup->setPalette(palette);
            if (QAbstractItemView *view = combo->view()) {
                // Its items lie on the look's raised surface, which the list's frame draws too: on
                // the page's own colour, a list over the page reads as see-through. The item under
                // the pointer is tinted with the primary colour and keeps the text's colour.
                QPalette items = palette;
                for (const auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
                    const QColor raised = palette.color(group, QPalette::Button);
                    items.setColor(group, QPalette::Window, raised);
                    items.setColor(group, QPalette::Highlight, colors::blend(colors::withOpacity(palette.color(group, QPalette::Highlight), 0.24), raised));
                    items.setColor(group, QPalette::HighlightedText, palette.color(group, QPalette::Text));
                }
                view->setPalette(items);
            }
            return false;
        }
        const QWidget *source = nullptr;
        if (popup->inherits("QTipLabel")) {
            source = QApplication::widgetAt(QCursor::pos());
            if (!source || !underALook(source)) source = QApplication::activeWindow();
        } else if (popup->inherits("QMenu")) {
            source = popup->parentWidget();
        }
        if (source && source != popup && underALook(source)) popup->setPalette(kavelinThemeOf(source).palette());
        return false;
    }
};

void watchComboPopups() {
    static QPointer<ComboPopupLook> watcher;
    if (watcher || !qApp) return;
    watcher = new ComboPopupLook(qApp);
    qApp->installEventFilter(watcher);
}

} // namespace

KavelinThemeScope *KavelinThemeScope::install(QWidget *root, KavelinThemeController *controller) {
    if (auto *existing = holder<KavelinThemeScope>(root, scopeProperty)) return existing;
    return new KavelinThemeScope(root, controller);
}

KavelinThemeScope::KavelinThemeScope(QWidget *root, KavelinThemeController *controller)
    : QObject(root), _root(root), _controller(controller) {
    root->setProperty(scopeProperty, QVariant::fromValue<QObject *>(this));
    watchComboPopups();
    KavelinApplicationStyle::install();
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
