/*
 * Builds two workspace screens out of the same cards and frame: one shows conversation counters,
 * the other the active workspace with a drop-down to choose another. The counter screen works in a
 * cycle: load() takes a token and sets the area, runRead() fetches the counts and returns to the
 * page, and showArea() rebuilds the area widget from _area and _counts, which must agree before it
 * runs. The workspace screen has no such cycle: its constructor reads the access context once, and
 * later actions leave through the callbacks or the navigator.
 */
#include "product/kavelin_workspace_pages.h"

#include "privacy/kavelin_privacy_masking_controller.h"
#include "privacy/privacy_masking_builder.h"
#include "product/kavelin_card_retry.h"
#include "shell_kit/kavelin_busy_ring.h"
#include "shell_kit/kavelin_shell_widgets.h"
#include "shell_pages/kavelin_clone_module_scaffold.h"
#include "shell_pages/kavelin_workspace_access_presentation.h"
#include "theme/kavelin_theme_scope.h"
#include "ui/navigator.h"
#include "text_rules/masking_rules.h"
#include "workspace_inbox/kavelin_workspace_inbox_repository.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

namespace kavelin::shell {

using namespace kavelin::theme;
using namespace kavelin::ui;
using namespace kavelin::workspace_inbox;

namespace {

// The card comes back without a parent, so the caller has to put it into a layout, which gives it
// an owner. An empty subtitle adds no label and so no blank line.
KavelinShellBox *workspacePageCard(KavelinShellIcon icon, const QString &title, const QString &subtitle,
                                   const QString &name) {
    auto *card = new KavelinShellBox(16);
    card->setObjectName(name);
    auto *row = new QHBoxLayout(card);
    row->setContentsMargins(16, 14, 16, 14);
    row->setSpacing(12);
    row->addWidget(new KavelinIconView(icon, 26, KavelinIconView::Tone::primary), 0, Qt::AlignTop);
    auto *texts = new QVBoxLayout;
    texts->setSpacing(3);
    texts->addWidget(new KavelinShellLabel(title, KavelinTextRole::titleSmall, 700));
    if (!subtitle.isEmpty()) {
        auto *sub = new KavelinShellLabel(subtitle, KavelinTextRole::bodySmall, -1, KavelinShellLabel::Tone::muted);
        sub->setWordWrap(true);
        texts->addWidget(sub);
    }
    row->addLayout(texts, 1);
    return card;
}

// The frame both workspace pages share: the compact read-only scaffold around the body, one action.
void mountWorkspacePageFrame(QWidget *page, const KavelinAccessContext &context, const QString &title, const QString &subtitle,
                             KavelinShellIcon icon, QWidget *body, QWidget *action) {
    // The scaffold is installed through the page's own layout, and a widget takes only one, so
    // each page calls this a single time from its constructor. Later changes inside body need no
    // second call.
    KavelinCloneModuleScaffold::Options options;
    options.accessContext = context;
    options.title = title;
    options.subtitle = subtitle;
    options.icon = icon;
    options.children = {body};
    options.actions = {action};
    options.compact = true;
    options.maxWidth = 1280;
    options.showReadonlyNotice = false;
    auto *layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new KavelinCloneModuleScaffold(std::move(options)));
}

// WorkspaceCounterFlow::widthOf() reads the fixed width back, so a counter takes 245 pixels
// whatever its text. The stretch at the end absorbs the extra height given by a taller neighbour
// in the row, keeping label and value at the top.
QWidget *workspaceCounterCard(const QString &label, const QString &value, const QString &name) {
    auto *card = new KavelinShellBox(14);
    card->setObjectName(name);
    card->setFixedWidth(245);
    auto *column = new QVBoxLayout(card);
    column->setContentsMargins(16, 14, 16, 14);
    column->addWidget(new KavelinShellLabel(label, KavelinTextRole::labelLarge, 600, KavelinShellLabel::Tone::muted));
    column->addWidget(new KavelinShellLabel(value, KavelinTextRole::titleLarge, 700));
    column->addStretch(1);
    return card;
}

// Cards side by side, wrapping to the next line when the width runs out.
class WorkspaceCounterFlow final : public QWidget {
public:
    void add(QWidget *card) {
        card->setParent(this);
        _cards.append(card);
    }
    // Tells the layout that the height depends on the width, since a narrower page needs more
    // rows. heightForWidth() runs place() without moving a card, so the height reserved and the
    // geometry set in resizeEvent() come from the same arithmetic.
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override { return place(width, false); }
    // The preferred height is measured for the same 800 pixels as the preferred width. Cards of
    // 245 then stand three in a row: 3 * 245 + 2 * 12 = 759, while a fourth would need 1016.
    QSize sizeHint() const override { return {800, place(800, false)}; }

protected:
    void resizeEvent(QResizeEvent *) override { place(width(), true); }

private:
    // The cards of one row share that row's tallest height, so the rows line up.
    int place(int width, bool apply) const {
        // First pass: cut the cards into rows. x is where the next card would start, gap included.
        // For a width of 600 and cards of 245, x goes 0, 257, 514; the third card would end at
        // 759, so it opens a new row at 0. A card wider than the whole width still gets a row,
        // because it is appended without a second test.
        QList<QList<QWidget *>> rows;
        int x = 0;
        for (QWidget *card : _cards) {
            const int cardWidth = widthOf(card);
            if (rows.isEmpty() || (x > 0 && x + cardWidth > width)) {
                rows.append(QList<QWidget *>());
                x = 0;
            }
            rows.last().append(card);
            x += cardWidth + 12;
        }
        int y = 0;
        for (const QList<QWidget *> &row : rows) {
            int height = 0;
            for (QWidget *card : row) height = qMax(height, card->sizeHint().height());
            int left = 0;
            for (QWidget *card : row) {
                if (apply) card->setGeometry(left, y, widthOf(card), height);
                left += widthOf(card) + 12;
            }
            y += height + 12;
        }
        // y also counts a gap after the last row, which is taken off here: two rows of 80 give y =
        // 184 and a height of 172. Without cards the result is 0, not -12.
        return rows.isEmpty() ? 0 : y - 12;
    }
    // setFixedWidth() sets the maximum width too, so a maximum below Qt's default marks a card
    // with a chosen width, and that one is used. Other cards get the width of their size hint.
    static int widthOf(const QWidget *card) {
        return card->maximumWidth() < QWIDGETSIZE_MAX ? card->maximumWidth() : card->sizeHint().width();
    }
    QList<QWidget *> _cards;
};

} // namespace

KavelinWorkspacePerformancePage::KavelinWorkspacePerformancePage(KavelinAccessContext accessContext,
                                                                 Dependencies dependencies, QWidget *parent)
    : QWidget(parent), _context(std::move(accessContext)), _dependencies(dependencies) {
    setObjectName(QStringLiteral("kavelin-performance-page"));
    auto *body = new QWidget;
    _column = new QVBoxLayout(body);
    _column->setContentsMargins(0, 0, 0, 0);
    _column->setSpacing(14);
    _column->addWidget(workspacePageCard(
        KavelinShellIcon::info, QStringLiteral("Périmètre des indicateurs"),
        QStringLiteral("Ces volumes respectent vos droits de visibilité et la confidentialité. Ils ne mesurent pas le SLA "
                       "ni les délais de réponse, qui ne sont pas disponibles dans cette page."),
        QStringLiteral("performance-scope")));
    _refresh = new KavelinShellButton(QStringLiteral("Actualiser les indicateurs"), KavelinShellButton::Kind::icon,
                                      KavelinShellIcon::refresh);
    _refresh->setObjectName(QStringLiteral("performance-refresh"));
    _refresh->setToolTip(QStringLiteral("Actualiser les indicateurs"));
    connect(_refresh, &QAbstractButton::clicked, this, [this]() { refresh(); });
    mountWorkspacePageFrame(this, _context, QStringLiteral("Performance"),
                            QStringLiteral("Volumes visibles dans le workspace actif, en lecture seule."), KavelinShellIcon::chart, body,
                            _refresh);
    // Comes last because load() calls showArea() at once, before any count has arrived, and that
    // needs _refresh and _column.
    load();
}

void KavelinWorkspacePerformancePage::refresh() {
    if (_area == Area::unavailable) return;
    load();
}

void KavelinWorkspacePerformancePage::load() {
    // A new token puts the earlier ones out of date, so a click while loading is allowed. Example:
    // read A is running and a refresh starts read B; when A answers, its token fails isCurrent()
    // in runRead() and its numbers are dropped, whether it ends before or after B.
    const quint64 token = _reads.next();
    _counts.reset();
    const std::optional<KavelinWorkspaceContext> selected = _context.selectedWorkspaceStrict();
    if (!_context.canMountOperationalInbox() || !selected) {
        _area = Area::unavailable;
        showArea();
        return;
    }
    _area = Area::loading;
    showArea();
    // The task is not awaited; its outcome comes back through the page's fields. The page goes in
    // as a QPointer and the rest by value, because the read may outlast this call and the page.
    // The client and clock are plain pointers, so what they point to must live as long as the
    // read.
    Task<void> reading = runRead(QPointer<KavelinWorkspacePerformancePage>(this), token, _dependencies, selected->workspaceId);
    Q_UNUSED(reading);
}

Task<void> KavelinWorkspacePerformancePage::runRead(QPointer<KavelinWorkspacePerformancePage> self, quint64 token,
                                                    Dependencies dependencies, QString workspaceId) {
    KavelinWorkspaceInboxRepository::Dependencies repositoryDependencies;
    repositoryDependencies.client = dependencies.client;
    repositoryDependencies.clock = dependencies.clock;
    repositoryDependencies.persistentPages = false;
    const auto repository = std::make_shared<KavelinWorkspaceInboxRepository>(repositoryDependencies);
    KavelinWorkspaceInboxQuery query;
    query.channel = QStringLiteral("all");
    query.status = QStringLiteral("all");
    query.assignment = QStringLiteral("all");
    std::optional<KavelinWorkspaceInboxCounts> counts;
    // Whatever is thrown ends as an empty optional, which is how a failure reaches the page: it
    // selects Area::failed, and no partial number is shown.
    try {
        counts = co_await repository->counts(workspaceId, query, true);
    } catch (...) {
        counts.reset();
    }
    // The page may have been destroyed, or have started a newer read, during the co_await. self is
    // tested first because _reads belongs to the page. Area and counts are then set together, so
    // that the redraw sees a matching pair.
    if (!self || !self->_reads.isCurrent(token)) co_return;
    self->_counts = counts;
    self->_area = counts ? Area::counters : Area::failed;
    self->showArea();
}

void KavelinWorkspacePerformancePage::showArea() {
    _refresh->setEnabled(_area != Area::unavailable);
    if (_areaWidget) delete _areaWidget;
    _areaWidget = new QWidget;
    _areaWidget->setObjectName(QStringLiteral("performance-area"));
    auto *column = new QVBoxLayout(_areaWidget);
    column->setContentsMargins(0, 0, 0, 0);
    switch (_area) {
    case Area::unavailable:
        column->addWidget(workspacePageCard(KavelinShellIcon::lock, QStringLiteral("Indicateurs indisponibles"),
                                            QStringLiteral("Un accès vérifié à l’inbox de ce workspace est requis."),
                                            QStringLiteral("performance-unavailable")));
        break;
    case Area::loading:
        column->addWidget(new KavelinBusyRing(28, 3, kavelinThemeOf(this).scheme.primary), 0, Qt::AlignHCenter);
        break;
    case Area::failed: {
        KavelinShellBox *card = workspacePageCard(KavelinShellIcon::info, QStringLiteral("Impossible de charger les indicateurs"),
                                                  QStringLiteral("Aucune valeur estimée n’est affichée."),
                                                  QStringLiteral("performance-failed"));
        addCardRetry(card, QStringLiteral("performance-retry"), this, [this]() { refresh(); });
        column->addWidget(card);
        break;
    }
    case Area::counters: {
        // The optional holds a value here: runRead() chooses Area::counters only when it does, and
        // load() leaves that area after its reset, before drawing.
        const KavelinWorkspaceInboxCounts &c = *_counts;
        auto *flow = new WorkspaceCounterFlow;
        const QList<std::tuple<QString, qint64, const char *>> cards{
            {QStringLiteral("Conversations visibles"), c.total, "total"}, {QStringLiteral("Ouvertes"), c.open, "open"},
            {QStringLiteral("Non lues"), c.unread, "unread"},             {QStringLiteral("Assignées"), c.assigned, "assigned"},
            {QStringLiteral("Sans assignation"), c.unassigned, "unassigned"},
            {QStringLiteral("Mes conversations"), c.mine, "mine"},        {QStringLiteral("Archivées"), c.archived, "archived"},
        };
        for (const auto &[label, value, key] : cards)
            flow->add(workspaceCounterCard(label, QString::number(value), QStringLiteral("counter-") + QLatin1String(key)));
        // Without channels there is no card rather than an empty one. The lines follow
        // channelOrder and look their numbers up by name. Each line adds height, so this card can
        // set the height of its whole row.
        if (!c.channels.isEmpty()) {
            auto *channels = new KavelinShellBox(14);
            channels->setObjectName(QStringLiteral("counter-channels"));
            channels->setFixedWidth(245);
            auto *lines = new QVBoxLayout(channels);
            lines->setContentsMargins(16, 14, 16, 14);
            lines->addWidget(new KavelinShellLabel(QStringLiteral("Par canal"), KavelinTextRole::labelLarge, 600,
                                                   KavelinShellLabel::Tone::muted));
            for (const QString &channel : c.channelOrder)
                lines->addWidget(new KavelinShellLabel(channel + QStringLiteral(" : ") + QString::number(c.channels.value(channel)),
                                                       KavelinTextRole::bodyMedium));
            lines->addStretch(1);
            flow->add(channels);
        }
        column->addWidget(flow);
        break;
    }
    }
    // Index 0 keeps the area above the scope card, which the constructor added once; appending
    // would put it below.
    _column->insertWidget(0, _areaWidget);
}

void KavelinWorkspacePerformancePage::paintEvent(QPaintEvent *) {
    QPainter painter(this);
    painter.fillRect(rect(), kavelinThemeOf(this).scaffold);
}

// The widgets are built from the context given here and not rebuilt, so another workspace or other
// rights need a new page. Both callbacks may be empty; a choice or a recheck then does nothing.
KavelinWorkspaceOverviewPage::KavelinWorkspaceOverviewPage(KavelinAccessContext accessContext,
                                                           std::function<void(QString)> onChangeWorkspace,
                                                           std::function<void()> onRetry, QWidget *parent)
    : QWidget(parent), _context(std::move(accessContext)), _onChangeWorkspace(std::move(onChangeWorkspace)),
      _onRetry(std::move(onRetry)) {
    setObjectName(QStringLiteral("kavelin-workspace-overview-page"));
    const KavelinWorkspaceAccessPresentation access = KavelinWorkspaceAccessPresentation::from(_context);
    const std::optional<KavelinWorkspaceContext> selected = _context.selectedWorkspaceStrict();
    auto *body = new QWidget;
    auto *column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(14);
    // The other branch dereferences selected throughout, so it is tested here along with the
    // access. The locked page has no selector and no employees button, but the recheck button
    // below is built in both cases.
    if (!access.hasWorkspaceAccess || !selected) {
        column->addWidget(workspacePageCard(KavelinShellIcon::lock, QStringLiteral("Accès au workspace à vérifier"),
                                            QStringLiteral("Revérifiez les accès avant de continuer."),
                                            QStringLiteral("overview-locked")));
    } else {
        auto *card = new KavelinShellBox(16);
        card->setObjectName(QStringLiteral("overview-active"));
        auto *lines = new QVBoxLayout(card);
        lines->setContentsMargins(18, 16, 18, 16);
        lines->setSpacing(8);
        lines->addWidget(new KavelinShellLabel(QStringLiteral("Workspace actif"), KavelinTextRole::titleMedium, 700));
        lines->addWidget(new KavelinShellLabel(QStringLiteral("Choisir un workspace autorisé"), KavelinTextRole::labelMedium,
                                               -1, KavelinShellLabel::Tone::muted));
        auto *combo = new QComboBox;
        combo->setObjectName(QStringLiteral("workspace-selector-") + selected->workspaceId);
        // The name is only the visible text; the id goes along as item data. Choosing works by id,
        // so equal or masked names still lead to the right workspace.
        for (const KavelinWorkspaceContext &workspace : _context.workspaces)
            combo->addItem(workspace.workspaceName, workspace.workspaceId);
        combo->setCurrentIndex(combo->findData(selected->workspaceId));
        // The names follow the privacy mode while the page is shown, not only as it was built.
        const QList<KavelinWorkspaceContext> workspaces = _context.workspaces;
        // Item i belongs to workspaces[i] because the items were added in that order; sorting or
        // filtering the box would put names on the wrong ids. The callback works on its own copy
        // of the list, not on the page.
        privacy::PrivacyMaskingBuilder::watch(combo, [combo, workspaces](bool masked) {
            for (int i = 0; i < workspaces.size() && i < combo->count(); ++i)
                combo->setItemText(i, masked ? utils::tutorialMaskWords(workspaces[i].workspaceName)
                                             : workspaces[i].workspaceName);
        });
        combo->setEnabled(selected->capabilities.canSwitchWorkspace);
        connect(combo, &QComboBox::activated, this, [this, combo](int index) { choose(combo->itemData(index).toString()); });
        lines->addWidget(combo);
        lines->addWidget(new KavelinShellLabel(QStringLiteral("Rôle : ") + selected->role, KavelinTextRole::bodyMedium));
        // canOpenWorkspaceSettings is tested first in this label and the next, so it outranks
        // canReply: with both true the page says "Réponses indisponibles".
        lines->addWidget(new KavelinShellLabel(access.canOpenWorkspaceSettings ? QStringLiteral("Inbox en préparation")
                                                                               : QStringLiteral("Inbox accessible"),
                                               KavelinTextRole::bodyMedium));
        lines->addWidget(new KavelinShellLabel(access.canOpenWorkspaceSettings ? QStringLiteral("Réponses indisponibles")
                                               : access.canReply               ? QStringLiteral("Réponses autorisées")
                                                                               : QStringLiteral("Inbox en lecture seule"),
                                               KavelinTextRole::bodyMedium));
        column->addWidget(card);
        column->addWidget(workspacePageCard(
            KavelinShellIcon::shieldCheck, QStringLiteral("Des droits propres à chaque workspace"),
            QStringLiteral("Le changement d’espace revérifie vos accès. Il ne crée ni rôle, ni invitation, ni droit supplémentaire."),
            QStringLiteral("overview-rights")));
        auto *employees = new KavelinShellButton(QStringLiteral("Employés et invitations"), KavelinShellButton::Kind::outlined,
                                                 KavelinShellIcon::person);
        employees->setObjectName(QStringLiteral("overview-employees"));
        connect(employees, &QAbstractButton::clicked, this, [this]() {
            if (Navigator *navigator = Navigator::of(this)) navigator->pushNamed(QStringLiteral("/settings/employees"));
        });
        column->addWidget(employees, 0, Qt::AlignLeft);
    }
    column->addStretch();
    auto *recheck = new KavelinShellButton(QStringLiteral("Revérifier les accès"), KavelinShellButton::Kind::icon,
                                           KavelinShellIcon::refresh);
    recheck->setObjectName(QStringLiteral("overview-recheck"));
    recheck->setToolTip(QStringLiteral("Revérifier les accès"));
    connect(recheck, &QAbstractButton::clicked, this, [this]() {
        // Copied to the stack before the call: a recheck may lead to this page being deleted, and
        // _onRetry with it, while the function is still running.
        const std::function<void()> retry = _onRetry;
        if (retry) retry();
    });
    mountWorkspacePageFrame(this, _context, QStringLiteral("Workspace"), QStringLiteral("Espace actif, accès vérifiés et choix du workspace."),
                            KavelinShellIcon::workspace, body, recheck);
}

void KavelinWorkspaceOverviewPage::choose(const QString &workspaceId) {
    const std::optional<KavelinWorkspaceContext> selected = _context.selectedWorkspaceStrict();
    // Qt also sends activated when the current entry is picked again, and that must not start a
    // workspace change.
    if (!selected || workspaceId == selected->workspaceId) return;
    // A local copy, as for the recheck, since a workspace change may replace this page during the
    // call.
    const std::function<void(QString)> change = _onChangeWorkspace;
    if (change) change(workspaceId);
}

} // namespace kavelin::shell
