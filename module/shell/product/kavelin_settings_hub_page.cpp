/*
 * Builds the settings hub: a hero naming the workspace and the access to it, above a list of rows
 * that each push a named route. Both come from one access context, which the hero reduces to two
 * lines and entries() turns into rows. A click carries the row's title to activate(), which builds
 * the list again and looks the route up, so the title serves as the row's key. The two recheck
 * buttons only call the retry callback: nothing here updates the hero or the rows in place, so
 * changed rights show once a new page is built.
 */
#include "product/kavelin_settings_hub_page.h"

#include "privacy/kavelin_tutorial_text.h"
#include "shell_kit/kavelin_shell_widgets.h"
#include "shell_pages/kavelin_clone_module_scaffold.h"
#include "shell_pages/kavelin_workspace_access_presentation.h"
#include "theme/kavelin_theme_scope.h"
#include "ui/navigator.h"
#include "workspace_inbox/kavelin_workspace_cache_purger.h"
#include "automation/kavelin_workspace_automation_access.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

namespace kavelin::shell {

using namespace kavelin::theme;
using namespace kavelin::ui;
using namespace kavelin::workspace_automation;

namespace {

// One row of the hub: a round badge with the icon, the title over the subtitle, a chevron.
class SettingsHubTile final : public QAbstractButton {
public:
    SettingsHubTile(const KavelinChannelsPage::Entry &entry, bool divider) : _icon(entry.icon), _divider(divider) {
        setObjectName(QStringLiteral("settings-entry"));
        // paintEvent does not draw this text; the title on screen is the label added below.
        setText(entry.title);
        setAccessibleName(entry.title);
        setCursor(Qt::PointingHandCursor);
        auto *row = new QHBoxLayout(this);
        // The side margins keep the texts clear of what paintEvent draws: the badge ends at 16 +
        // 36 = 52, 12 pixels before the texts, and the chevron starts 34 pixels from the right
        // edge, inside the 44 kept free.
        row->setContentsMargins(64, 12, 44, 12);
        auto *texts = new QVBoxLayout;
        texts->setSpacing(2);
        texts->addWidget(new KavelinShellLabel(entry.title, KavelinTextRole::titleSmall, 700));
        auto *subtitle = new KavelinShellLabel(entry.subtitle, KavelinTextRole::bodySmall, -1, KavelinShellLabel::Tone::muted);
        subtitle->setWordWrap(true);
        texts->addWidget(subtitle);
        row->addLayout(texts, 1);
        // Lets the pointer reach the tile itself instead of the labels lying over it. The loop has
        // to follow addLayout: the labels become children of the tile only when their column joins
        // its layout, and findChildren would find none before that.
        for (QLabel *label : findChildren<QLabel *>()) label->setAttribute(Qt::WA_TransparentForMouseEvents);
    }
    // A row asks for at least 64 pixels, enough for the 36-pixel badge with space around it; a
    // layout that needs 58 still gets 64, one that needs 80 gets 80.
    QSize sizeHint() const override { return {480, qMax(64, layout()->sizeHint().height())}; }

protected:
    // The tint goes down first so that the divider, badge and icons stay on top of it. Badge and
    // chevron are centred on the actual height: in a 64-pixel row the badge runs from 32 - 18 = 14
    // to 50.
    void paintEvent(QPaintEvent *) override {
        const KavelinTheme theme = kavelinThemeOf(this);
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        if (underMouse()) p.fillRect(rect(), colors::withOpacity(theme.scheme.primary, 0.05));
        // The line sits on the row's top edge, inset by 16 on both sides: a 480-pixel row draws it
        // from 16 to 464.
        if (_divider) p.fillRect(QRect(16, 0, width() - 32, 1), theme.divider);
        const QRectF badge(16, height() / 2.0 - 18, 36, 36);
        p.setPen(Qt::NoPen);
        p.setBrush(colors::withOpacity(theme.scheme.primary, 0.14));
        p.drawEllipse(badge);
        // Taking 9 pixels off each side of the 36-pixel badge leaves an 18-pixel icon, the same
        // size as the chevron.
        shell_icons::paint(p, _icon, badge.adjusted(9, 9, -9, -9), theme.scheme.primary);
        shell_icons::paint(p, KavelinShellIcon::chevronRight, QRectF(width() - 34, height() / 2.0 - 9, 18, 18),
                           theme.scheme.onSurfaceVariant);
    }
    // The hover tint depends on underMouse(), so entering and leaving must each ask for a repaint.
    void enterEvent(QEnterEvent *) override { update(); }
    void leaveEvent(QEvent *) override { update(); }

private:
    KavelinShellIcon _icon;
    bool _divider;
};

} // namespace

QWidget *kavelinProductSettingsButton() {
    auto *button = new KavelinShellButton(QStringLiteral("Produits"), KavelinShellButton::Kind::outlined,
                                          KavelinShellIcon::inventory);
    button->setObjectName(QStringLiteral("kavelin-product-settings"));
    // The navigator is looked up at click time, because the button has no parent yet when it is
    // built here. With no navigator found, the click does nothing.
    QObject::connect(button, &QAbstractButton::clicked, button, [button]() {
        if (Navigator *navigator = Navigator::of(button)) navigator->pushNamed(QStringLiteral("/products"));
    });
    return button;
}

// The first line needs both workspace access and a strictly selected workspace, the second only
// the access. The second line's cases run from the widest right down: someone who may open the
// settings and also reply reads "Configuration du workspace", and read-only is what remains when
// neither right is held.
std::pair<QString, QString> KavelinSettingsHero::lines(const KavelinAccessContext &accessContext) {
    const KavelinWorkspaceAccessPresentation access = KavelinWorkspaceAccessPresentation::from(accessContext);
    const std::optional<KavelinWorkspaceContext> selected = accessContext.selectedWorkspaceStrict();
    const QString first = access.hasWorkspaceAccess && selected ? selected->workspaceName : QStringLiteral("Workspace à vérifier");
    const QString second = !access.hasWorkspaceAccess        ? QStringLiteral("Accès à vérifier")
                           : access.canOpenWorkspaceSettings ? QStringLiteral("Configuration du workspace")
                           : access.canReply                 ? QStringLiteral("Inbox opérationnelle")
                                                             : QStringLiteral("Inbox en lecture seule");
    return {first, second};
}

KavelinSettingsHero::KavelinSettingsHero(const KavelinAccessContext &accessContext, std::function<void()> onRetry,
                                         QWidget *parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("settings-hero"));
    const auto [first, second] = lines(accessContext);
    auto *box = new KavelinShellBox(18);
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(box);
    auto *row = new QHBoxLayout(box);
    row->setContentsMargins(18, 16, 18, 16);
    row->setSpacing(14);
    row->addWidget(new KavelinIconView(KavelinShellIcon::tune, 40, KavelinIconView::Tone::primary), 0, Qt::AlignTop);
    auto *texts = new QVBoxLayout;
    texts->setSpacing(4);
    auto *name = new privacy::KavelinTutorialText(first);
    name->setObjectName(QStringLiteral("settings-hero-workspace"));
    name->setFont(kavelinThemeOf(this).font(KavelinTextRole::titleMedium, 700));
    texts->addWidget(name);
    auto *state = new KavelinShellLabel(second, KavelinTextRole::bodyMedium, -1, KavelinShellLabel::Tone::muted);
    state->setObjectName(QStringLiteral("settings-hero-state"));
    texts->addWidget(state);
    auto *column = new QWidget;
    column->setLayout(texts);
    // The text column stays between 200 and 340 pixels wide; the stretch added after it takes the
    // surplus and pushes the retry button to the right edge.
    column->setMaximumWidth(340);
    column->setMinimumWidth(200);
    row->addWidget(column, 1);
    auto *retry = new KavelinShellButton(QStringLiteral("Revérifier"), KavelinShellButton::Kind::outlined, KavelinShellIcon::refresh);
    retry->setObjectName(QStringLiteral("settings-hero-retry"));
    // The callback is captured by value, so the button does not depend on the constructor's
    // argument, and an empty one makes the click a no-op.
    connect(retry, &QAbstractButton::clicked, this, [onRetry]() {
        if (onRetry) onRetry();
    });
    row->addStretch();
    row->addWidget(retry, 0, Qt::AlignVCenter);
}

// The order here is the order on screen. Titles must stay unique: activate() stops at the first
// match, so a second row with the same title would open the first one's route.
QList<KavelinChannelsPage::Entry> KavelinChannelsPage::entries(const KavelinAccessContext &accessContext) {
    QList<Entry> list;
    list.append({KavelinShellIcon::bell, QStringLiteral("Notifications"),
                 QStringLiteral("Messages entrants, son, vibration et aperçu."), QStringLiteral("/settings/notifications")});
    // The one row that depends on the context; the others are listed whatever the access is.
    if (canManageKavelinWorkspaceAutomation(accessContext.selectedWorkspaceStrict()))
        list.append({KavelinShellIcon::sync, QStringLiteral("Chat Automatisation"),
                     QStringLiteral("Séquences, médias et déclencheurs de cette workspace."),
                     QStringLiteral("/workspace/automations")});
    list.append({KavelinShellIcon::bolt, QStringLiteral("Reponses rapides"),
                 QStringLiteral("Creer et gerer les raccourcis utilisables avec /."), QStringLiteral("/quick-replies")});
    list.append({KavelinShellIcon::label, QStringLiteral("Etiquettes"),
                 QStringLiteral("Catalogue Kavelin et etiquettes propres au workspace."), QStringLiteral("/labels")});
    list.append({KavelinShellIcon::person, QStringLiteral("Agents support"),
                 QStringLiteral("Ajouter, mettre a jour et organiser les agents."), QStringLiteral("/settings/agents")});
    list.append({KavelinShellIcon::chart, QStringLiteral("Performance"),
                 QStringLiteral("Volumes de conversations et canaux visibles dans ce workspace."),
                 QStringLiteral("/support/performance")});
    list.append({KavelinShellIcon::phone, QStringLiteral("Numeros WhatsApp"),
                 QStringLiteral("Statuts Mirlak masques, activation finale dans Mirlak."),
                 QStringLiteral("/settings/channels/whatsapp")});
    // KavelinRouteMap hands this route to the identity page instead of wrapping it in
    // KavelinRuntimeGate as it does for the other rows' routes.
    list.append({KavelinShellIcon::workspace, QStringLiteral("Employés et invitations"),
                 QStringLiteral("Invitations et droits applicatifs des employés."), QStringLiteral("/settings/employees")});
    list.append({KavelinShellIcon::workspace, QStringLiteral("Workspace"),
                 QStringLiteral("Contexte proprietaire, isolation et changement workspace."), QStringLiteral("/workspace")});
    // No "Cache navigateur": the desktop has no browser cache to empty.
    list.append({KavelinShellIcon::article, QStringLiteral("Contrats"),
                 QStringLiteral("Acces rapide aux pages contrat workspace."), QStringLiteral("/support/contracts")});
    // Nine rows, or ten with the automation one. The contracts route is among the route map's
    // unavailable module paths, so its row leads to the module-unavailable page.
    return list;
}

KavelinChannelsPage::KavelinChannelsPage(KavelinAccessContext accessContext, std::function<void()> onRetry,
                                         QWidget *parent)
    : QWidget(parent), _context(std::move(accessContext)), _onRetry(std::move(onRetry)) {
    setObjectName(QStringLiteral("kavelin-channels-page"));
    auto *body = new QWidget;
    auto *column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(16);
    // From here on the members are used, since both constructor arguments were moved into them.
    column->addWidget(new KavelinSettingsHero(_context, _onRetry));
    auto *panel = new KavelinShellBox(16);
    panel->setObjectName(QStringLiteral("settings-list"));
    auto *rows = new QVBoxLayout(panel);
    rows->setContentsMargins(0, 4, 0, 4);
    rows->setSpacing(0);
    bool first = true;
    for (const Entry &entry : entries(_context)) {
        // The divider belongs to the lower of two neighbours, so the first tile gets none and the
        // panel does not open with a line.
        auto *tile = new SettingsHubTile(entry, !first);
        first = false;
        // `entry` refers into a temporary list that is gone once the loop ends; the handler
        // therefore keeps its own copy of the title.
        const QString title = entry.title;
        connect(tile, &QAbstractButton::clicked, this, [this, title]() { activate(title); });
        rows->addWidget(tile);
    }
    column->addWidget(panel);

    auto *recheck = new KavelinShellButton(QStringLiteral("Reverifier le workspace"), KavelinShellButton::Kind::icon,
                                           KavelinShellIcon::refresh);
    recheck->setObjectName(QStringLiteral("settings-recheck"));
    recheck->setToolTip(QStringLiteral("Reverifier le workspace"));
    connect(recheck, &QAbstractButton::clicked, this, [this]() {
        // The local copy keeps the callable alive until it returns, even if the retry destroys
        // this page and `_onRetry` with it.
        const std::function<void()> retry = _onRetry;
        if (retry) retry();
    });
    KavelinCloneModuleScaffold::Options options;
    options.accessContext = _context;
    options.title = QStringLiteral("Parametres");
    options.subtitle = QStringLiteral("Modules workspace, gestion support et canaux Kavelin.");
    options.icon = KavelinShellIcon::settings;
    options.children = {body};
    options.actions = {kavelinProductSettingsButton(), recheck};
    options.compact = false;
    options.maxWidth = 1280;
    // The hero's second line already tells of read-only access.
    options.showReadonlyNotice = false;
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new KavelinCloneModuleScaffold(std::move(options)));
}

// Builds the rows from the same stored context the tiles came from, so a clicked title finds its
// entry again; a title that matches none does nothing.
void KavelinChannelsPage::activate(const QString &title) {
    for (const Entry &entry : entries(_context)) {
        if (entry.title != title) continue;
        if (entry.route.isEmpty()) {
            // Nothing to clean on the desktop: the answer (false) is not shown.
            Task<bool> cleared = workspace_inbox::clearKavelinBrowserCacheAndReload();
            Q_UNUSED(cleared);
            return;
        }
        // Looked up from the page at each click; without a navigator the click is dropped.
        if (Navigator *navigator = Navigator::of(this)) navigator->pushNamed(entry.route);
        return;
    }
}

} // namespace kavelin::shell
