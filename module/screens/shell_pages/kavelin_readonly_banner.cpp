/*
 * Puts a closable notice, a lock icon with a French text, into a zero-margin layout. The notice
 * gets an identity and a factory; the factory takes the dismiss callback and wires it to the close
 * button of a new card. The identity pairs a fixed tag with the route name and is worked out again
 * at each show.
 */
#include "shell_pages/kavelin_readonly_banner.h"

#include "feedback/kavelin_dismissible_notice.h"
#include "feedback/kavelin_notice_close_button.h"
#include "shell_kit/kavelin_shell_widgets.h"
#include "theme/kavelin_theme_scope.h"
#include "ui/navigator.h"

#include <QHBoxLayout>

namespace kavelin::shell {

using namespace kavelin::theme;
using namespace kavelin::ui;

namespace {

// The route name counts only while the widget lies inside the navigator's current page. Otherwise
// the second element stays a null QVariant, so a widget still being built or on a covered page
// does not take another page's route.
QVariant readonlyIdentity(const QWidget *widget) {
    const Navigator *navigator = Navigator::of(widget);
    QVariant route;
    if (navigator && navigator->currentPage() && navigator->currentPage()->isAncestorOf(widget) &&
        navigator->currentRoute() && !navigator->currentRoute()->name.isEmpty())
        route = navigator->currentRoute()->name;
    return QVariantList{QStringLiteral("readonly"), route};
}

class ReadonlyBannerCard final : public KavelinShellBox {
public:
    explicit ReadonlyBannerCard(std::function<void()> dismiss) : KavelinShellBox(14) {
        setObjectName(QStringLiteral("kavelin-readonly-banner"));
        auto *row = new QHBoxLayout(this);
        row->setContentsMargins(14, 6, 4, 6);
        row->setSpacing(10);
        row->addWidget(new KavelinIconView(KavelinShellIcon::lock, 20, KavelinIconView::Tone::accent), 0, Qt::AlignVCenter);
        row->addWidget(new KavelinShellLabel(KavelinReadonlyBanner::text(), KavelinTextRole::bodyMedium, 500), 1);
        auto *close = new KavelinNoticeCloseButton();
        QObject::connect(close, &QAbstractButton::clicked, close, [dismiss]() { dismiss(); });
        row->addWidget(close, 0, Qt::AlignVCenter);
    }

protected:
    // The accent depends on where the card hangs in the widget tree, so a new parent needs a new
    // tint just as a palette change does.
    void changeEvent(QEvent *event) override {
        if (event->type() == QEvent::PaletteChange || event->type() == QEvent::ParentChange)
            setTint(kavelinTokens(this).accent, 0.11);
        KavelinShellBox::changeEvent(event);
    }
    // Moving an ancestor sends this card no ParentChange, so the tint is taken again before it
    // appears.
    void showEvent(QShowEvent *event) override {
        setTint(kavelinTokens(this).accent, 0.11);
        KavelinShellBox::showEvent(event);
    }
};

} // namespace

QString KavelinReadonlyBanner::text() {
    return QStringLiteral("Fonctions héritées en consultation : aucun envoi de message ni lancement de campagne depuis "
                          "ce module. Les droits de l’inbox restent indépendants.");
}

KavelinReadonlyBanner::KavelinReadonlyBanner(QWidget *parent) : QWidget(parent) {
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    _notice = new KavelinDismissibleNotice(readonlyIdentity(this), [](std::function<void()> dismiss) -> QWidget * {
        return new ReadonlyBannerCard(std::move(dismiss));
    });
    layout->addWidget(_notice);
}

void KavelinReadonlyBanner::showEvent(QShowEvent *event) {
    // At construction the banner may not be in a page yet; by now its route can be found.
    _notice->setIdentity(readonlyIdentity(this));
    QWidget::showEvent(event);
}

} // namespace kavelin::shell
