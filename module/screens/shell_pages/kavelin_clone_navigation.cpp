/*
 * Draws the list of management modules and turns a click on one into navigation. The constructor
 * makes one button per entry of items(), and each click goes through activate, which closes the
 * drawer if there is one and then pushes the entry's route. Labels tie these steps together: they
 * mark the current page and find the route, so they must be unique and match the page titles
 * exactly.
 */
#include "shell_pages/kavelin_clone_navigation.h"

#include "shell_kit/kavelin_shell_widgets.h"
#include "theme/kavelin_theme_scope.h"
#include "ui/navigator.h"

#include <QAbstractButton>
#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

namespace kavelin::shell {

using namespace kavelin::theme;
using namespace kavelin::ui;

namespace {

// One module of the list; the selected one is highlighted and carries a chevron.
class CloneNavigationItem final : public QAbstractButton {
public:
    CloneNavigationItem(const QString &label, bool selected) : _selected(selected) {
        setText(label);
        setObjectName(QStringLiteral("clone-navigation-item"));
        setCursor(Qt::PointingHandCursor);
        setAccessibleName(label);
        setCheckable(false);
        setProperty("selected", selected);
    }
    // The rail's width less the column's 12 px margins on both sides: 264 - 24 = 240.
    QSize sizeHint() const override { return {KavelinCloneNavigation::railWidth - 24, 44}; }

protected:
    void paintEvent(QPaintEvent *) override {
        const KavelinTheme theme = kavelinThemeOf(this);
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // Trims 2.5 px above and below, so a 44 px item has a 39 px highlight and neighbouring
        // highlights do not touch. The half pixels at the sides keep the antialiased edge inside
        // the widget.
        const QRectF box = QRectF(rect()).adjusted(0.5, 2.5, -0.5, -2.5);
        if (_selected || underMouse()) {
            p.setPen(Qt::NoPen);
            p.setBrush(colors::withOpacity(theme.scheme.primary, _selected ? 0.16 : 0.07));
            p.drawRoundedRect(box, 12, 12);
        }
        p.setFont(theme.font(KavelinTextRole::labelLarge, _selected ? 700 : 500));
        p.setPen(_selected ? theme.scheme.primary : theme.scheme.onSurface);
        // Keeps 34 px free on the right. The chevron starts 28 px from the edge, which leaves 6 px
        // between it and the longest text area.
        p.drawText(box.adjusted(14, 0, -34, 0), Qt::AlignVCenter | Qt::AlignLeft, text());
        if (_selected)
            shell_icons::paint(p, KavelinShellIcon::chevronRight, QRectF(box.right() - 28, box.center().y() - 9, 18, 18),
                                     theme.scheme.primary);
    }

private:
    bool _selected;
};

} // namespace

// Built on the first call and kept for the life of the program, so the returned reference stays
// valid. The order here is the order on screen.
const QList<KavelinCloneNavigation::Item> &KavelinCloneNavigation::items() {
    static const QList<Item> list{
        {QStringLiteral("Réponses rapides"), QStringLiteral("/quick-replies")},
        {QStringLiteral("Étiquettes"), QStringLiteral("/labels")},
        {QStringLiteral("Produits"), QStringLiteral("/products")},
        {QStringLiteral("Agents support"), QStringLiteral("/settings/agents")},
        {QStringLiteral("Performance"), QStringLiteral("/support/performance")},
        {QStringLiteral("Numéros WhatsApp"), QStringLiteral("/whatsapp-numbers")},
        {QStringLiteral("Workspace"), QStringLiteral("/workspace")},
        {QStringLiteral("Brochure WhatsApp"), QStringLiteral("/whatsapp-brochure")},
        {QStringLiteral("Galbern"), QStringLiteral("/galbern")},
        {QStringLiteral("Ombrevo"), QStringLiteral("/ombrevo")},
        {QStringLiteral("Paramètres"), QStringLiteral("/settings/channels")},
    };
    return list;
}

KavelinCloneNavigation::KavelinCloneNavigation(QString current, bool inDrawer, std::function<void()> closeDrawer,
                                               QWidget *parent)
    : QWidget(parent), _current(std::move(current)), _inDrawer(inDrawer), _closeDrawer(std::move(closeDrawer)) {
    setObjectName(inDrawer ? QStringLiteral("clone_navigation_drawer") : QStringLiteral("clone_navigation_rail"));
    setFixedWidth(railWidth);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(12, 12, 12, 12);
    column->setSpacing(2);
    if (inDrawer) {
        auto *head = new QHBoxLayout;
        head->addWidget(new KavelinShellLabel(QStringLiteral("Navigation Kavelin"), KavelinTextRole::titleMedium, 700), 1);
        auto *close = new KavelinShellButton(QStringLiteral("Fermer la navigation"), KavelinShellButton::Kind::icon,
                                             KavelinShellIcon::close);
        close->setObjectName(QStringLiteral("clone-navigation-close"));
        connect(close, &QAbstractButton::clicked, this, [this]() {
            // Runs a copy, so the callable outlives the call even if closing the drawer deletes
            // this widget.
            const std::function<void()> closeDrawer = _closeDrawer;
            if (closeDrawer) closeDrawer();
        });
        head->addWidget(close);
        column->addLayout(head);
        column->addSpacing(8);
    }
    for (const Item &item : items()) {
        auto *button = new CloneNavigationItem(item.label, item.label == _current);
        const QString label = item.label;
        connect(button, &QAbstractButton::clicked, this, [this, label]() { activate(label); });
        column->addWidget(button);
    }
    column->addStretch(1);
}

// The navigator is looked up before the drawer closes, so the lookup does not depend on what the
// callback does to the widgets. Tapping the current page closes the drawer and stops there. An
// unknown label, or a missing navigator, pushes nothing. On the page "Étiquettes", activating
// "Produits" pushes "/products" on top of it.
void KavelinCloneNavigation::activate(const QString &label) {
    Navigator *navigator = Navigator::of(this);
    if (_inDrawer) {
        const std::function<void()> closeDrawer = _closeDrawer;
        if (closeDrawer) closeDrawer();
    }
    if (label == _current) return;
    for (const Item &item : items())
        if (item.label == label && navigator) navigator->pushNamed(item.route);
}

void KavelinCloneNavigation::paintEvent(QPaintEvent *) {
    const KavelinTheme theme = kavelinThemeOf(this);
    QPainter p(this);
    p.fillRect(rect(), theme.tokenSet().panel);
    // The rail draws a 1 px divider on its last column, x = 263, to separate it from the content;
    // the drawer goes without one.
    if (!_inDrawer) p.fillRect(QRect(width() - 1, 0, 1, height()), theme.divider);
}

} // namespace kavelin::shell
