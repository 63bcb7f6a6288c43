/*
 * Builds the directory screen for one workspace and keeps it in step with the service. Reads go
 * through load(), which stores the list and calls rebuild(); rebuild() lays pending overrides over
 * that list, fills the counters and the grid, and ends in showState(), which picks what is
 * visible. Changes made on a card run as coroutines that hand an original and an altered copy to
 * the mutations object, which calls back into the page through its host functions. Two counters
 * guard the waits: one marks the newest load, the other the workspace selection. After a wait, a
 * coroutine checks that the page still exists before touching it.
 */
#include "management/kavelin_agents_support_page.h"

#include "errors/error_sanitizer.h"
#include "management/kavelin_agent_card.h"
#include "management/kavelin_agent_invitation_dialog.h"
#include "management/kavelin_agent_mutations.h"
#include "management/kavelin_agent_rules.h"
#include "management/kavelin_management_kit.h"
#include "popups/kavelin_movable_popup.h"
#include "assignment_widgets/workspace_labels_manager.h"
#include "privacy/kavelin_privacy_masking_controller.h"
#include "privacy/kavelin_tutorial_sensitive.h"
#include "runtime/diagnostics/debug_log.h"
#include "app_services/current_route_service.h"
#include "shell_kit/kavelin_busy_ring.h"
#include "shell_pages/kavelin_clone_module_scaffold.h"
#include "theme/kavelin_theme_scope.h"
#include "runtime/time/instant.h"
#include "ui/foreground_state.h"
#include "ui/overlay_host.h"
#include "workspace_actions/kavelin_workspace_actions_service.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPointer>
#include <QVBoxLayout>

namespace kavelin::management {

using namespace kavelin::access;
using namespace kavelin::message;
using namespace kavelin::shell;
using namespace kavelin::theme;
using namespace kavelin::workspace_actions;

namespace agents_page {

// The toolbar and counters' rounded panel.
class Panel final : public QWidget {
protected:
    void paintEvent(QPaintEvent *) override {
        paintManagementPanel(this, 18);
    }
};

// The label is created without a parent; the layout or container it is added to takes it over. It
// wraps, so its height depends on the width it is given.
QLabel *label(const QString &text, WorkspaceLabelInk ink) {
    auto *l = new QLabel(text);
    l->setWordWrap(true);
    setWorkspaceLabelInk(l, ink);
    return l;
}

// One counter: its glyph and "label : count" on a rounded chip, with its tooltip.
class CountChip final : public QWidget {
public:
    CountChip(ManagementGlyph glyph, QString objectName, QString tooltip) : _glyph(glyph) {
        setObjectName(std::move(objectName));
        setToolTip(std::move(tooltip));
        setFixedHeight(34);
    }
    // Measures with the same font paintEvent() draws with, and both must change together. The text
    // starts at 38 and its box is the chip's width less 46, so the 52 added here leaves it 6
    // pixels more than the text needs.
    void setText(const QString &text) {
        _text = text;
        // The chip paints its text itself, so a screen reader would find nothing without this
        // name.
        setAccessibleName(text);
        const QFontMetrics metrics(kavelinThemeOf(this).font(KavelinTextRole::labelLarge, QFont::DemiBold));
        setFixedWidth(metrics.horizontalAdvance(text) + 52);
        update();
    }
    QString text() const { return _text; }

protected:
    void paintEvent(QPaintEvent *) override {
        const KavelinTheme theme = kavelinThemeOf(this);
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QColor accent = theme.scheme.primary;
        p.setPen(QPen(QColor(accent.red(), accent.green(), accent.blue(), 90), 1));
        p.setBrush(QColor(accent.red(), accent.green(), accent.blue(), 26));
        // The half-pixel inset puts the one-pixel outline on whole pixels, which keeps it sharp.
        // The radius of 17 is half the fixed height of 34, so the ends are full half circles.
        p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 17, 17);
        // The 18-pixel glyph box is centred vertically: at height 34 it starts at 8. It ends at 30
        // horizontally, 8 pixels before the text.
        paintManagementGlyph(p, _glyph, QRectF(12, height() / 2.0 - 9, 18, 18), accent);
        p.setPen(theme.scheme.onSurface);
        p.setFont(theme.font(KavelinTextRole::labelLarge, QFont::DemiBold));
        p.drawText(QRectF(38, 0, width() - 46, height()), Qt::AlignVCenter | Qt::AlignLeft, _text);
    }

private:
    ManagementGlyph _glyph;
    QString _text;
};

} // namespace agents_page

// A dependency left empty falls back to a service of the page's own or to the shared clock and
// foreground state. The order inside matters: the mutations object and the widgets must exist
// before the first load(), since rebuild() and showState() use them without null checks.
KavelinAgentsSupportPage::KavelinAgentsSupportPage(KavelinAccessContext context, Dependencies dependencies, QWidget *parent)
    : KavelinManagementPage(std::move(context), parent), _dependencies(std::move(dependencies)),
      _service(_dependencies.service ? _dependencies.service : std::make_shared<KavelinWorkspaceActionsService>()),
      _clock(_dependencies.clock ? _dependencies.clock : &Clock::shared()),
      _foreground(_dependencies.foreground ? _dependencies.foreground : &ui::ForegroundState::shared()) {
    namespace d = agents_page;
    setObjectName(QStringLiteral("kavelin-agents-support-page"));
    // Callbacks handed to other objects hold this guarded pointer instead of the page, so one that
    // runs after the page is gone does nothing.
    QPointer<KavelinAgentsSupportPage> self(this);
    // The refresh lifecycle first: the 30 s timer and the return to the foreground.
    _timer = _clock->periodic(kRefreshMicros, [self]() {
        if (self) self->tick();
    });
    // Only the return to the foreground matters; going to the background needs no step, because
    // tick() checks the state itself.
    connect(_foreground, &ui::ForegroundState::foregroundChanged, this, [this](bool foreground) {
        if (foreground) refreshAgentDirectory();
    });
    KavelinAgentMutations::Host host;
    // The host functions look up the workspace and its generation at the time of each call, so
    // after a switch they answer for the new selection, not the one at construction.
    host.workspaceId = [self]() { return self ? self->workspaceId() : QString(); };
    host.generation = [self]() { return self ? self->_workspaceGeneration : 0; };
    host.snack = [self](const QString &text) { if (self) self->snack(text); };
    // Calls load() directly, without the pending and on-top checks of refresh(), so a reload asked
    // for by the mutations object is not held back by them.
    host.reload = [self]() {
        if (!self) return;
        Task<void> loading = self->load();
        Q_UNUSED(loading);
    };
    // Goes through rebuild() and not just showState(), because a change in the overrides or
    // pending keys alters the counters, the cards and their busy marks as well as the buttons.
    host.changed = [self]() { if (self) self->rebuild(); };
    _mutations = new KavelinAgentMutations(std::move(host), this);

    auto *body = new QWidget;
    auto *column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(14);
    auto *toolbar = new d::Panel;
    toolbar->setObjectName(QStringLiteral("agents-toolbar"));
    auto *toolbarLayout = new QVBoxLayout(toolbar);
    toolbarLayout->setContentsMargins(16, 14, 16, 14);
    auto *items = new KavelinManagementWrap(10, 1200, 200);
    auto *sync = new KavelinManagementButton(QString(), KavelinManagementButton::Kind::icon, ManagementGlyph::sync);
    // Serves as a picture only: it has no click handler, so it is disabled and kept out of the tab
    // order. The button that reads the directory again comes from the frame installed below.
    sync->setEnabled(false);
    sync->setFocusPolicy(Qt::NoFocus);
    items->add(sync);
    QLabel *info = d::label(QStringLiteral("Propriétaire et employés affectés à Kavelin. Les personnes désactivées dans Zephyrandel sont "
                                           "masquées. Une désactivation Kavelin reste prioritaire."),
                            WorkspaceLabelInk::muted);
    // The width is fixed first because the height of a wrapped text follows from it; the next line
    // then reserves the height this text needs at 420 pixels.
    info->setFixedWidth(420);
    info->setMinimumHeight(info->heightForWidth(420));
    items->add(info);
    _search = new QLineEdit;
    _search->setObjectName(QStringLiteral("agents_search_field"));
    _search->setPlaceholderText(QStringLiteral("Rechercher un agent…"));
    _search->setFixedWidth(320);
    applyWorkspaceLabelFieldStyle(_search);
    // The mask follows the privacy mode as it changes, not only when the page is built.
    auto *searchStand = d::label(QStringLiteral("Recherche d’agent masquée"), WorkspaceLabelInk::muted);
    searchStand->setObjectName(QStringLiteral("agents-search-masked"));
    auto *maskedSearch = new privacy::KavelinTutorialSensitive(_search, QStringLiteral("Recherche d’agent masquée"), searchStand);
    maskedSearch->setFixedWidth(320);
    items->add(maskedSearch);
    _invite = new KavelinManagementButton(QStringLiteral("Inviter"), KavelinManagementButton::Kind::filled, ManagementGlyph::personAdd);
    _invite->setObjectName(QStringLiteral("agents_invite_button"));
    items->add(_invite);
    // Created without text or glyph; showState() fills in both from the current rights and does so
    // again after each change of context.
    _accessChip = new KavelinManagementButton(QString(), KavelinManagementButton::Kind::tonal);
    _accessChip->setObjectName(QStringLiteral("agents_management_access_button"));
    _accessChip->setToolTip(QStringLiteral("Afficher les droits de gestion des agents"));
    items->add(_accessChip);
    _archivedFilter = new KavelinManagementButton(QStringLiteral("Afficher les archivés"), KavelinManagementButton::Kind::outlined,
                                                  ManagementGlyph::archive);
    _archivedFilter->setObjectName(QStringLiteral("agents_include_archived"));
    _archivedFilter->setCheckable(true);
    items->add(_archivedFilter);
    toolbarLayout->addWidget(items);
    column->addWidget(toolbar);

    _spinner = centredManagementContent(new KavelinBusyRing(32, 3, kavelinThemeOf(this).scheme.primary));
    _spinner->setObjectName(QStringLiteral("agents-loading"));
    auto *failed = new d::Panel;
    failed->setObjectName(QStringLiteral("agents-error-panel"));
    auto *failedRow = new QHBoxLayout(failed);
    failedRow->setContentsMargins(16, 14, 16, 14);
    auto *failedTexts = new QVBoxLayout;
    failedTexts->addWidget(d::label(QStringLiteral("Agents indisponibles"), WorkspaceLabelInk::error));
    failedTexts->addWidget(d::label(QStringLiteral("L’annuaire des agents n’a pas pu être chargé. Actualisez dans un instant."),
                                    WorkspaceLabelInk::muted));
    failedRow->addLayout(failedTexts, 1);
    auto *retry = new KavelinManagementButton(QStringLiteral("Actualiser"), KavelinManagementButton::Kind::icon, ManagementGlyph::refresh);
    retry->setObjectName(QStringLiteral("agents-error-retry"));
    retry->setToolTip(QStringLiteral("Actualiser"));
    failedRow->addWidget(retry);
    _failedPanel = failed;
    // Counters, empty notice and grid share this one box, so showState() can switch the whole
    // loaded view with a single call, while rebuild() chooses between notice and grid inside it.
    _loadedBox = new QWidget;
    auto *loaded = new QVBoxLayout(_loadedBox);
    loaded->setContentsMargins(0, 0, 0, 0);
    loaded->setSpacing(12);
    auto *counts = new KavelinManagementWrap(8, 1200, 120);
    counts->setObjectName(QStringLiteral("agents-counts"));
    // The order here is a contract with rebuild(), which writes its values and captions by
    // position: total, active, inactive, hidden. A chip moved or added here needs the same change
    // in both lists there.
    const std::tuple<ManagementGlyph, const char *, QString> countChips[] = {
        {ManagementGlyph::agent, "agents-count-total", QStringLiteral("Personnes liées à Kavelin hors désactivations Zephyrandel.")},
        {ManagementGlyph::shield, "agents-count-active",
         QStringLiteral("Accès Kavelin actif, appartenance valide et profil non archivé. La présence en ligne est indépendante.")},
        {ManagementGlyph::archive, "agents-count-inactive",
         QStringLiteral("Personnes désactivées ou archivées dans Kavelin, sans désactivation Zephyrandel.")},
        {ManagementGlyph::eye, "agents-count-hidden",
         QStringLiteral("Personnes liées à Kavelin mais désactivées ou archivées dans Zephyrandel. Elles ne sont pas proposées comme "
                        "agents.")},
    };
    for (const auto &[glyph, name, tooltip] : countChips) {
        auto *chip = new d::CountChip(glyph, QString::fromLatin1(name), tooltip);
        // Kept as plain QWidget pointers because the chip type is local to the source file. Only
        // CountChip objects go into this list, which is what makes the static casts in
        // countTexts() and rebuild() valid.
        _counts.append(chip);
        counts->add(chip);
    }
    loaded->addWidget(counts);
    _model = new KavelinAgentsModel(this);
    _grid = kavelinAgentsGrid(_model);
    auto *empty = d::label(QStringLiteral("Aucun agent support pour ce workspace."), WorkspaceLabelInk::muted);
    empty->setAlignment(Qt::AlignCenter);
    empty->setObjectName(QStringLiteral("agents-empty"));
    _empty = empty;
    loaded->addWidget(_empty);
    loaded->addWidget(_grid);
    column->addWidget(_spinner);
    column->addWidget(_failedPanel);
    column->addWidget(_loadedBox);

    // The frame creates the refresh button and returns it; showState() uses that pointer, so this
    // has to come before the first call to it.
    _refreshButton = installManagementFrame(
        this, _context, body,
        {QStringLiteral("Agents support"),
         canManage() ? QStringLiteral("Employés affectés à Kavelin et configuration des agents.")
                     : QStringLiteral("Lecture seule de l’annuaire Kavelin du workspace."),
         KavelinShellIcon::person, 1600, QStringLiteral("Synchroniser les agents"), ManagementGlyph::sync,
         QStringLiteral("agents-refresh-button")});

    // A click asks for the access context as well as the agents, whereas the timer and the return
    // to the foreground read the agents only.
    connect(_refreshButton, &QAbstractButton::clicked, this, [this]() { refresh(true); });
    connect(retry, &QAbstractButton::clicked, this, [this]() { refresh(true); });
    // Typing filters the list already in memory; no request goes to the service.
    connect(_search, &QLineEdit::textChanged, this, [this]() { rebuild(); });
    connect(_grid, &KavelinCardGrid::triggered, this, &KavelinAgentsSupportPage::cardTriggered);
    // The flag is stored before rebuild() because filteredAgents() reads the flag, not the button.
    connect(_archivedFilter, &QAbstractButton::toggled, this, [this](bool on) {
        _includeArchived = on;
        rebuild();
    });
    connect(_invite, &QAbstractButton::clicked, this, [this]() {
        Task<void> inviting = invite();
        Q_UNUSED(inviting);
    });
    // The rights are looked up at the click, so the text matches the context held at that moment.
    // The button only explains and changes nothing.
    connect(_accessChip, &QAbstractButton::clicked, this, [this]() {
        const bool manage = canManage();
        Task<void> showing = showManagementInfo(
            this, QStringLiteral("agents-management-access-info"),
            manage ? QStringLiteral("Gestion des agents autorisée") : QStringLiteral("Accès en lecture seule"),
            manage ? QStringLiteral("Votre rôle vous autorise à inviter, modifier, activer, désactiver et archiver les agents de ce "
                                    "workspace. Ce statut décrit vos droits et ne les désactive pas.")
                   : QStringLiteral("Votre rôle permet de consulter cet annuaire, sans modifier les agents ni envoyer d’invitation."),
            QStringLiteral("Compris"));
        Q_UNUSED(showing);
    });
    // Comes last in the construction, since the load ends in rebuild(), which reads the search
    // field and writes to the chips, the model and the grid.
    Task<void> loading = load();
    Q_UNUSED(loading);
    showState();
}

KavelinAgentsSupportPage::~KavelinAgentsSupportPage() = default;

// With no workspace selected the answer is false, so the page then shows itself as read only.
bool KavelinAgentsSupportPage::canManage() const {
    const std::optional<KavelinWorkspaceContext> selected = _context.selectedWorkspaceStrict();
    return selected && selected->capabilities.canManageAgents;
}

// A separate right from canManage(): someone may be able to edit agents and still not see the
// invite button.
bool KavelinAgentsSupportPage::canInvite() const {
    const std::optional<KavelinWorkspaceContext> selected = _context.selectedWorkspaceStrict();
    return selected && selected->canInviteAgents();
}

// Asks about the selected workspace only; a change still running for another workspace does not
// block this one.
bool KavelinAgentsSupportPage::hasCurrentPending() const { return _mutations->hasPending(workspaceId()); }

// Loading wins over failure. When a read is repeated after an error, _failed still holds the old
// result, yet the spinner is shown until the new read ends.
KavelinAgentsSupportPage::View KavelinAgentsSupportPage::view() const {
    if (_loading) return View::loading;
    return _failed ? View::failed : View::loaded;
}

// Passes each loaded agent through the mutations object, which may answer with an altered copy.
// _agents itself stays as it was read, so removing an override brings the loaded values back.
QList<KavelinSupportAgent> KavelinAgentsSupportPage::shownAgents() const {
    QList<KavelinSupportAgent> shown;
    for (const KavelinSupportAgent &agent : _agents) shown.append(_mutations->shown(workspaceId(), agent));
    return shown;
}

// Filters the agents with their overrides applied, so an agent just archived on screen is judged
// by its new state even before the service has answered.
QList<KavelinSupportAgent> KavelinAgentsSupportPage::filteredAgents() const {
    return filterKavelinSupportAgents(shownAgents(), _includeArchived, _search->text());
}

int KavelinAgentsSupportPage::cardRow(const QString &identityKey) const { return _model->rowOf(identityKey); }

QStringList KavelinAgentsSupportPage::countTexts() const {
    QStringList texts;
    for (QWidget *chip : _counts) texts.append(static_cast<agents_page::CountChip *>(chip)->text());
    return texts;
}

// Turns a click reported by the grid into an operation. The two switches ask for the opposite of
// what the card shows: an agent with isActive true is sent on with false.
void KavelinAgentsSupportPage::cardTriggered(int row, int action) {
    // The row comes from outside the model, so it is checked before agent() is asked for it.
    if (row < 0 || row >= _model->rowCount()) return;
    // A copy, because an operation may outlive this list: rebuild() hands the model new agents
    // while the coroutine is still waiting.
    const KavelinSupportAgent agent = _model->agent(row);
    const auto start = [](Task<void> running) { Q_UNUSED(running); };
    switch (KavelinAgentCardAction(action)) {
    case KavelinAgentCardAction::active:
        start(setActive(agent, !agent.isActive));
        return;
    case KavelinAgentCardAction::shift:
        start(setShift(agent, !agent.isOnShift));
        return;
    case KavelinAgentCardAction::edit:
        start(edit(agent));
        return;
    case KavelinAgentCardAction::archive:
        start(setArchived(agent));
        return;
    default:
        return;
    }
}

// When the workspace stays the same, only the rights can matter here, so the list is kept and
// showState() is enough. A different workspace gets an empty search, the archived filter off and a
// fresh load.
void KavelinAgentsSupportPage::setAccessContext(KavelinAccessContext context) {
    // Must be read before the context is replaced, or the comparison below would find no
    // difference.
    const QString before = workspaceId();
    _context = std::move(context);
    if (before == workspaceId()) {
        showState();
        return;
    }
    // Counts selections, so that coming back to the same workspace is still noticed. An editor
    // opened at generation 0 in A is no longer current after A, B, A: the id matches again but the
    // generation is 2.
    ++_workspaceGeneration;
    // Clearing a field that holds text, like unchecking the filter below, runs rebuild() through
    // its signal. By now _context is already the new one.
    _search->clear();
    _archivedFilter->setChecked(false);
    _includeArchived = false;
    Task<void> loading = load();
    Q_UNUSED(loading);
    showState();
}

// Looks first for a movable popup in the window's overlay, then compares page routes, since a
// popup need not change the route.
bool KavelinAgentsSupportPage::isOnTop() const {
    if (QWidget *top = window()) {
        if (ui::OverlayHost *host = ui::OverlayHost::of(top))
            for (QWidget *content : host->contents())
                if (qobject_cast<KavelinMovablePopup *>(content)) return false;
    }
    const services::CurrentRouteService &routes = services::CurrentRouteService::instance();
    const std::optional<ui::ObservedRoute> mine = routes.pageOwning(this);
    const std::optional<ui::ObservedRoute> top = routes.topPageRoute();
    // When either route is unknown the page counts as on top, so a page shown outside the observed
    // routes can still refresh.
    return !mine || !top || *mine == *top;
}

// Does nothing, and says nothing, while a change is pending or something lies over the page. The
// pending check comes before the overrides are dropped, because they carry the expected result of
// a change still running.
void KavelinAgentsSupportPage::refresh(bool refreshContext) {
    if (hasCurrentPending()) return;
    if (!isOnTop()) return;
    // Done before the read so that the cards then show what the service returns and not an older
    // local copy.
    _mutations->dropOverrides(workspaceId());
    Task<void> loading = load();
    Q_UNUSED(loading);
    // load() sets the loading flag but does not touch the widgets; this call brings up the
    // spinner.
    showState();
    if (refreshContext && _dependencies.refreshAccess) _dependencies.refreshAccess();
}

void KavelinAgentsSupportPage::tick() {
    // Only on screen and in the foreground.
    if (!isVisible() || !_foreground->isForeground()) return;
    // Visibility is tested here and not in refresh(), which adds its own checks for pending
    // changes and covering popups.
    refreshAgentDirectory();
}

// Only the newest load may write its result. If load 1 is still waiting when a workspace switch
// starts load 2, load 1 comes back with generation 1 against 2 and ends without touching the page.
Task<void> KavelinAgentsSupportPage::load() {
    QPointer<KavelinAgentsSupportPage> self(this);
    const quint64 generation = ++_loadGeneration;
    ++_startedLoads;
    // Taken before the wait, so the request and the stored result refer to the same workspace even
    // if the selection changes meanwhile.
    const QString workspace = workspaceId();
    _loading = true;
    // The coroutine holds its own reference, so the service stays alive through the call even if
    // the page is destroyed.
    std::shared_ptr<KavelinWorkspaceActionsService> service = _service;
    QList<KavelinSupportAgent> agents;
    std::exception_ptr failure;
    // Without a workspace there is nothing to ask. The load still finishes normally, with an empty
    // list and no failure, and the page shows its empty notice.
    if (!workspace.isEmpty()) {
        try {
            Task<QList<KavelinSupportAgent>> reading = service->agentsList(workspace);
            agents = co_await std::move(reading);
        } catch (...) {
            // The exception is kept and handled further down, after the check for a newer load. A
            // failed read that has been overtaken is therefore neither logged nor shown.
            failure = std::current_exception();
        }
    }
    // The page may be gone after the wait, so the pointer is tested before its counter is read.
    if (!self || generation != self->_loadGeneration) co_return;
    if (failure) {
        QString reason;
        try {
            // Rethrown only to get at its message; something that is not a std::exception has none
            // and is logged as unknown.
            std::rethrow_exception(failure);
        } catch (const std::exception &error) {
            reason = QString::fromUtf8(error.what());
        } catch (...) {
            reason = QStringLiteral("unknown");
        }
        // The message may quote details of the request, so it passes through the sanitizer before
        // reaching the log. The user sees the fixed text of the error panel instead.
        debuglog::write(QStringLiteral("[AgentsDirectory]"), QStringLiteral("load failed"),
                        {{QStringLiteral("error"), core::ErrorSanitizer::sanitize(reason)}});
    }
    self->_loading = false;
    self->_failed = bool(failure);
    // After a failure this list is empty, so the agents from an earlier read are dropped and not
    // kept behind the error panel.
    self->_agents = std::move(agents);
    self->_agentsWorkspace = workspace;
    // Counts only loads that delivered. Two started loads, the first of them overtaken, give 2
    // started and 1 finished.
    ++self->_finishedLoads;
    self->rebuild();
    // Emitted after rebuild(), so a listener finds the counters and the grid already showing the
    // new list.
    emit self->loadFinished();
}

void KavelinAgentsSupportPage::snack(const QString &text) { showManagementSnack(this, text); }

// Shows exactly one of spinner, error panel and loaded box. It also brings the buttons in line
// with the rights and pending changes, so it has to run after either of them changes.
void KavelinAgentsSupportPage::showState() {
    const View now = view();
    _spinner->setVisible(now == View::loading);
    _failedPanel->setVisible(now == View::failed);
    _loadedBox->setVisible(now == View::loaded);
    const bool pending = hasCurrentPending();
    _refreshButton->setEnabled(!pending);
    _invite->setVisible(canInvite());
    _invite->setEnabled(!pending);
    _accessChip->setText(canManage() ? QStringLiteral("Gestion autorisée") : QStringLiteral("Lecture seule"));
    _accessChip->setGlyph(canManage() ? ManagementGlyph::edit : ManagementGlyph::eye);
    // The two captions differ in length, so the layout is told to ask for the chip's size again.
    _accessChip->updateGeometry();
}

// Counters are taken before filtering and cards after it: with 12 agents and a search that matches
// 2, the total still reads 12 while the grid holds 2 cards.
void KavelinAgentsSupportPage::rebuild() {
    const QString workspace = workspaceId();
    const KavelinAgentsDirectoryCounts counts = KavelinAgentsDirectoryCounts::of(shownAgents());
    const QList<int> values = {counts.total, counts.active, counts.inactive, counts.hidden};
    const QStringList labels = {QStringLiteral("Total Kavelin"), QStringLiteral("Actifs"), QStringLiteral("Inactifs Kavelin"),
                                QStringLiteral("Masqués par Zephyrandel")};
    // Joins caption and value by position, for example "Actifs : 3". The lists above must hold at
    // least as many entries as there are chips.
    for (int i = 0; i < _counts.size(); ++i)
        static_cast<agents_page::CountChip *>(_counts[i])->setText(labels[i] + QStringLiteral(" : ") + QString::number(values[i]));
    const QList<KavelinSupportAgent> shown = filteredAgents();
    _empty->setVisible(shown.isEmpty());
    _grid->setVisible(!shown.isEmpty());
    // Pending keys include the workspace, while the model is given plain identity keys, so each
    // shown agent is looked up by the first kind and recorded under the second.
    QSet<QString> busy;
    for (const KavelinSupportAgent &agent : shown)
        if (_mutations->pendingKeys().contains(kavelinAgentKey(workspace, agent))) busy.insert(agent.identityKey());
    _model->setAgents(shown, canManage(), busy);
    showState();
}

// Passes both the original and the wanted copy. activeCopy() builds the latter, so any rule tied
// to switching access belongs there and not in the page.
Task<void> KavelinAgentsSupportPage::setActive(KavelinSupportAgent agent, bool value) {
    co_await _mutations->saveAgent(_service, agent, KavelinAgentMutations::activeCopy(agent, value),
                                   QStringLiteral("Accès de l’agent mis à jour."));
}

Task<void> KavelinAgentsSupportPage::setShift(KavelinSupportAgent agent, bool value) {
    co_await _mutations->saveAgent(_service, agent, agent.copyWith(value), QStringLiteral("Disponibilité de l’agent mise à jour."));
}

// Works both ways: an empty archivedAt means the agent is to be archived, anything else that it is
// to be restored. Only archiving asks for confirmation first.
Task<void> KavelinAgentsSupportPage::setArchived(KavelinSupportAgent agent) {
    QPointer<KavelinAgentsSupportPage> self(this);
    const QString workspace = workspaceId();
    const bool archiving = agent.archivedAt.isEmpty();
    if (archiving) {
        Task<bool> asking = confirmManagementAction(this, QStringLiteral("agent-archive-confirm"), QStringLiteral("Archiver cet agent ?"),
                                                    agent.displayName +
                                                        QStringLiteral(" sera masqué de la liste active, désactivé et retiré du service."),
                                                    QStringLiteral("Annuler"), QStringLiteral("Archiver"));
        const bool yes = co_await std::move(asking);
        if (!yes) co_return;
    }
    // The question may stay open for a while. If the page has gone or another workspace is
    // selected by then, the confirmed action is dropped.
    if (!self || self->workspaceId() != workspace) co_return;
    // This copy is what the page can show before the service answers; its archive time comes from
    // the injected clock, in UTC.
    const KavelinSupportAgent optimistic = KavelinAgentMutations::archivedCopy(agent, archiving, self->_clock->now().toIsoUtc());
    std::shared_ptr<KavelinWorkspaceActionsService> service = self->_service;
    // Everything is captured by value and nothing from the page, so the call does not depend on
    // the page's lifetime. The revision sent is that of the agent as it was clicked.
    KavelinAgentMutations::Mutation mutation = [service, agent, archiving, workspace]() {
        return service->agentSetArchived(agent.agentId, archiving, agent.profileRevision, agent.profileId, workspace);
    };
    // The workspace is passed on from before the dialog, the same one the mutation sends, so the
    // two cannot disagree.
    co_await self->_mutations->run(std::move(mutation), agent,
                                   archiving ? QStringLiteral("Agent archivé et désactivé.")
                                             : QStringLiteral("Agent désarchivé. Réactivez-le explicitement si nécessaire."),
                                   optimistic, workspace);
}

// Opens the editor with callbacks that let it fetch the directory and hand it to the page while it
// is open. Saving happens here, after the editor has returned an edit.
Task<void> KavelinAgentsSupportPage::edit(KavelinSupportAgent agent) {
    QPointer<KavelinAgentsSupportPage> self(this);
    const QString workspace = workspaceId();
    const quint64 generation = _workspaceGeneration;
    KavelinAgentEditorRefresh::Request request;
    request.context = this;
    request.identityKey = agent.identityKey();
    request.workspaceId = workspace;
    // Checks the right to manage as well as the workspace, so losing that right while the editor
    // is open also makes the request out of date.
    request.isCurrent = [self, workspace, generation]() {
        return self && self->canManage() && self->workspaceId() == workspace && self->_workspaceGeneration == generation;
    };
    request.snack = [self](const QString &text) { if (self) self->snack(text); };
    request.onAgentsLoaded = [self, agent, workspace](const QList<KavelinSupportAgent> &agents) {
        if (!self) return;
        // The list just received is newer than the local copy of this agent, which would otherwise
        // still cover it in shownAgents().
        self->_mutations->removeOverride(kavelinAgentKey(workspace, agent));
        ++self->_loadGeneration; // a load still running for the old list must not replace this one
        self->_agents = agents;
        self->_agentsWorkspace = workspace;
        // Needed because the load overtaken above leaves without clearing this flag; without this
        // line the spinner would stay.
        self->_loading = false;
        self->_failed = false;
        self->rebuild();
    };
    request.service = _service;
    request.clock = _clock;
    Task<std::optional<KavelinAgentProfileEdit>> opening = _editorRefresh.open(std::move(request));
    const std::optional<KavelinAgentProfileEdit> edit = co_await std::move(opening);
    // No edit means there is nothing to save.
    if (!edit || !self) co_return;
    // The base is the agent the editor returned, not the copy from the click, which may be older
    // if the directory was read again meanwhile.
    co_await self->_mutations->saveAgent(self->_service, edit->agent, edit->updated(),
                                         QStringLiteral("Configuration de l’agent enregistrée."));
}

// Can be called without the button, so it repeats the conditions that showState() applies to it.
// canInvite() is true only with a workspace selected, which is why the selection can be used below
// without another test.
Task<void> KavelinAgentsSupportPage::invite() {
    if (!canInvite() || hasCurrentPending()) co_return;
    QPointer<KavelinAgentsSupportPage> self(this);
    const std::optional<KavelinWorkspaceContext> selected = _context.selectedWorkspaceStrict();
    // A local copy, so the function object lives in the coroutine for as long as the dialog is
    // awaited, whatever happens to the page.
    InvitationOpener opener = _dependencies.openInvitation
                                  ? _dependencies.openInvitation
                                  : InvitationOpener([](QWidget *context, QString id, QString name) {
                                        return showKavelinAgentInvitationDialog(context, std::move(id), std::move(name));
                                    });
    Task<bool> asking = opener(this, selected->workspaceId, selected->workspaceName);
    const bool delivered = co_await std::move(asking);
    // Refreshes only after a delivery, and refresh() still applies its own checks for pending
    // changes and covering popups.
    if (delivered && self) self->refresh(true);
}

} // namespace kavelin::management
