/*
 * Works out the text scaler in force at a widget by walking up its context parents and reading two
 * dynamic properties, a typography theme (base and factor) and a page's fixed scale. A watcher on
 * the root writes the theme while the window is narrow and clears it otherwise; `capture` copies
 * the resolved values onto a popup's child. The nearest widget carrying a value wins, and since
 * nothing is cached, a later call sees later property changes.
 */
#include "inbox_kit/kavelin_mobile_typography.h"

#include "popups/kavelin_movable_popup.h"
#include "ui/text_scale.h"

#include <QEvent>
#include <QHash>
#include <QVariant>
#include <QWidget>

namespace kavelin::message {

using namespace kavelin::ui;

namespace {

constexpr const char *typographyThemeProperty = "kavelin.typographyTheme";
constexpr const char *pageScaleProperty = "kavelin.pageTextScale";
constexpr int narrowWidth = 600;

// Setting an invalid QVariant removes a dynamic property, so a cleared widget lets the lookup go
// on to its parents.
void setTheme(QWidget *widget, std::optional<KavelinTypographyTheme> theme) {
    if (!theme) widget->setProperty(typographyThemeProperty, QVariant());
    else widget->setProperty(typographyThemeProperty, QVariantList{theme->base, theme->factor});
}

std::optional<KavelinTypographyTheme> ownTheme(const QWidget *widget) {
    const QVariant value = widget->property(typographyThemeProperty);
    if (!value.isValid()) return std::nullopt;
    const QVariantList list = value.toList();
    if (list.size() != 2) return std::nullopt;
    return KavelinTypographyTheme{list[0].toDouble(), list[1].toDouble()};
}

// Measures the window, not the widget, so a small widget in a wide window is not narrow: 599
// counts, 600 does not, and null gives false.
bool windowIsNarrow(const QWidget *widget) {
    return widget && widget->window()->width() < narrowWidth;
}

// Keeps the root's typography in step with its window's width.
class MobileTypographyWatcher final : public QObject {
public:
    static constexpr const char *name = "kavelin.mobileTypography";
    // The filter goes on the window `root` has at this moment, so `root` must already sit in its
    // final window. `apply` runs at once because no resize may follow.
    explicit MobileTypographyWatcher(QWidget *root) : QObject(root), _root(root) {
        setObjectName(QLatin1String(name));
        root->window()->installEventFilter(this);
        apply();
    }

protected:
    bool eventFilter(QObject *, QEvent *event) override {
        if (event->type() == QEvent::Resize) apply();
        return false;
    }

private:
    void apply() {
        if (!windowIsNarrow(_root)) {
            setTheme(_root, std::nullopt);
            return;
        }
        // The lookup starts at the parent, since the root's own theme would compound. With a text
        // scale of 1.2 the root gets base 1.2, factor 1; reading that back on the next resize
        // would give factor 1.2 and scale text by 1.44.
        const auto resolved = KavelinMobileTypography::resolve(
            KavelinTextScaler::linear(TextScale::instance().factor()),
            _root->parentWidget() ? KavelinMobileTypography::themeOf(_root->parentWidget()) : std::nullopt);
        setTheme(_root, KavelinTypographyTheme{resolved.base(), resolved.factor()});
    }
    QWidget *_root;
};

} // namespace

KavelinTextScaler KavelinTextScaler::linear(double factor) {
    KavelinTextScaler scaler;
    scaler._base = factor;
    return scaler;
}

KavelinTextScaler KavelinTextScaler::kavelin(double base, double factor, bool narrow) {
    KavelinTextScaler scaler;
    scaler._kavelin = true;
    scaler._base = base;
    scaler._factor = factor;
    scaler._narrow = narrow;
    return scaler;
}

bool KavelinTextScaler::operator==(const KavelinTextScaler &other) const {
    if (_kavelin != other._kavelin) return false;
    if (!_kavelin) return _base == other._base;
    return _base == other._base && _factor == other._factor && _narrow == other._narrow;
}

// Feeds in just what `operator==` compares, with constants for a linear scaler, so equal scalers
// hash alike.
size_t qHash(const KavelinTextScaler &scaler, size_t seed) {
    return qHashMulti(seed, scaler.isKavelin(), scaler.base(), scaler.isKavelin() ? scaler.factor() : 1.0,
                      scaler.isKavelin() && scaler.narrow());
}

namespace KavelinMobileTypography {

void install(QWidget *root) {
    // Found by name: without a meta-object of its own, a typed search would take any child
    // (the root's layout) for a watcher and place nothing.
    if (!root || root->findChild<QObject *>(QLatin1String(MobileTypographyWatcher::name), Qt::FindDirectChildrenOnly))
        return;
    new MobileTypographyWatcher(root);
}

void setPageTextScale(QWidget *page, std::optional<double> factor) {
    if (!page) return;
    page->setProperty(pageScaleProperty, factor ? QVariant(*factor) : QVariant());
}

std::optional<KavelinTypographyTheme> themeOf(const QWidget *context) {
    for (const QWidget *w = context; w; w = KavelinMovablePopup::contextParent(w))
        if (auto theme = ownTheme(w)) return theme;
    return std::nullopt;
}

// On one widget the page's scale is tested before the theme. The narrow flag comes from the window
// of `context`, not of the widget that holds the theme.
KavelinTextScaler textScalerOf(const QWidget *context) {
    for (const QWidget *w = context; w; w = KavelinMovablePopup::contextParent(w)) {
        const QVariant page = w->property(pageScaleProperty);
        if (page.isValid()) return KavelinTextScaler::linear(page.toDouble());
        if (auto theme = ownTheme(w)) return KavelinTextScaler::kavelin(theme->base, theme->factor, windowIsNarrow(context));
    }
    return KavelinTextScaler::linear(TextScale::instance().factor());
}

// A linear 1.5 under a theme of base 1.2 becomes base 1.2, factor 1.5, so size 14 gives 25.2. The
// theme's own factor is not used.
KavelinTextScaler resolve(const KavelinTextScaler &scaler, const std::optional<KavelinTypographyTheme> &theme) {
    if (scaler.isKavelin()) return scaler;
    if (theme) return KavelinTextScaler::kavelin(theme->base, scaler.scale(1), true);
    return KavelinTextScaler::kavelin(scaler.base(), 1, true);
}

KavelinTextScaler originalScalerFor(const QWidget *context) {
    const KavelinTextScaler ts = textScalerOf(context);
    const auto theme = themeOf(context);
    if (!theme && !ts.isKavelin()) return ts;
    const KavelinTextScaler r = resolve(ts, theme);
    // With factor 1 the base alone does the scaling, and a linear result compares equal to other
    // linear scalers of that base.
    if (r.factor() == 1) return KavelinTextScaler::linear(r.base());
    return KavelinTextScaler::kavelin(r.base(), r.factor(), false);
}

bool isActive(const QWidget *context) {
    return themeOf(context).has_value() && windowIsNarrow(context);
}

// Stores the resolved pair, so a page's fixed 1.5 over base 1.2 reaches the child as {1.2, 1.5}.
// Without a theme the child comes back untouched.
QWidget *capture(const QWidget *context, QWidget *child) {
    const auto theme = themeOf(context);
    if (!theme || !child) return child;
    const KavelinTextScaler r = resolve(textScalerOf(context), theme);
    setTheme(child, KavelinTypographyTheme{r.base(), r.factor()});
    return child;
}

} // namespace KavelinMobileTypography

} // namespace kavelin::message
