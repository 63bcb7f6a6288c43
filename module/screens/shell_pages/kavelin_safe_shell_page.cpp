/*
 * Turns an access context into a closed-door page: the reason code picks title, body, icon and
 * tone, and the context's workspaces and rights decide which buttons appear. Everything is read
 * once in the constructor, so a changed context needs a new page. Presses go out through the two
 * callbacks given by the owner, except the settings button, which pushes a route on the navigator.
 */
#include "shell_pages/kavelin_safe_shell_page.h"

#include "privacy/kavelin_tutorial_text.h"
#include "privacy/kavelin_tutorial_toggle.h"
#include "shell_kit/kavelin_shell_widgets.h"
#include "ui/navigator.h"
#include "workspace_picker/kavelin_workspace_selector.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

namespace kavelin::shell {

using namespace kavelin::privacy;
using namespace kavelin::ui;

namespace {

// The selected workspace's name (masked under the privacy mode), role and mode.
QWidget *safeShellWorkspaceSummary(const KavelinWorkspaceContext &workspace) {
    auto *summary = new QWidget;
    summary->setObjectName(QStringLiteral("kavelin-safe-shell-summary"));
    auto *column = new QVBoxLayout(summary);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto *name = new KavelinTutorialText(workspace.workspaceName);
    QFont bold = name->font();
    bold.setBold(true);
    name->setFont(bold);
    column->addWidget(name);
    column->addSpacing(6);
    column->addWidget(new KavelinShellLabel(QStringLiteral("Rôle: ") + workspace.role, KavelinTextRole::bodyMedium));
    column->addWidget(new KavelinShellLabel(QStringLiteral("Mode: ") + workspace.mode, KavelinTextRole::bodyMedium));
    return summary;
}

// The first listed workspace, other than the one shown, that the agent may enter.
std::optional<QString> openableElsewhere(const KavelinAccessContext &context) {
    // With no strict selection nothing is excluded, and the first workspace that may be entered
    // wins. For A (shown), B (may not be entered) and C (may be entered), the result is C.
    const auto strict = context.selectedWorkspaceStrict();
    for (const KavelinWorkspaceContext &workspace : context.workspaces) {
        const QString id = workspace.workspaceId.trimmed();
        // A blank id could not name a workspace to the change callback, so such an entry is passed
        // over even if it may be entered.
        if (id.isEmpty() || (strict && strict->workspaceId == id)) continue;
        if (workspace.capabilities.canEnterKavelin) return id;
    }
    return std::nullopt;
}

} // namespace

// Codes are compared exactly, case included; an unknown or empty code gets the general "bloqué"
// title. A new reason code needs a look at bodyFor(), iconFor() and toneFor() too, as each one
// tests the code for itself.
QString KavelinSafeShellPage::titleFor(const KavelinAccessContext &context) {
    const QString &code = context.reasonCode;
    if (code == QLatin1String("workspace_pending_isolation")) return QStringLiteral("Inbox workspace en cours d’activation");
    if (code == QLatin1String("workspace_required")) return QStringLiteral("Workspace requis");
    if (code == QLatin1String("role_not_allowed")) return QStringLiteral("Accès Kavelin limité");
    if (code == QLatin1String("backend_unavailable")) return QStringLiteral("Accès Kavelin indisponible");
    if (code == QLatin1String("workspace_not_allowed")) return QStringLiteral("Workspace non autorisé");
    return QStringLiteral("Accès Kavelin bloqué");
}

QString KavelinSafeShellPage::bodyFor(const KavelinAccessContext &context) {
    const QString &code = context.reasonCode;
    if (code == QLatin1String("workspace_pending_isolation"))
        return QStringLiteral("Votre accès est confirmé pour ce workspace. Les conversations restent masquées jusqu’à "
                              "l’isolation workspace de l’inbox.");
    if (code == QLatin1String("workspace_required"))
        return QStringLiteral("Votre produit Kavelin est actif, mais aucun workspace opérationnel n’est encore disponible.");
    if (code == QLatin1String("role_not_allowed"))
        return QStringLiteral("Votre rôle actuel ne donne pas accès à l’interface opérationnelle Kavelin.");
    if (code == QLatin1String("backend_unavailable"))
        return QStringLiteral("La vérification serveur a échoué. Par sécurité, Kavelin reste fermé jusqu’à une "
                              "nouvelle vérification.");
    // Codes without a sentence of their own end here, "workspace_not_allowed" among them although
    // it has its own title. The text then depends on whether the context has a selected workspace
    // at all.
    if (!context.selectedWorkspace()) return QStringLiteral("Aucun contexte workspace autorisé n’a été retourné.");
    return QStringLiteral("Le contexte workspace ne permet pas encore d’ouvrir l’inbox.");
}

// The pending code is tested before the allowed flag, so it shows the construction icon whatever
// that flag says.
KavelinShellIcon KavelinSafeShellPage::iconFor(const KavelinAccessContext &context) {
    if (context.reasonCode == QLatin1String("workspace_pending_isolation")) return KavelinShellIcon::construction;
    return context.allowed ? KavelinShellIcon::verifiedUser : KavelinShellIcon::lock;
}

// Keeps in step with iconFor(): the lock goes with the error tone, the construction and verified
// icons with the primary one. A change to one condition belongs in both.
KavelinIconView::Tone KavelinSafeShellPage::toneFor(const KavelinAccessContext &context) {
    if (context.reasonCode == QLatin1String("workspace_pending_isolation") || context.allowed)
        return KavelinIconView::Tone::primary;
    return KavelinIconView::Tone::error;
}

// The arguments are moved into the members first, so the body must read _context and never the
// emptied accessContext parameter. The static helpers are called on that stored copy.
KavelinSafeShellPage::KavelinSafeShellPage(KavelinAccessContext accessContext,
                                           std::function<void(QString)> onChangeWorkspace,
                                           std::function<void()> onRetry, QWidget *parent)
    : QWidget(parent), _context(std::move(accessContext)), _onChangeWorkspace(std::move(onChangeWorkspace)),
      _onRetry(std::move(onRetry)) {
    setObjectName(QStringLiteral("kavelin-safe-shell-page"));
    auto *box = new KavelinShellBox(8);
    box->setObjectName(QStringLiteral("kavelin-safe-shell-box"));
    auto *column = new QVBoxLayout(box);
    column->setContentsMargins(22, 22, 22, 22);
    column->setSpacing(0);
    auto *icon = new KavelinIconView(iconFor(_context), 34, toneFor(_context));
    icon->setObjectName(QStringLiteral("kavelin-safe-shell-icon"));
    column->addWidget(icon, 0, Qt::AlignLeft);
    column->addSpacing(14);
    auto *title = new KavelinShellLabel(titleFor(_context), KavelinTextRole::titleLarge, 700);
    title->setObjectName(QStringLiteral("kavelin-safe-shell-title"));
    column->addWidget(title);
    column->addSpacing(8);
    auto *body = new KavelinShellLabel(bodyFor(_context), KavelinTextRole::bodyMedium);
    body->setObjectName(QStringLiteral("kavelin-safe-shell-message"));
    column->addWidget(body);
    column->addSpacing(18);
    std::function<void(QString)> change = [this](QString id) {
        // The callback may lead the owner to delete this page, and _onChangeWorkspace with it. The
        // local copy keeps the running function alive until it returns; the retry and home buttons
        // do the same.
        const std::function<void(QString)> callback = _onChangeWorkspace;
        if (callback) callback(id);
    };
    column->addWidget(new kavelin::workspace::KavelinWorkspaceSelector(_context, change, false));
    // The selector is added in every case, but its gap only from two workspaces up; with none or
    // one, the summary follows without that extra space.
    if (_context.workspaces.size() >= 2) column->addSpacing(18);
    // This takes the plain selection, not the strict one used by openableElsewhere(), and leaves
    // the summary out when there is none.
    if (const auto selected = _context.selectedWorkspace()) column->addWidget(safeShellWorkspaceSummary(*selected));
    column->addSpacing(18);
    auto *buttons = new QHBoxLayout;
    buttons->setSpacing(12);
    auto *retry = new KavelinShellButton(QStringLiteral("Revérifier"), KavelinShellButton::Kind::outlined,
                                         KavelinShellIcon::refresh);
    retry->setObjectName(QStringLiteral("kavelin-safe-shell-retry"));
    // Retry is the one button shown whatever the context holds. With no callback set, a press does
    // nothing.
    connect(retry, &QAbstractButton::clicked, this, [this]() {
        const std::function<void()> callback = _onRetry;
        if (callback) callback();
    });
    buttons->addWidget(retry);
    // Closed on a workspace the agent may not open (a launch link into another business): one
    // press leads back to one he may.
    if (const std::optional<QString> own = openableElsewhere(_context)) {
        auto *home = new KavelinShellButton(QStringLiteral("Revenir à mon workspace"), KavelinShellButton::Kind::filled,
                                            KavelinShellIcon::inbox);
        home->setObjectName(QStringLiteral("kavelin-safe-shell-home"));
        // The id is captured by value because `own` ends with this if block, long before a press
        // can come.
        connect(home, &QAbstractButton::clicked, this, [this, id = *own]() {
            const std::function<void(QString)> callback = _onChangeWorkspace;
            if (callback) callback(id);
        });
        buttons->addWidget(home);
    }
    if (_context.canOpenWorkspaceSettings()) {
        auto *settings = new KavelinShellButton(QStringLiteral("Paramètres canaux"), KavelinShellButton::Kind::filled,
                                                KavelinShellIcon::settings);
        settings->setObjectName(QStringLiteral("kavelin-safe-shell-settings"));
        connect(settings, &QAbstractButton::clicked, this, [this]() {
            // The navigator is looked up at the press, since the page need not be inside one while
            // it is being built. Without a navigator the press does nothing.
            if (Navigator *navigator = Navigator::of(this)) navigator->pushNamed(QStringLiteral("/settings/channels"));
        });
        buttons->addWidget(settings);
    }
    // The stretch takes the spare width, so one, two or three buttons stay together at the start
    // of the row.
    buttons->addStretch(1);
    column->addLayout(buttons);

    auto *topBar = new KavelinTopBar(QStringLiteral("Kavelin"));
    topBar->addAction(new KavelinTutorialToggle());
    auto *page = new KavelinShellPage(topBar, shell::centeredScroll(box, 680, 24));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(page);
}

} // namespace kavelin::shell
