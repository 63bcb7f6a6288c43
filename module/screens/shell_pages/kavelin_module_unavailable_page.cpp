/*
 * Builds the page shown when a module, a conversation or an address cannot be opened: a card with
 * a heading, an explanation and a button to the settings, set in the compact module scaffold. The
 * three functions at the end choose the title and message and leave the layout to the constructor.
 * They return a page without a parent, so the caller has to place it in a widget tree or delete
 * it.
 */
#include "shell_pages/kavelin_module_unavailable_page.h"

#include "shell_pages/kavelin_clone_module_scaffold.h"
#include "shell_kit/kavelin_shell_widgets.h"
#include "ui/navigator.h"

#include <QVBoxLayout>

namespace kavelin::shell {

using namespace kavelin::ui;

// The title is used twice, in the card's heading and as the scaffold's title, which also selects
// the navigation item. "Galbern" and "Brochure WhatsApp" match an item and highlight it;
// "Contrats" and "Page introuvable" match none.
KavelinModuleUnavailablePage::KavelinModuleUnavailablePage(KavelinAccessContext accessContext, QString title,
                                                           QString message, KavelinShellIcon icon, QWidget *parent,
                                                           QList<QWidget *> leading)
    : QWidget(parent), _title(std::move(title)), _message(std::move(message)) {
    setObjectName(QStringLiteral("kavelin-module-unavailable-page"));
    auto *card = new KavelinShellBox(18);
    auto *column = new QVBoxLayout(card);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(0);
    auto *heading = new KavelinShellLabel(_title + QStringLiteral(" : indisponible dans Kavelin Workspace"),
                                          KavelinTextRole::titleLarge, 700);
    heading->setObjectName(QStringLiteral("kavelin-module-unavailable"));
    column->addWidget(heading);
    column->addSpacing(12);
    column->addWidget(new KavelinShellLabel(_message, KavelinTextRole::bodyMedium));
    column->addSpacing(18);
    auto *settings = new KavelinShellButton(QStringLiteral("Paramètres Kavelin"), KavelinShellButton::Kind::outlined,
                                            KavelinShellIcon::settings);
    settings->setObjectName(QStringLiteral("kavelin-module-unavailable-settings"));
    connect(settings, &QAbstractButton::clicked, this, [this]() {
        // Pushes the settings on top of this page instead of resetting the history; without a
        // navigator above the page, the click has no effect.
        if (Navigator *navigator = Navigator::of(this)) navigator->pushNamed(QStringLiteral("/settings/channels"));
    });
    column->addWidget(settings, 0, Qt::AlignLeft);

    KavelinCloneModuleScaffold::Options options;
    options.accessContext = std::move(accessContext);
    options.title = _title;
    options.subtitle = QStringLiteral("Disponibilité dans Kavelin Workspace");
    options.icon = icon;
    // The leading widgets go above the card in the order given, and the scaffold takes them over
    // with it.
    options.children = leading;
    options.children.append(card);
    options.compact = true;
    options.maxWidth = 1280;
    options.showReadonlyNotice = false;
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new KavelinCloneModuleScaffold(std::move(options)));
}

// Compares the whole path, so a trailing slash or a longer path does not match. Both "/galbern"
// and "/galbern/quick" lead to the same page.
KavelinModuleUnavailablePage *unavailableKavelinModule(const KavelinAccessContext &accessContext, const QString &path) {
    if (path == QLatin1String("/galbern") || path == QLatin1String("/galbern/quick"))
        return new KavelinModuleUnavailablePage(
            accessContext, QStringLiteral("Galbern"),
            QStringLiteral("Ce module n’est pas raccordé à Kavelin Workspace. Le catalogue Produits reste accessible ; "
                           "il ne remplace pas les règles Galbern et Queue Delay."));
    if (path == QLatin1String("/whatsapp-brochure"))
        return new KavelinModuleUnavailablePage(
            accessContext, QStringLiteral("Brochure WhatsApp"),
            QStringLiteral("La configuration des brochures WhatsApp n’est pas disponible dans Kavelin Workspace. Aucun "
                           "catalogue WhatsApp n’est modifié et aucune brochure n’est envoyée depuis cette page."));
    // The fallback for each path not matched above, whatever it is. A further module with its own
    // text needs its branch before this return.
    return new KavelinModuleUnavailablePage(
        accessContext, QStringLiteral("Contrats"),
        QStringLiteral("La gestion des contrats n’est pas raccordée à Kavelin Workspace. Aucun contrat d’un autre espace "
                       "n’est chargé ici. Retrouvez vos documents dans leur application d’origine, avec ses propres "
                       "contrôles d’accès."));
}

// Takes no conversation or workspace details, so the page cannot reveal which conversation was
// asked for or whose it is.
KavelinModuleUnavailablePage *kavelinForeignWorkspaceConversation(const KavelinAccessContext &accessContext) {
    return new KavelinModuleUnavailablePage(
        accessContext, QStringLiteral("Conversation d’un autre espace"),
        QStringLiteral("Cette conversation appartient à un espace de travail que vous ne pouvez pas ouvrir ici : elle "
                       "n’est pas affichée."));
}

// Does not receive the unknown address and so does not repeat it; the scaffold's navigation and
// the settings button offer the way on.
KavelinModuleUnavailablePage *kavelinPageNotFound(const KavelinAccessContext &accessContext) {
    return new KavelinModuleUnavailablePage(
        accessContext, QStringLiteral("Page introuvable"),
        QStringLiteral("Cette adresse ne correspond pas à un module disponible. Utilisez la navigation Kavelin pour "
                       "continuer."));
}

} // namespace kavelin::shell
