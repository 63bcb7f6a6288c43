/*
 * Builds the simple widgets shown around module pages and calls the builder of a gated page with
 * its starting inputs. The two message pages share one centred text layout, while the loading page
 * has a layout of its own. Nothing here keeps state, and the pages built here have no parent, so
 * the caller must place them in a widget tree.
 */
#include "shell/kavelin_access_bridge.h"

#include "shell/kavelin_progress_ring.h"
#include "theme/kavelin_theme_scope.h"

#include <QLabel>
#include <QVBoxLayout>

namespace {

QWidget *accessTextPage(const QString &objectName, const QString &title, const QString &message) {
    auto *page = new QWidget;
    page->setObjectName(objectName);
    auto *column = new QVBoxLayout(page);
    column->setContentsMargins(32, 32, 32, 32);
    // This stretch and the one after the text share the spare height, which keeps the two labels
    // centred vertically.
    column->addStretch();
    auto *heading = new QLabel(title, page);
    QFont font = heading->font();
    font.setPixelSize(22);
    font.setBold(true);
    heading->setFont(font);
    heading->setAlignment(Qt::AlignCenter);
    column->addWidget(heading);
    auto *text = new QLabel(message, page);
    text->setWordWrap(true);
    text->setAlignment(Qt::AlignCenter);
    column->addWidget(text);
    column->addStretch();
    return page;
}

} // namespace

namespace kavelinaccess {

// The builder runs once, inside this call. With no builder, or one that returns null, the caller
// gets an empty widget and can parent the result without a null test.
QWidget *gate(KavelinGatedPageBuilder builder, std::optional<QString> initialWorkspaceId) {
    KavelinGatedPageInputs inputs;
    inputs.selectedWorkspaceId = std::move(initialWorkspaceId);
    // Both callbacks are set but do nothing, so a workspace change or retry asked for through them
    // has no effect here.
    inputs.changeWorkspace = [](QString) {};
    inputs.retry = []() {};
    QWidget *page = builder ? builder(inputs) : nullptr;
    return page ? page : new QWidget;
}

QWidget *loadingPage() {
    auto *page = new QWidget;
    page->setObjectName(QStringLiteral("kavelin_access_loading_page"));
    auto *column = new QVBoxLayout(page);
    auto *title = new QLabel(QStringLiteral("Kavelin"), page);
    QFont font = title->font();
    font.setBold(true);
    font.setPixelSize(18);
    title->setFont(font);
    column->addWidget(title);
    column->addStretch();
    column->addWidget(new KavelinProgressRing(36, 3, QColor(0x22, 0xC5, 0x5E), page), 0, Qt::AlignCenter);
    column->addStretch();
    return page;
}

QWidget *moduleUnavailablePage(const KavelinGatedPageInputs &, const QString &path) {
    return accessTextPage(QStringLiteral("kavelin_module_unavailable_page"), path,
                          QStringLiteral("Ce module n’est pas disponible dans Kavelin Workspace."));
}

QWidget *pageNotFound(const KavelinGatedPageInputs &) {
    return accessTextPage(QStringLiteral("kavelin_page_not_found"), QStringLiteral("Page introuvable"),
                          QStringLiteral("Cette adresse ne correspond pas à un module disponible. Utilisez la navigation "
                                         "Kavelin pour continuer."));
}

// Adds no wrapper: the child comes back as it is, with its parent unchanged, and the name is
// ignored.
QWidget *liveProductAccessBoundary(const QString &, QWidget *child) {
    return child;
}

} // namespace kavelinaccess
