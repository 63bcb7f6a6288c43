/*
 * Shows the automation sequences of the selected workspace and lets its managers switch, create,
 * edit, duplicate, archive and restore them. The controller holds the state: user actions go to it
 * or to the editor, and its changed signal leads to rebuild(), which discards the content and
 * picks one of four bodies. buildFrame() must run before select(), because rebuild() fills the
 * slot and updates the reload button made there; a new access context repeats both steps. Work
 * that waits for the user keeps a guarded page pointer and a sequence id or a copy, as widgets and
 * snapshot may be replaced meanwhile.
 */
#include "automation_pages/kavelin_workspace_automation_page.h"

#include "chat_header/kavelin_compact_header_controls.h"
#include "ai_tray/support_ai_queue_payment_panel.h"
#include "privacy/kavelin_tutorial_text.h"
#include "shell_kit/kavelin_busy_ring.h"
#include "shell_kit/kavelin_shell_widgets.h"
#include "shell_pages/kavelin_clone_module_scaffold.h"
#include "theme/kavelin_theme_scope.h"
#include "workspace_actions/kavelin_workspace_action_transport.h"
#include "automation/kavelin_workspace_automation_access.h"
#include "automation/kavelin_workspace_automation_controller.h"
#include "automation_pages/kavelin_workspace_automation_panels.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

namespace kavelin::workspace_automation {

using namespace kavelin::access;
using namespace kavelin::shell;
using namespace kavelin::theme;
using namespace kavelin::message;

namespace automation_page {

const QString kRoute = QStringLiteral("/workspace/automations");

// One sequence as a tappable card: its state's icon, its name, its triggers and steps, its menu.
class SequenceCard final : public QAbstractButton {
public:
    // The card only keeps the menu button's pointer here; buildCard() adds the button to the row,
    // which makes it a child of the card.
    explicit SequenceCard(QWidget *menu) {
        setCursor(Qt::PointingHandCursor);
        _row = new QHBoxLayout(this);
        _row->setContentsMargins(16, 12, 8, 12);
        _row->setSpacing(14);
        _menu = menu;
    }
    QHBoxLayout *row() const { return _row; }
    QSize sizeHint() const override { return layout()->sizeHint(); }
    QSize minimumSizeHint() const override { return layout()->minimumSize(); }
    // The height follows the width through the layout, so texts that need more lines in a narrow
    // column make the card taller.
    bool hasHeightForWidth() const override { return layout()->hasHeightForWidth(); }
    int heightForWidth(int width) const override { return layout()->totalHeightForWidth(width); }

protected:
    // QAbstractButton draws nothing itself, so fill, border and hover tint are all painted here,
    // under the child widgets.
    void paintEvent(QPaintEvent *) override {
        const KavelinTheme theme = kavelinThemeOf(this);
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // Inset by half a pixel, so the 1 px border falls on whole pixels: in a 100 x 40 card the
        // path runs from 0.5 to 99.5 and from 0.5 to 39.5, and its stroke stays inside the widget.
        const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        // A theme may leave the container colours unset; the plain surface and outline colours
        // then stand in.
        QColor fill = theme.scheme.surfaceContainerLow.isValid() ? theme.scheme.surfaceContainerLow : theme.scheme.surface;
        p.setBrush(fill);
        QColor border = theme.scheme.outlineVariant.isValid() ? theme.scheme.outlineVariant : theme.scheme.outline;
        p.setPen(QPen(border, 1));
        p.drawRoundedRect(box, 14, 14);
        // The tint is a second, nearly transparent layer over the card, left out while the card is
        // disabled.
        if (underMouse() && isEnabled()) {
            QColor hover = theme.scheme.primary;
            hover.setAlphaF(0.05);
            p.setBrush(hover);
            p.setPen(Qt::NoPen);
            p.drawRoundedRect(box, 14, 14);
        }
    }
    // Entering and leaving only ask for a repaint; paintEvent() reads underMouse() itself, and
    // without the repaint the tint could appear late or stay behind.
    void enterEvent(QEnterEvent *) override { update(); }
    void leaveEvent(QEvent *) override { update(); }

private:
    QHBoxLayout *_row;
    QWidget *_menu;
};

// Lists the trigger values, then the step types in order. Triggers "prix" and "promo" with two
// steps whose wire names are a and b give "Déclencheurs : prix, promo" and, on the next line,
// "Aperçu : a → b". An empty list leaves its label with nothing after it.
QString subtitleOf(const KavelinWorkspaceAutomationSequence &sequence) {
    QStringList values;
    for (const KavelinWorkspaceAutomationTrigger &trigger : sequence.triggers) values << trigger.value;
    QStringList kinds;
    for (const KavelinWorkspaceAutomationStep &step : sequence.steps) kinds << wireName(step.type);
    // A line separator: the painted text breaks lines there (a "\n" would join them).
    return QStringLiteral("Déclencheurs : ") + values.join(QStringLiteral(", ")) + QChar(QChar::LineSeparator) +
           QStringLiteral("Aperçu : ") + kinds.join(QStringLiteral(" → "));
}

// Whatever is neither "duplicate" nor "archive" is labelled as a restore, so an action added to
// menuEntries() needs its own case here.
QString menuLabel(const QString &action) {
    if (action == QLatin1String("duplicate")) return QStringLiteral("Dupliquer");
    if (action == QLatin1String("archive")) return QStringLiteral("Archiver");
    return QStringLiteral("Restaurer");
}

} // namespace automation_page

// Uses the caller's repository if there is one, or else builds one over a new action transport.
// The controller is a child of the page and is deleted with it.
KavelinWorkspaceAutomationPage::KavelinWorkspaceAutomationPage(KavelinAccessContext accessContext, Dependencies dependencies,
                                                               QWidget *parent)
    : QWidget(parent), _context(std::move(accessContext)), _dependencies(std::move(dependencies)),
      _repository(_dependencies.repository ? *_dependencies.repository
                                           : KavelinWorkspaceAutomationRepository(
                                                 std::make_shared<workspace_actions::KavelinWorkspaceActionTransport>())),
      _controller(new KavelinWorkspaceAutomationController(_repository, this)) {
    setObjectName(QStringLiteral("kavelin-workspace-automation-page"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // Connected before select(), so a change reported during the first selection already redraws
    // the page.
    connect(_controller, &KavelinWorkspaceAutomationController::changed, this, [this]() { rebuild(); });
    buildFrame();
    select();
}

KavelinWorkspaceAutomationPage::~KavelinWorkspaceAutomationPage() {
    // Cut first, so that a changed signal sent while the controller is disposed cannot call
    // rebuild() on a page that is being destroyed.
    disconnect(_controller, nullptr, this, nullptr);
    _controller->dispose();
}

// Two conditions must hold: the context may mount the operational inbox, and the selected
// workspace grants management. The answer decides the body, the payment panel and what select()
// tells the controller.
bool KavelinWorkspaceAutomationPage::canManage(const KavelinAccessContext &accessContext) {
    if (!accessContext.canMountOperationalInbox()) return false;
    return canManageKavelinWorkspaceAutomation(accessContext.selectedWorkspaceStrict());
}

void KavelinWorkspaceAutomationPage::setAccessContext(KavelinAccessContext accessContext) {
    // Stored before the frame is rebuilt, as buildFrame(), select() and rebuild() all read the
    // workspace and the rights from _context.
    _context = std::move(accessContext);
    buildFrame();
    select();
}

void KavelinWorkspaceAutomationPage::select() {
    const std::optional<KavelinWorkspaceContext> workspace = _context.selectedWorkspaceStrict();
    // Without a selected workspace the controller is still called, with an empty id, so that it
    // does not stay on the previous one.
    Task<void> selecting = _controller->select(workspace ? workspace->workspaceId : QString(), canManage(_context));
    Q_UNUSED(selecting);
    // Draws the page at once, whether or not the selection has reported a change by now.
    rebuild();
}

// Replaces the outer scaffold, which depends on the access context. The body inside it is only an
// empty slot that rebuild() fills, so ordinary state changes leave the frame alone.
void KavelinWorkspaceAutomationPage::buildFrame() {
    if (_frame) {
        // The legacy notice is reused across frames; it is detached first because deleting the
        // frame deletes every widget still inside it.
        if (_legacy) _legacy->setParent(nullptr);
        delete _frame;
        _frame = nullptr;
        // The content was deleted along with the frame; a stale pointer would make the next
        // rebuild() touch freed memory.
        _content = nullptr;
    }
    const std::optional<KavelinWorkspaceContext> workspace = _context.selectedWorkspaceStrict();
    QList<QWidget *> children;
    _paymentPanel = nullptr;
    // The payment panel needs both management rights and a workspace in app owner mode; it goes in
    // ahead of the body and so stands above it.
    if (canManage(_context) && workspace && workspace->appOwnerMode) {
        _paymentPanel = new SupportAiQueuePaymentPanel();
        children.append(_paymentPanel);
    }
    auto *body = new QWidget;
    body->setObjectName(QStringLiteral("workspace-automation-body"));
    _bodySlot = new QVBoxLayout(body);
    _bodySlot->setContentsMargins(0, 0, 0, 0);
    children.append(body);
    _reload = new KavelinShellButton(QStringLiteral("Recharger"), KavelinShellButton::Kind::icon, KavelinShellIcon::refresh);
    _reload->setObjectName(QStringLiteral("workspace-automation-reload"));
    _reload->setToolTip(QStringLiteral("Recharger"));
    // The button belongs to the frame, not to the content, so this connection is made once per
    // frame and survives each rebuild().
    connect(_reload, &QAbstractButton::clicked, this, [this]() {
        Task<void> reloading = _controller->reload();
        Q_UNUSED(reloading);
    });
    KavelinCloneModuleScaffold::Options options;
    options.accessContext = _context;
    options.title = QStringLiteral("Chat Automatisation");
    options.subtitle = QStringLiteral("Séquences et déclencheurs isolés par workspace.");
    options.icon = KavelinShellIcon::accountTree;
    options.children = std::move(children);
    options.actions = {_reload};
    options.compact = false;
    options.maxWidth = 1280;
    options.showReadonlyNotice = true;
    _frame = new KavelinCloneModuleScaffold(std::move(options));
    layout()->addWidget(_frame);
}

// The notice is drawn only in the list, so the other bodies report none even if the last change
// failed.
QString KavelinWorkspaceAutomationPage::changeNotice() const { return _body == Body::list ? _changeNotice : QString(); }

bool KavelinWorkspaceAutomationPage::showsReadinessNote() const { return _readinessNote != nullptr; }
bool KavelinWorkspaceAutomationPage::showsEmptyList() const { return _emptyList != nullptr; }

QWidget *KavelinWorkspaceAutomationPage::sequenceCard(const QString &sequenceId) const { return _cards.value(sequenceId); }

KavelinShellIcon KavelinWorkspaceAutomationPage::cardIcon(const KavelinWorkspaceAutomationSequence &sequence) {
    // The archive date comes first: an archived sequence shows the archive icon even if it is
    // still marked active.
    if (sequence.archivedAt) return KavelinShellIcon::archive;
    return sequence.isActive ? KavelinShellIcon::playCircle : KavelinShellIcon::pauseCircle;
}

// These entries are both what the menu offers and what chooseAction() accepts, so the two cannot
// drift apart.
QStringList KavelinWorkspaceAutomationPage::menuEntries(const KavelinWorkspaceAutomationSequence &sequence) {
    if (sequence.archivedAt) return {QStringLiteral("restore")};
    return {QStringLiteral("duplicate"), QStringLiteral("archive")};
}

// Returns a copy, which stays valid when a reload replaces the snapshot; no snapshot and an
// unknown id both give none.
std::optional<KavelinWorkspaceAutomationSequence> KavelinWorkspaceAutomationPage::sequenceById(const QString &id) const {
    if (!_controller->snapshot()) return std::nullopt;
    for (const KavelinWorkspaceAutomationSequence &sequence : _controller->snapshot()->sequences)
        if (sequence.id == id) return sequence;
    return std::nullopt;
}

void KavelinWorkspaceAutomationPage::chooseAction(const QString &sequenceId, const QString &action) {
    const std::optional<KavelinWorkspaceAutomationSequence> sequence = sequenceById(sequenceId);
    // Tested again against the current list, because the menu may have stayed open during a
    // reload: if the sequence was archived meanwhile, only "restore" is allowed and a chosen
    // "archive" is dropped.
    if (!sequence || _controller->saving() || !menuEntries(*sequence).contains(action)) return;
    try {
        Task<void> running = _controller->sequenceAction(*sequence, action);
        Q_UNUSED(running);
    } catch (...) {
        // A sequence of another workspace or an unknown action: nothing was sent.
    }
}

void KavelinWorkspaceAutomationPage::tapSequence(const QString &sequenceId) {
    const std::optional<KavelinWorkspaceAutomationSequence> sequence = sequenceById(sequenceId);
    // An archived sequence does not open in the editor; its menu offers the restore that makes it
    // editable again.
    if (!sequence || sequence->archivedAt || _controller->saving()) return;
    Task<void> editing = edit(sequence);
    Q_UNUSED(editing);
}

Task<void> KavelinWorkspaceAutomationPage::edit(std::optional<KavelinWorkspaceAutomationSequence> sequence) {
    // The rest runs on a guarded pointer, and nothing after this wait uses the page directly, so
    // the page may be destroyed while the editor is open.
    co_await runEdit(QPointer<KavelinWorkspaceAutomationPage>(this), std::move(sequence));
}

// Opens the editor for a sequence, or for a new one when none is given, and reloads the list after
// a save. The workspace id and scope generation read at the start tie the whole edit to one
// selection.
Task<void> KavelinWorkspaceAutomationPage::runEdit(QPointer<KavelinWorkspaceAutomationPage> self,
                                                   std::optional<KavelinWorkspaceAutomationSequence> sequence) {
    if (!self) co_return;
    KavelinWorkspaceAutomationController *controller = self->_controller;
    const QString workspaceId = controller->workspaceId();
    const int generation = controller->scopeGeneration();
    if (!controller->isCurrent(workspaceId, generation) || controller->saving()) co_return;
    // Read only before the editor opens; after the wait the controller may hold another snapshot,
    // or be gone.
    const std::optional<KavelinWorkspaceAutomationSnapshot> &snapshot = controller->snapshot();
    KavelinWorkspaceAutomationEditor::Inputs inputs;
    inputs.workspaceId = workspaceId;
    inputs.repository = self->_repository;
    // Without a snapshot, or with either part not ready, the editor opens but activation is not
    // allowed.
    inputs.activationAllowed = snapshot && snapshot->dispatcherReady && snapshot->studioReady;
    inputs.sequence = std::move(sequence);
    QPointer<KavelinWorkspaceAutomationController> watched = controller;
    // Lets the editor ask at any time whether its workspace is still the selected one; the
    // captured values are copies, and a deleted controller answers no.
    inputs.isCurrent = [watched, workspaceId, generation]() { return watched && watched->isCurrent(workspaceId, generation); };
    inputs.channels = snapshot ? snapshot->channels : QList<KavelinAutomationChannel>();
    inputs.controller = controller;
    inputs.chooseFile = self->_dependencies.chooseFile;
    inputs.players = self->_dependencies.players;
    const bool saved = co_await showKavelinWorkspaceAutomationEditor(self.data(), std::move(inputs));
    // The page is tested first, since the other tests go through it. A cancelled edit changes
    // nothing, and after a switch of workspace the list on screen is no longer the one that was
    // edited.
    if (!self || !saved || !self->_controller->isCurrent(workspaceId, generation)) co_return;
    ++self->_reloadsAfterEditor;
    co_await self->_controller->reload();
}

// Discards the content and builds it again from the controller's state. Nothing in the old widgets
// is kept except the legacy notice, so whatever must survive a redraw belongs in the controller or
// the page.
void KavelinWorkspaceAutomationPage::rebuild() {
    if (!_bodySlot) return;
    if (_content) {
        // Taken out before the old content is thrown away, so that buildList() can put the same
        // notice into the new one.
        if (_legacy) _legacy->setParent(nullptr);
        _content->hide();
        _content->setParent(nullptr);
        // Deleted later, not at once, because the change may come from a button or switch inside
        // this content whose signal is still being delivered.
        _content->deleteLater();
        _content = nullptr;
    }
    // These point into the discarded content. showsReadinessNote() and showsEmptyList() test them
    // for null, so they must be cleared even when the next body does not set them.
    _enabledSwitch = nullptr;
    _create = nullptr;
    _readinessNote = nullptr;
    _emptyList = nullptr;
    _cards.clear();
    _reload->setEnabled(!_controller->loading());
    const std::exception_ptr changeError = _controller->changeError();
    // Separates a change whose outcome is unknown from one that was refused; without an error the
    // text is empty and buildList() leaves the notice out.
    _changeNotice = !changeError ? QString()
                    : KavelinWorkspaceAutomationController::changeOutcomeUnknown(changeError)
                        ? QStringLiteral("Action non confirmée. La liste a été rechargée.")
                        : QStringLiteral("Action refusée. La liste est inchangée.");
    QWidget *content = nullptr;
    // The order of the cases matters: missing rights win over everything, loading hides an older
    // list, and an error hides a snapshot that is still held. Only the last case reaches
    // buildList(), with a snapshot present.
    if (!canManage(_context)) {
        _body = Body::ownerRequired;
        content = new KavelinAutomationMessage(
            KavelinShellIcon::lock, QStringLiteral("Accès propriétaire requis"),
            QStringLiteral("Seul un propriétaire ou administrateur de cette workspace peut modifier les séquences."));
    } else if (_controller->loading()) {
        _body = Body::loading;
        content = new QWidget;
        content->setObjectName(QStringLiteral("workspace-automation-loading"));
        auto *column = new QVBoxLayout(content);
        column->setContentsMargins(24, 48, 24, 48);
        column->addWidget(new KavelinBusyRing(32, 3, kavelinThemeOf(this).scheme.primary), 0, Qt::AlignCenter);
    } else if (_controller->error() || !_controller->snapshot()) {
        _body = Body::contractUnavailable;
        auto *retry = new KavelinShellButton(QStringLiteral("Réessayer"), KavelinShellButton::Kind::filled, KavelinShellIcon::refresh);
        retry->setObjectName(QStringLiteral("workspace-automation-retry"));
        connect(retry, &QAbstractButton::clicked, this, [this]() {
            Task<void> reloading = _controller->reload();
            Q_UNUSED(reloading);
        });
        content = new KavelinAutomationMessage(
            KavelinShellIcon::cloudOff, QStringLiteral("Contrat serveur non disponible"),
            QStringLiteral("La migration workspace doit être validée avant activation. Aucune automatisation existante n’a été modifiée."),
            retry);
    } else {
        _body = Body::list;
        content = buildList();
    }
    _content = content;
    _bodySlot->addWidget(content);
}

// Requires a snapshot, which rebuild() has checked. Builds the switch card, the notices, the
// heading with its create button and one card per sequence.
QWidget *KavelinWorkspaceAutomationPage::buildList() {
    const KavelinWorkspaceAutomationSnapshot &snapshot = *_controller->snapshot();
    const bool saving = _controller->saving();
    const bool ready = snapshot.dispatcherReady && snapshot.studioReady;
    const std::optional<KavelinWorkspaceContext> workspace = _context.selectedWorkspaceStrict();
    auto *list = new QWidget;
    list->setObjectName(QStringLiteral("workspace-automation-list"));
    auto *column = new QVBoxLayout(list);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto *switchCard = new KavelinShellBox(14);
    switchCard->setOutlined(true);
    auto *switchRow = new QHBoxLayout(switchCard);
    switchRow->setContentsMargins(16, 12, 16, 12);
    auto *texts = new QVBoxLayout;
    texts->setSpacing(2);
    texts->addWidget(new KavelinShellLabel(QStringLiteral("Chat Automatisation actif"), KavelinTextRole::titleSmall, 700));
    auto *subtitle = new privacy::KavelinTutorialText(QStringLiteral("Workspace : ") + (workspace ? workspace->workspaceName : QString()));
    subtitle->setFont(kavelinThemeOf(this).font(KavelinTextRole::bodySmall));
    texts->addWidget(subtitle);
    switchRow->addLayout(texts, 1);
    _enabledSwitch = new QCheckBox;
    _enabledSwitch->setObjectName(QStringLiteral("workspace-automation-enabled"));
    _enabledSwitch->setAccessibleName(QStringLiteral("Chat Automatisation actif"));
    // Set before the signal is connected; otherwise drawing an enabled workspace would itself send
    // setEnabled(true) on each rebuild.
    _enabledSwitch->setChecked(snapshot.enabled);
    // Readiness is needed to switch on but not to switch off: enabled and not ready can still be
    // turned off, while disabled and not ready stays locked.
    _enabledSwitch->setEnabled(!saving && (snapshot.enabled || ready));
    connect(_enabledSwitch, &QCheckBox::toggled, this, [this](bool on) {
        Task<void> switching = _controller->setEnabled(on);
        Q_UNUSED(switching);
    });
    switchRow->addWidget(_enabledSwitch, 0, Qt::AlignVCenter);
    column->addWidget(switchCard);
    column->addSpacing(12);

    if (!_changeNotice.isEmpty()) {
        auto *notice = new KavelinShellLabel(_changeNotice, KavelinTextRole::bodyMedium, -1, KavelinShellLabel::Tone::error);
        notice->setObjectName(QStringLiteral("workspace-automation-change-notice"));
        notice->setWordWrap(true);
        column->addWidget(notice);
        column->addSpacing(12);
    }
    if (!ready) {
        auto *note = new KavelinShellLabel(
            QStringLiteral("Configuration disponible en aperçu. L’activation reste bloquée jusqu’à validation du dispatcher workspace."),
            KavelinTextRole::bodyMedium, -1, KavelinShellLabel::Tone::muted);
        note->setObjectName(QStringLiteral("workspace-automation-readiness"));
        note->setWordWrap(true);
        column->addWidget(note);
        column->addSpacing(12);
        _readinessNote = note;
    }
    if (snapshot.legacyProfileCount >= 1) {
        // The caller's route name wins; without one the page's own route is given to the notice.
        const std::optional<QString> route = _dependencies.routeName ? _dependencies.routeName : std::optional<QString>(automation_page::kRoute);
        if (!_legacy) _legacy = new KavelinLegacyAutomationNotice(snapshot.legacyProfileCount, route);
        else _legacy->setCount(snapshot.legacyProfileCount, route);
        column->addWidget(_legacy);
        // Detaching a widget from its parent hides it, so a reused notice must be shown again
        // explicitly.
        _legacy->show();
    }
    column->addSpacing(12);
    auto *heading = new QHBoxLayout;
    heading->addWidget(new KavelinShellLabel(QStringLiteral("Séquences"), KavelinTextRole::titleLarge, 700), 1);
    _create = new KavelinShellButton(QStringLiteral("Créer"), KavelinShellButton::Kind::filled, KavelinShellIcon::add);
    _create->setObjectName(QStringLiteral("workspace-automation-create"));
    // Creating does not depend on readiness, so sequences can be prepared while activation is
    // still locked.
    _create->setEnabled(!saving);
    connect(_create, &QAbstractButton::clicked, this, [this]() {
        Task<void> editing = edit(std::nullopt);
        Q_UNUSED(editing);
    });
    heading->addWidget(_create);
    column->addLayout(heading);
    column->addSpacing(8);
    if (snapshot.sequences.isEmpty()) {
        _emptyList = new KavelinAutomationMessage(KavelinShellIcon::sparkle, QStringLiteral("Aucune séquence"),
                                                  QStringLiteral("Créez une séquence puis associez-la à un bouton WhatsApp."));
        column->addWidget(_emptyList);
    }
    for (const KavelinWorkspaceAutomationSequence &sequence : snapshot.sequences) {
        QWidget *card = buildCard(sequence);
        // Keyed by id for sequenceCard(); if two sequences shared an id, both cards would show but
        // the lookup would find the later one.
        _cards.insert(sequence.id, card);
        column->addWidget(card);
        column->addSpacing(8);
    }
    return list;
}

// Builds one card with two separate targets: a click on the card opens the editor, while the menu
// button inside it takes its own clicks.
QWidget *KavelinWorkspaceAutomationPage::buildCard(const KavelinWorkspaceAutomationSequence &sequence) {
    const bool saving = _controller->saving();
    auto *menu = new KavelinShellButton(QStringLiteral("Actions"), KavelinShellButton::Kind::icon, KavelinShellIcon::moreVert);
    menu->setObjectName(QStringLiteral("workspace-automation-sequence-menu"));
    menu->setToolTip(QStringLiteral("Actions"));
    menu->setEnabled(!saving);
    auto *card = new automation_page::SequenceCard(menu);
    card->setObjectName(QStringLiteral("workspace-automation-sequence-") + sequence.id);
    card->setAccessibleName(sequence.name);
    auto *icon = new KavelinIconView(cardIcon(sequence), 28,
                                     sequence.archivedAt ? KavelinIconView::Tone::muted : KavelinIconView::Tone::primary);
    icon->setObjectName(QStringLiteral("workspace-automation-sequence-icon"));
    card->row()->addWidget(icon, 0, Qt::AlignVCenter);
    auto *texts = new QVBoxLayout;
    texts->setSpacing(4);
    auto *title = new privacy::KavelinTutorialText(sequence.name);
    title->setFont(kavelinThemeOf(this).font(KavelinTextRole::titleSmall, QFont::DemiBold));
    texts->addWidget(title);
    auto *subtitle = new privacy::KavelinTutorialText(automation_page::subtitleOf(sequence));
    subtitle->setObjectName(QStringLiteral("workspace-automation-sequence-subtitle"));
    subtitle->setMaxLines(3);
    subtitle->setFont(kavelinThemeOf(this).font(KavelinTextRole::bodySmall));
    texts->addWidget(subtitle);
    // Clicks on the texts pass through to the card, which would otherwise not see them as its own.
    for (QWidget *text : {static_cast<QWidget *>(title), static_cast<QWidget *>(subtitle)})
        text->setAttribute(Qt::WA_TransparentForMouseEvents);
    card->row()->addLayout(texts, 1);
    card->row()->addWidget(menu, 0, Qt::AlignVCenter);
    // Handlers keep the id, not the sequence, because the reference points into a snapshot that a
    // reload can replace; tapSequence() and chooseAction() look it up again.
    const QString id = sequence.id;
    connect(card, &QAbstractButton::clicked, this, [this, id]() { tapSequence(id); });
    QPointer<KavelinWorkspaceAutomationPage> self(this);
    // The entries are fixed when the card is built and match the state it shows.
    const QStringList entries = menuEntries(sequence);
    connect(menu, &QAbstractButton::clicked, this, [self, menu, id, entries]() {
        QList<KavelinHeaderPopupItem> items;
        for (const QString &entry : entries) {
            KavelinHeaderPopupItem item;
            item.value = entry;
            item.label = automation_page::menuLabel(entry);
            items.append(item);
        }
        QWidget *content = kavelinHeaderMenuContent(items, 40, 0, false, 160, 240);
        content->setObjectName(QStringLiteral("workspace-automation-sequence-actions"));
        // The lambda captures nothing and takes all it needs as parameters, which are copied into
        // the coroutine. Captures would live in a temporary lambda that is gone once this
        // statement ends, while the menu is still open.
        Task<void> menuTask = [](QPointer<KavelinWorkspaceAutomationPage> page, QPointer<QWidget> anchor, QWidget *shown, QString sequenceId) -> Task<void> {
            const QVariant chosen = co_await showKavelinHeaderMenu(anchor.data(), shown);
            // The page may have been closed while the menu was open, and an invalid value means
            // that no entry was chosen.
            if (page && chosen.isValid()) page->chooseAction(sequenceId, chosen.toString());
        }(self, menu, content, id);
        Q_UNUSED(menuTask);
    });
    return card;
}

} // namespace kavelin::workspace_automation
