/*
 * Builds the inbox screen of one workspace and runs the changes an agent makes to its
 * conversations. A selected workspace gets a controller with its notices, outbox and reply check,
 * and the controller's change signal drives which pane and which chat panel are shown. Switching
 * workspace tears that set down in a fixed order and builds a new one, while the widgets around it
 * stay. Conversation actions go through one runner that opens a mutation on the controller, calls
 * the backend, then refreshes the list or puts the old row back. The popups at the end return the
 * agent's choice to those actions, with an empty result for a cancel.
 */
#include "mature_workspace/kavelin_mature_workspace_page.h"

#include "access/records/kavelin_access_context.h"
#include "identity/kavelin_logout_button.h"
#include "mature_workspace/kavelin_mature_action_coordinator.h"
#include "mature_workspace/kavelin_mature_composer_transport.h"
#include "mature_workspace/kavelin_mature_chat_panel.h"
#include "mature_workspace/kavelin_mature_empty_chat_panel.h"
#include "mature_workspace/kavelin_mature_filter_state.h"
#include "mature_workspace/kavelin_mature_inbox_data.h"
#include "mature_workspace/kavelin_mature_list_panel.h"
#include "mature_workspace/kavelin_mature_notice_controller.h"
#include "mature_workspace/kavelin_mature_notice_scope.h"
#include "mature_workspace/kavelin_mature_outbox_controller.h"
#include "mature_workspace/kavelin_mature_reply_capability.h"
#include "mature_workspace/kavelin_mature_take_over_dialog.h"
#include "mature_workspace/kavelin_workspace_labels_entry.h"
#include "message/shared/popups/kavelin_conversation_popup_lease.h"
#include "workspace_actions/kavelin_workspace_actions_service.h"
#include "plugin_api/plugin_registry.h"
#include "plugin_api/preferences_store.h"
#include "runtime/composition/composition_slot.h"
#include "runtime/json/json.h"
#include "shell/kit/kavelin_shell_icons.h"
#include "shell/kit/kavelin_shell_widgets.h"
#include "supabase/supabase_client.h"
#include "ui/navigator.h"
#include "theme/kavelin_theme_scope.h"
#include "widgets/kavelin_theme_switcher.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QSplitter>
#include <QStackedLayout>
#include <QVBoxLayout>

namespace kavelin::mature_workspace {

using namespace kavelin::identity;
using namespace kavelin::shell;
using namespace kavelin::theme;
using namespace kavelin::widgets;

namespace mature_page {

// Until the chat panel is wired: the conversation's name and number over the scaffold.
class ConversationHeaderPane final : public QWidget {
public:
    // The title is computed once, at construction, from the item as it was then. Later changes of
    // the same conversation do not reach this pane, because syncPanes keeps a panel as long as its
    // key is the same.
    ConversationHeaderPane(const KavelinWorkspaceInboxItem &item, const Clock &clock, QWidget *parent)
        : QWidget(parent) {
        setObjectName(QStringLiteral("kavelin-mature-chat-header-pane"));
        auto *column = new QVBoxLayout(this);
        column->setContentsMargins(20, 16, 20, 16);
        column->addWidget(
            new KavelinShellLabel(item.title(clock.now()), KavelinTextRole::titleMedium, QFont::DemiBold));
        const QString phone = item.resolvedIdentity().phone;
        if (!phone.isEmpty())
            column->addWidget(new KavelinShellLabel(phone, KavelinTextRole::bodySmall, -1, KavelinShellLabel::Tone::muted));
        column->addStretch();
    }

protected:
    // The theme is looked up on each paint and not stored, so the next repaint after a theme
    // change already uses the new colour.
    void paintEvent(QPaintEvent *) override {
        QPainter painter(this);
        painter.fillRect(rect(), kavelinThemeOf(this).scaffold);
    }
};

QWidget *topBar(QWidget *parent) {
    auto *bar = new QWidget(parent);
    bar->setObjectName(QStringLiteral("kavelin_inbox_top_bar"));
    auto *row = new QHBoxLayout(bar);
    row->setContentsMargins(16, 8, 12, 8);
    row->addWidget(new KavelinShellLabel(QStringLiteral("Kavelin"), KavelinTextRole::titleLarge, QFont::Bold));
    row->addStretch();
    // Stays empty without a client or a session, and the label is added all the same so the row
    // keeps its layout. It is read once while the bar is built, so a later change of session does
    // not alter the text.
    QString account;
    if (auto *client = supabase::SupabaseClient::shared())
        if (const auto session = client->auth().currentSession()) account = json::string(json::member(session->user, "email"));
    auto *who = new KavelinShellLabel(account, KavelinTextRole::bodyMedium, -1, KavelinShellLabel::Tone::muted);
    who->setObjectName(QStringLiteral("kavelin_inbox_account"));
    row->addWidget(who);
    // The member's notification settings for the selected workspace.
    auto *notificationSettings = new KavelinShellButton(QStringLiteral("Notifications"), KavelinShellButton::Kind::text,
                                                        KavelinShellIcon::settings, bar);
    notificationSettings->setObjectName(QStringLiteral("kavelin_inbox_notification_settings"));
    notificationSettings->setToolTip(QStringLiteral("Notifications Kavelin"));
    // The navigator is looked up at the click, because the bar may not yet sit under one while it
    // is being built. Without a navigator the click does nothing. Using the bar as context object
    // ends the connection together with the bar.
    QObject::connect(notificationSettings, &QAbstractButton::clicked, bar, [bar]() {
        if (Navigator *navigator = Navigator::of(bar)) navigator->pushNamed(QStringLiteral("/settings/notifications"));
    });
    row->addWidget(notificationSettings);
    row->addWidget(new KavelinThemeSwitcher(bar));
    row->addWidget(new KavelinLogoutButton(bar));
    return bar;
}

} // namespace mature_page

// Builds the widgets that outlive any workspace, then the state of the current one. The list panel
// and the empty chat start with a null controller; createController hands them a real one, and
// disposeController takes it away again.
KavelinMatureWorkspacePage::KavelinMatureWorkspacePage(KavelinMatureWorkspacePageInputs inputs,
                                                       KavelinMatureWorkspaceServices services, QWidget *parent)
    : QWidget(parent), _inputs(std::move(inputs)), _services(std::move(services)) {
    // One clock for the whole screen: its data layer, controller, list, notices and outbox.
    if (!_services.clock) _services.clock = &Clock::shared();
    setObjectName(QStringLiteral("kavelin-mature-workspace-page"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(mature_page::topBar(this));
    auto *bodyHost = new QWidget;
    _body = new QStackedLayout(bodyHost);
    // The id is computed from the inputs here because _workspaceId is not assigned until the end
    // of the constructor. On a later switch updateInputs moves this host to the new workspace with
    // setScope.
    _popupHost = new message::KavelinConversationPopupHost(bodyHost, workspaceIdOf(_inputs), this);
    column->addWidget(_popupHost, 1);

    // No selected workspace: only the way back to the access decision.
    _closedPage = new QWidget(bodyHost);
    auto *closedColumn = new QVBoxLayout(_closedPage);
    auto *reload = new KavelinShellButton(QStringLiteral("Recharger le contexte Kavelin"),
                                          KavelinShellButton::Kind::filled, KavelinShellIcon::refresh);
    reload->setObjectName(QStringLiteral("kavelin-mature-reload-context"));
    connect(reload, &QAbstractButton::clicked, this, [this]() {
        if (_inputs.onRetry) _inputs.onRetry();
    });
    closedColumn->addStretch();
    closedColumn->addWidget(reload, 0, Qt::AlignHCenter);
    closedColumn->addStretch();
    _body->addWidget(_closedPage);

    // The two panes live for the page's whole life; the layout only shows or hides them.
    _split = new QSplitter(Qt::Horizontal, bodyHost);
    _split->setObjectName(QStringLiteral("kavelin-mature-split"));
    _split->setChildrenCollapsible(false);
    _split->setHandleWidth(1);
    _listPanel = new KavelinMatureListPanel(nullptr, _services.actions, false, _split, _services.clock);
    _listPanel->setMinimumWidth(300);
    _rightPane = new QWidget(_split);
    _rightStack = new QStackedLayout(_rightPane);
    _emptyChat = new KavelinMatureEmptyChatPanel(nullptr, _rightPane);
    _rightStack->addWidget(_emptyChat);
    _split->addWidget(_listPanel);
    _split->addWidget(_rightPane);
    _split->setStretchFactor(0, 0);
    _split->setStretchFactor(1, 1);
    // Together with the stretch factors 0 and 1 this gives extra width to the chat side. From 500
    // and 780, a window that grows by 200 leaves the list near 500 and brings the right pane to
    // about 980.
    _split->setSizes({500, 780});
    _body->addWidget(_split);

    // Must be set before createController, which reads it to choose between the closed page and
    // the split view and copies it into the controller's inputs.
    _workspaceId = workspaceIdOf(_inputs);
    createController();
    // The lambda reads the member at each call and not a copy, so the labels entry follows a
    // workspace switch without being installed again.
    installWorkspaceLabelsEntry(this, [this]() { return _workspaceId; });
}

// Runs while the child widgets still exist, since Qt deletes them later in the base destructor.
// disposeController needs that, as it calls into the list panel and the empty chat.
KavelinMatureWorkspacePage::~KavelinMatureWorkspacePage() { disposeController(); }

// An empty result is the single sign for no workspace, whether the context is missing, nothing is
// strictly selected or the id is blank. The id is trimmed because it is compared with ==
// elsewhere: " ws-7 " becomes "ws-7", and an id of spaces becomes empty and leads to the closed
// page.
QString KavelinMatureWorkspacePage::workspaceIdOf(const KavelinMatureWorkspacePageInputs &inputs) const {
    if (!inputs.accessContext) return {};
    const std::optional<KavelinWorkspaceContext> selected = inputs.accessContext->selectedWorkspaceStrict();
    return selected ? selected->workspaceId.trimmed() : QString();
}

// Builds the state of one workspace from the bottom up: filters and repository first, then the
// controller that uses them, then the notices, outbox and actions that use the controller. It
// expects the previous set to be gone, so a switch must call disposeController first. With an
// empty id nothing is created, and _controller stays null, which the other methods test for.
void KavelinMatureWorkspacePage::createController() {
    if (_workspaceId.isEmpty()) {
        _body->setCurrentWidget(_closedPage);
        return;
    }
    std::shared_ptr<PreferencesStore> preferences = _services.preferences;
    if (!preferences)
        if (PluginRegistry *registry = CompositionSlot<PluginRegistry>::getOrNull()) preferences = registry->get<PreferencesStore>();
    _filters = std::make_unique<KavelinMatureFilterState>(_workspaceId, std::move(preferences), _services.clock);
    _repository = _services.makeRepository ? _services.makeRepository() : makeKavelinMatureInboxData(nullptr, *_services.clock);
    KavelinMatureWorkspaceController::Inputs inputs;
    inputs.workspaceId = _workspaceId;
    inputs.repository = _repository;
    // A raw pointer into _filters, so that object has to live longer than the controller.
    // disposeController keeps to this by resetting _filters last.
    inputs.filters = _filters.get();
    inputs.initialConversationId = _inputs.initialConversationId;
    inputs.meta = _services.meta;
    inputs.lastConversation = _services.lastConversation;
    inputs.clock = _services.clock;
    _controller = std::make_unique<KavelinMatureWorkspaceController>(std::move(inputs));
    _notices = std::make_unique<KavelinMatureNoticeController>(_services.clock);
    // Offered to the open conversation only: with none selected, notices are snack bars.
    KavelinMatureNoticeScope::install(_rightPane, _notices.get(), false);
    createOutbox();
    // Starts from a fresh value so no pointer of an earlier workspace survives in it. The struct
    // then carries raw pointers to the notices, outbox and reply check, which stay valid only
    // until disposeController resets those members.
    _chatScreen = KavelinMatureChatScreen();
    _chatScreen.notices = _notices.get();
    _chatScreen.outbox = _outbox.get();
    _chatScreen.transport = std::make_shared<const KavelinWorkspaceComposerTransport>(nullptr, *_services.clock);
    // The local shared pointer lets the closure own the object itself instead of reaching it
    // through the page. A copy of the chat screen can therefore still call it after the page has
    // dropped _ownership.
    const std::shared_ptr<KavelinMatureSendOwnership> ownership = _ownership;
    _chatScreen.ensureCurrentActor = [ownership](QString conversationId, QString workspaceId) {
        return ownership->ensureCurrentActor(std::move(conversationId), std::move(workspaceId));
    };
    _chatScreen.replyCapability = _replyCapability.get();
    // The hook sees the finished wiring and may replace parts of it. The actions field is the
    // exception: it is assigned further down, after the hook, so a value put there now would be
    // overwritten.
    if (_services.chatScreen) _services.chatScreen(*_controller, _chatScreen);
    // Another selection, or the same one with another owner, asks the reply permission again:
    // before the new panel starts its own reads, so that question leaves first.
    _replySyncChanged = connect(_controller.get(), &KavelinMatureWorkspaceController::changed, this, [this]() {
        if (_controller && _replyCapability) _replySync->sync(*_controller, *_replyCapability);
    });
    _changed = connect(_controller.get(), &KavelinMatureWorkspaceController::changed, this,
                       &KavelinMatureWorkspacePage::syncPanes);
    // Every conversation action of the screen through one coordinator; a test's own handlers win.
    KavelinMatureActionCoordinator::Inputs actionInputs;
    actionInputs.controller = _controller.get();
    actionInputs.service = _services.actionsService
                               ? _services.actionsService
                               : std::make_shared<KavelinWorkspaceActionsService>(
                                     std::make_shared<KavelinWorkspaceActionTransport>(nullptr, _services.clock));
    // The hook may fill in just some of the prompts. The coordinator's constructor gives the empty
    // ones their default dialogs.
    if (_services.actionPrompts) _services.actionPrompts(actionInputs.prompts);
    _actions = std::make_shared<KavelinMatureActionCoordinator>(std::move(actionInputs));
    _chatScreen.actions = _actions;
    const KavelinMatureConversationActions &given = _services.actions;
    // The choice is all or nothing. One of these five handlers is enough for the supplied set to
    // be used whole, with its gaps, and a set that has none of the five is ignored in favour of
    // the coordinator's handlers, even if it holds another one such as block.
    const bool givenActions = given.take || given.assign || given.archive || given.markRead || given.setLabels;
    _listPanel->setActions(givenActions ? _services.actions : _actions->conversationActions(_listPanel));
    _listPanel->setController(_controller.get());
    _listPanel->setCoordinator(_actions.get());
    _listPanel->setOutbox(_outbox.get());
    _emptyChat->setController(_controller.get());
    _body->setCurrentWidget(_split);
    // Called once by hand so the panes are right before the controller has signalled anything. The
    // connections are in place before initialize runs, so whatever it publishes reaches syncPanes.
    // The returned task is not awaited.
    syncPanes();
    Task<void> start = _controller->initialize();
    Q_UNUSED(start);
}

// Takes the workspace state apart in the reverse sense of its use: signals first, then the widgets
// that look at it, then the objects, with the controller, repository and filters last. Each step
// tolerates a missing object, so it can run for the closed page and again from the destructor.
void KavelinMatureWorkspacePage::disposeController() {
    // Cut first, so that nothing published during the teardown can make syncPanes build a new chat
    // panel on objects that are about to go.
    if (_changed) disconnect(_changed);
    if (_replySyncChanged) disconnect(_replySyncChanged);
    _listPanel->setController(nullptr);
    _listPanel->setOutbox(nullptr);
    _emptyChat->setController(nullptr);
    if (_chatPanel) {
        // Deleted at once and not with deleteLater. The panel was given a reference to the
        // controller and raw pointers to the notices and outbox, and a deferred deletion would
        // leave it alive after they are destroyed further down.
        delete _chatPanel;
        _chatPanel = nullptr;
    }
    // Without this, a later selection with the same key would look unchanged to syncPanes and no
    // panel would be built for it.
    _chatKey.clear();
    if (_controller) _controller->dispose();
    // The scope on the right pane holds the raw notice pointer, so it is emptied before _notices
    // is reset.
    KavelinMatureNoticeScope::install(_rightPane, nullptr, false);
    _chatScreen = KavelinMatureChatScreen();
    _actions.reset();
    if (_notices) _notices->dispose();
    _notices.reset();
    // Sends already started finish on their own; nobody here hears of them any more.
    if (_outbox) _outbox->dispose();
    _outbox.reset();
    _ownership.reset();
    if (_replyCapability) _replyCapability->dispose();
    _replyCapability.reset();
    _replySync.reset();
    // The controller goes before the repository and the filters because it was handed both, the
    // filters as a plain pointer.
    _controller.reset();
    _repository.reset();
    _filters.reset();
}

namespace mature_page {

// A free coroutine with its parameters taken by value, so its frame owns what it needs while the
// load is running, and the weak controller pointer turns null if the screen goes. Only the sent id
// is trimmed; the other one was already trimmed by workspaceIdOf. So "ws-1 " matches "ws-1" and
// reloads, while "ws-2" returns at once.
Task<void> refreshAfterAcceptedSend(QPointer<KavelinMatureWorkspaceController> controller, QString workspaceId,
                                    QString sentWorkspaceId) {
    // A send of the previous workspace may end after a switch: nothing to refresh then.
    if (!controller || sentWorkspaceId.trimmed() != workspaceId) co_return;
    KavelinMatureWorkspaceController::LoadOptions options;
    options.silent = true;
    co_await controller->load(true, options);
}

// The outbox holds this behind a weak pointer, so its callback does not keep the ownership object
// alive after the page has dropped it; the answer is then no. Once locked, the shared pointer sits
// in the coroutine frame and keeps the object alive across the await. The argument order changes
// here from workspace first to conversation first, and since both are strings the compiler would
// not catch a mix-up.
Task<bool> takeWhenAsked(std::weak_ptr<KavelinMatureSendOwnership> ownership, QString workspaceId, QString conversationId) {
    const std::shared_ptr<KavelinMatureSendOwnership> owner = ownership.lock();
    if (!owner) co_return false;
    co_return co_await owner->takeWhenAsked(std::move(conversationId), std::move(workspaceId));
}

} // namespace mature_page

// The callbacks made here capture local copies and weak pointers, not the page's members. A
// callback that runs after a switch therefore still speaks of the workspace it was made for, and
// cannot pick up the id of the next one.
void KavelinMatureWorkspacePage::createOutbox() {
    QPointer<KavelinMatureWorkspacePage> self = this;
    QPointer<KavelinMatureWorkspaceController> controller = _controller.get();
    const QString workspaceId = _workspaceId;
    const std::shared_ptr<const KavelinAccessContext> access = _inputs.accessContext;
    KavelinMatureSendOwnership::TakeConversation take = _services.takeConversation;
    if (!take) {
        auto service = std::make_shared<KavelinWorkspaceActionsService>(
            std::make_shared<KavelinWorkspaceActionTransport>(nullptr, _services.clock));
        // The closure shares ownership of the service, so the service lives as long as someone can
        // still call the handler.
        take = [service](QString workspaceId, QString conversationId) {
            return service->takeConversation(std::move(workspaceId), std::move(conversationId));
        };
    }
    KavelinMatureSendOwnership::ConfirmTakeOver confirm = _services.confirmTakeOver;
    // The page is captured weakly, so a question raised after the page is gone passes a null
    // parent and not a dangling one.
    if (!confirm)
        confirm = [self](QString ownerName) { return showKavelinMatureTakeOverDialog(self.data(), std::move(ownerName)); };
    _ownership = std::make_shared<KavelinMatureSendOwnership>(controller, std::move(take), std::move(confirm));
    const std::weak_ptr<KavelinMatureSendOwnership> ownership = _ownership;

    KavelinMatureOutboxController::Inputs inputs;
    // After an accepted send the list reloads quietly (preview, order) for this workspace only.
    inputs.onAccepted = [controller, workspaceId](QString sentWorkspaceId, QString) {
        return mature_page::refreshAfterAcceptedSend(controller, workspaceId, std::move(sentWorkspaceId));
    };
    // The sender's role comes from the signed-in access context only: unknown sends nothing.
    inputs.actorSnapshot = [controller, access, workspaceId]() {
        const KavelinOutboxActorSnapshot agent =
            KavelinOutboxActorSnapshot::fromAgents(controller ? controller->agents : QList<KavelinSupportAgent>());
        return access ? agent.withAccessRole(*access, workspaceId) : KavelinOutboxActorSnapshot();
    };
    // Taken only when the backend answers that the reply needs the conversation assigned.
    inputs.takeConversation = [ownership](QString workspaceId, QString conversationId) {
        return mature_page::takeWhenAsked(ownership, std::move(workspaceId), std::move(conversationId));
    };
    inputs.clock = &_controller->clock();
    _outbox = std::make_unique<KavelinMatureOutboxController>(std::move(inputs));

    KavelinMatureReplyCapability::Load capabilities = _services.conversationCapabilities;
    if (!capabilities) {
        auto service = std::make_shared<KavelinWorkspaceActionsService>(
            std::make_shared<KavelinWorkspaceActionTransport>(nullptr, _services.clock));
        capabilities = [service](QString workspaceId, QString conversationId) {
            return service->capabilities(std::move(workspaceId), std::optional<QString>(std::move(conversationId)));
        };
    }
    _replyCapability =
        std::make_unique<KavelinMatureReplyCapability>(std::move(capabilities), workspaceId, _controller->clock());
    // A new object per workspace starts without a remembered key, so nothing left over from the
    // previous workspace can pass for an unchanged selection.
    _replySync = std::make_unique<KavelinMatureReplySelectionSync>();
}

// Within the same workspace the controller, loaded rows and chat panel are kept, and just a
// changed initial conversation is applied. Going from (A, c1) to (A, c2) focuses c2; going from
// (A, c1) to (B, c9) rebuilds everything, and c9 reaches the new controller through its inputs.
void KavelinMatureWorkspacePage::updateInputs(KavelinMatureWorkspacePageInputs inputs) {
    const QString workspaceId = workspaceIdOf(inputs);
    const std::optional<QString> conversation = inputs.initialConversationId;
    // Compared before the move below, which overwrites the old value.
    const bool conversationChanged = conversation != _inputs.initialConversationId;
    _inputs = std::move(inputs);
    if (workspaceId == _workspaceId) {
        if (conversationChanged && _controller) {
            Task<void> focus = _controller->applyInitialConversationId(conversation);
            Q_UNUSED(focus);
        }
        return;
    }
    // The old set is taken down while _workspaceId still names its workspace. The id and the popup
    // scope change next, and creation comes last because it reads the new id.
    disposeController();
    _workspaceId = workspaceId;
    _popupHost->setScope(workspaceId);
    createController();
}

bool KavelinMatureWorkspacePage::isTwoPane() const { return width() >= kTwoPaneWidth; }

// Brings the right pane and the visibility of both panes in line with the controller's selection.
// It runs on each change signal and each resize, so it must be cheap when nothing relevant
// changed: the chat panel is replaced only when the key differs.
void KavelinMatureWorkspacePage::syncPanes() {
    if (!_controller) return;
    const std::optional<KavelinWorkspaceInboxItem> selected = _controller->selectedItem();
    // Workspace and conversation joined, for instance "ws-1:42", or empty without a selection. A
    // new message in the open conversation changes the row but not the key, so the panel and what
    // the agent is doing in it stay.
    const QString key = selected ? _workspaceId + QLatin1Char(':') + selected->conversation->id : QString();
    // Before the pane is built: its notice host looks for the enabled scope.
    if (KavelinMatureNoticeScope *scope = KavelinMatureNoticeScope::of(_rightPane)) scope->setEnabled(selected.has_value());
    if (key != _chatKey) {
        if (_chatPanel) {
            _rightStack->removeWidget(_chatPanel);
            // Its reads are given up now, not when the deferred deletion comes round: a quick
            // switch leaves none of them holding a connection the next conversation needs.
            for (KavelinMatureChatPanel *panel : _chatPanel->findChildren<KavelinMatureChatPanel *>())
                panel->state().dispose();
            // findChildren looks below the widget but not at the widget itself. This line covers a
            // factory that returned the chat panel directly and not wrapped in another widget.
            if (auto *panel = qobject_cast<KavelinMatureChatPanel *>(_chatPanel.data())) panel->state().dispose();
            // Deferred, because the change may have been raised from one of this panel's own
            // handlers, which still has to return into a living object.
            _chatPanel->deleteLater();
            _chatPanel = nullptr;
        }
        _chatKey = key;
        if (selected) {
            // The factory may return null. The key is already stored by then, so it is not asked
            // again for this conversation until the selection changes, and the empty chat is shown
            // meanwhile.
            _chatPanel = _services.chatPanel
                             ? _services.chatPanel(*_controller, *selected, _chatScreen, _rightPane)
                             : new mature_page::ConversationHeaderPane(*selected, *_services.clock, _rightPane);
            if (_chatPanel) _rightStack->addWidget(_chatPanel);
        }
    }
    _rightStack->setCurrentWidget(_chatPanel ? _chatPanel.data() : static_cast<QWidget *>(_emptyChat));
    if (isTwoPane()) {
        _listPanel->show();
        _rightPane->show();
    } else {
        // One pane: the list, or the open conversation in its place.
        _listPanel->setVisible(!selected);
        _rightPane->setVisible(selected.has_value());
    }
}

// A resize can cross the two-pane width, and syncPanes is what moves between both panes side by
// side and a single one.
void KavelinMatureWorkspacePage::resizeEvent(QResizeEvent *event) {
    QWidget::resizeEvent(event);
    syncPanes();
}

void KavelinMatureWorkspacePage::paintEvent(QPaintEvent *) {
    QPainter painter(this);
    painter.fillRect(rect(), kavelinThemeOf(this).scaffold);
}

} // namespace kavelin::mature_workspace

// The conversation actions (kavelin_mature_action_coordinator.h).
#include "mature_workspace/kavelin_mature_action_coordinator.h"

#include "mature_workspace/kavelin_confidential_composer_section.h"
#include "mature_workspace/kavelin_mature_action_dialogs.h"
#include "mature_workspace/kavelin_mature_filter_state.h"
#include "mature_workspace/kavelin_mature_inbox_data.h"
#include "mature_workspace/kavelin_mature_notice_show.h"
#include "mature_workspace/kavelin_mature_workspace_controller.h"
#include "message/team_inbox/mutations/conversation_mutation_lane.h"
#include "runtime/json/json.h"
#include "workspace_actions/kavelin_label_catalog.h"
#include "workspace_actions/kavelin_workspace_actions_service.h"
#include "workspace_inbox/kavelin_workspace_inbox_errors.h"

#include <QDateTime>
#include <QHash>
#include <QSet>
#include <QWidget>
#include <exception>

namespace kavelin::mature_workspace {

namespace mature_actions {

using Controller = QPointer<KavelinMatureWorkspaceController>;

// Turns blank text into no value, so a missing field of an agent is stored as absent and not as an
// empty string. "  Ana " gives "Ana" and "   " gives nothing.
std::optional<QString> nonBlank(const QString &text) {
    const QString trimmed = text.trimmed();
    return trimmed.isEmpty() ? std::nullopt : std::optional<QString>(trimmed);
}

void tell(const KavelinMatureActionPrompts &prompts, const QPointer<QWidget> &context, const QString &message) {
    // A gone caller hears nothing; the row change and the refresh happened all the same.
    if (!context || !prompts.notify) return;
    prompts.notify(context.data(), message);
}

// The common course of an action: open a mutation, change the row at once if asked to, call the
// backend, then close the mutation and refresh or undo. The result says whether the backend call
// went through; a failed refresh afterwards changes only the notice. The action is a by-value
// parameter on purpose: a coroutine lambda reads its captures from the closure object, and the
// frame keeps that object alive until the call has ended.
Task<bool> runMutation(Controller controller, QPointer<QWidget> context, std::function<Task<void>()> action,
                       QString successMessage, KavelinMatureActionRunner::Optimistic optimistic,
                       std::function<void()> afterSuccess, bool refreshOnFailure, KavelinMatureActionPrompts prompts) {
    if (!controller || controller->disposed) co_return false;
    controller->beginMutation();
    std::optional<KavelinWorkspaceInboxItem> saved;
    bool failed = false;
    try {
        // If the row change itself throws, nothing was saved to put back and the backend is never
        // called; the flow goes straight to the failure branch.
        if (optimistic) saved = optimistic();
    } catch (...) {
        saved.reset();
        failed = true;
    }
    if (!failed) {
        try {
            Task<void> step = action();
            co_await std::move(step);
        } catch (...) {
            failed = true;
        }
    }
    // The controller may have gone or been disposed during the await. There is then no list to
    // correct and no notice to give, but the caller still learns how the call ended.
    if (!controller || controller->disposed) co_return !failed;
    if (!failed) {
        // The mutation has to be closed before the refresh, because the controller starts no list
        // load while one is open. The follow-up step runs in between, so the selection or the row
        // is already settled when the list reloads.
        controller->endMutation();
        if (afterSuccess) afterSuccess();
        bool refreshed = true;
        try {
            Task<void> refresh = controller->refreshAfterMutation();
            co_await std::move(refresh);
        } catch (...) {
            refreshed = false;
        }
        // The change was accepted but the list may be out of date, either because the refresh
        // threw or because it left an error on the controller. The agent reads that the refresh
        // failed, and the result remains true so that nobody repeats an action that worked.
        const bool degraded = !refreshed || (controller && (controller->inboxError || controller->controlsError));
        tell(prompts, context, degraded ? action_texts::refreshFailed : successMessage);
        co_return true;
    }
    // The old row is put back while the mutation is still open, so no list load can start in
    // between and then be overwritten by the older row.
    if (saved) controller->restoreConversation(*saved);
    controller->endMutation();
    if (refreshOnFailure) {
        try {
            Task<void> refresh = controller->refreshAfterMutation();
            co_await std::move(refresh);
        } catch (...) {
        }
    }
    tell(prompts, context, action_texts::failed);
    co_return false;
}

// Each prompt is filled separately, so a caller can replace one dialog and keep the defaults for
// the rest.
KavelinMatureActionPrompts withDefaults(KavelinMatureActionPrompts prompts) {
    const KavelinMatureActionPrompts defaults = kavelinMatureDefaultActionPrompts();
    if (!prompts.confirm) prompts.confirm = defaults.confirm;
    if (!prompts.pickAgent) prompts.pickAgent = defaults.pickAgent;
    if (!prompts.editLabels) prompts.editLabels = defaults.editLabels;
    if (!prompts.filterLabels) prompts.filterLabels = defaults.filterLabels;
    if (!prompts.notify) prompts.notify = defaults.notify;
    return prompts;
}

// The controllers whose completion of a conversation is running.
QHash<const KavelinMatureWorkspaceController *, QSet<QString>> &completionsInProgress() {
    static QHash<const KavelinMatureWorkspaceController *, QSet<QString>> running;
    return running;
}

} // namespace mature_actions

KavelinMatureActionPrompts kavelinMatureDefaultActionPrompts() {
    KavelinMatureActionPrompts prompts;
    prompts.confirm = [](QWidget *context, QString title, QString body, QString confirmLabel) {
        return showKavelinMatureConfirmDialog(context, std::move(title), std::move(body), std::move(confirmLabel));
    };
    prompts.pickAgent = [](QWidget *context, QList<KavelinSupportAgent> agents, std::optional<QString> current) {
        return showKavelinMatureAgentPicker(context, std::move(agents), std::move(current));
    };
    prompts.editLabels = [](QWidget *context, QList<KavelinWorkspaceLabel> labels, QStringList selected,
                            std::function<Task<void>(QStringList)> save) {
        return showKavelinMatureLabelPicker(context, std::move(labels), std::move(selected), std::move(save));
    };
    prompts.filterLabels = [](QWidget *context, QList<KavelinWorkspaceLabel> labels, QStringList selected) {
        return showKavelinMatureLabelFilter(context, std::move(labels), std::move(selected));
    };
    prompts.notify = [](const QWidget *context, QString message) { showKavelinMatureNotice(context, message); };
    return prompts;
}

KavelinMatureActionRunner::KavelinMatureActionRunner(KavelinMatureWorkspaceController *controller,
                                                     KavelinMatureActionPrompts prompts)
    : _controller(controller), _prompts(std::move(prompts)) {}

// The address in hexadecimal, so a controller at 0x1f0 gives "workspace-controller:1f0". Two
// screens open on the same workspace get different keys.
QString KavelinMatureActionRunner::laneKey(const KavelinMatureWorkspaceController *controller) {
    return QStringLiteral("workspace-controller:") + QString::number(quintptr(controller), 16);
}

// Copies the controller, the prompts and the arguments into the closure before the one await, so
// nothing after that point reads the runner's members. A missing or disposed controller gives
// false without a notice.
Task<bool> KavelinMatureActionRunner::mutate(QPointer<QWidget> context, std::function<Task<void>()> action,
                                             QString successMessage, Optimistic optimistic,
                                             std::function<void()> afterSuccess, bool refreshOnFailure) {
    mature_actions::Controller controller = _controller;
    if (!controller || controller->disposed) co_return false;
    const QString lane = laneKey(controller.data());
    const QString revisionKey = controller->workspaceId();
    KavelinMatureActionPrompts prompts = _prompts;
    std::function<Task<bool>()> change = [controller, context, action, successMessage, optimistic, afterSuccess,
                                          refreshOnFailure, prompts]() {
        return mature_actions::runMutation(controller, context, action, successMessage, optimistic, afterSuccess,
                                           refreshOnFailure, prompts);
    };
    const bool ok = co_await message::ConversationMutationLane::instance().run<bool>(lane, revisionKey, std::move(change));
    co_return ok;
}

// Nothing is changed before the agent agrees, so a cancel needs no undo. Without a confirm prompt
// the answer counts as no. The final false means that a failure just restores the saved row and
// does not also reload the list.
Task<bool> KavelinMatureActionRunner::confirmedMutation(QPointer<QWidget> context, std::function<Task<void>()> action,
                                                        QString successMessage, QString title, QString body,
                                                        QString confirmLabel, Optimistic optimistic,
                                                        std::function<void()> afterSuccess) {
    if (!_prompts.confirm) co_return false;
    Task<bool> asked = _prompts.confirm(context.data(), std::move(title), std::move(body), std::move(confirmLabel));
    const bool yes = co_await std::move(asked);
    // A yes is dropped if the widget that asked has disappeared in the meantime, so no change
    // starts on behalf of a closed view.
    if (!yes || !context) co_return false;
    Task<bool> run = mutate(context, std::move(action), std::move(successMessage), std::move(optimistic),
                            std::move(afterSuccess), false);
    const bool ok = co_await std::move(run);
    co_return ok;
}

namespace kavelin_optimistic {

// Writes the agent into the loaded row and returns what updateConversation hands back. take and
// assign call it after the backend has accepted, with no saved row for an undo.
std::optional<KavelinWorkspaceInboxItem> assign(KavelinMatureWorkspaceController &controller, const QString &conversationId,
                                                const KavelinSupportAgent &agent, bool isCurrentActor,
                                                bool preserveSelected) {
    const Instant now = controller.clock().now();
    return controller.updateConversation(
        conversationId,
        [&](const KavelinWorkspaceConversation &c) {
            return c.copyWith([&](KavelinWorkspaceConversationFields &f) {
                f.assignedToMemberId = mature_actions::nonBlank(agent.memberId);
                f.assignedAgentId = mature_actions::nonBlank(agent.agentId);
                f.assignedProfileId = mature_actions::nonBlank(agent.profileId);
                f.assignedDisplayName = mature_actions::nonBlank(agent.displayName);
                f.assignedBadgeText = mature_actions::nonBlank(agent.badgeText);
                f.assignedColorHex = mature_actions::nonBlank(agent.badgeColor);
                f.assignedAt = now;
                // take passes true because the current agent is the new owner. assign passes
                // false, and the comparison then catches agents who pick themselves: with
                // requester "a7" and picked agent "a7" the row is marked as theirs, and with no
                // known requester it is not.
                f.isAssignedToMe = isCurrentActor || (f.requesterAgentId && *f.requesterAgentId == agent.agentId);
            });
        },
        preserveSelected);
}

// Clears exactly the fields that assign above writes. A field added there has to be added here
// too, or a released row would still show part of its former owner.
std::optional<KavelinWorkspaceInboxItem> unassign(KavelinMatureWorkspaceController &controller, const QString &conversationId) {
    return controller.updateConversation(conversationId, [](const KavelinWorkspaceConversation &c) {
        return c.copyWith([](KavelinWorkspaceConversationFields &f) {
            f.assignedToMemberId.reset();
            f.assignedAgentId.reset();
            f.assignedProfileId.reset();
            f.assignedDisplayName.reset();
            f.assignedBadgeText.reset();
            f.assignedColorHex.reset();
            f.assignedAt.reset();
            f.isAssignedToMe = false;
        });
    });
}

std::optional<KavelinWorkspaceInboxItem> toggleBlacklisted(KavelinMatureWorkspaceController &controller,
                                                           const QString &conversationId) {
    return controller.updateConversation(conversationId, [](const KavelinWorkspaceConversation &c) {
        return c.copyWith([](KavelinWorkspaceConversationFields &f) { f.isBlacklisted = !f.isBlacklisted; });
    });
}

// The reason follows the flag, so a row that is not blocked carries none. The text is a local
// marker, written before the backend has answered.
std::optional<KavelinWorkspaceInboxItem> toggleBlocked(KavelinMatureWorkspaceController &controller, const QString &conversationId) {
    return controller.updateConversation(conversationId, [](const KavelinWorkspaceConversation &c) {
        return c.copyWith([](KavelinWorkspaceConversationFields &f) {
            f.isBlocked = !f.isBlocked;
            if (f.isBlocked) f.blockedReason = QStringLiteral("workspace_action");
            else f.blockedReason.reset();
        });
    });
}

std::optional<KavelinWorkspaceInboxItem> toggleArchived(KavelinMatureWorkspaceController &controller, const QString &conversationId) {
    return controller.updateConversation(conversationId, [](const KavelinWorkspaceConversation &c) {
        return c.copyWith([](KavelinWorkspaceConversationFields &f) { f.isArchived = !f.isArchived; });
    });
}

// Marking unread keeps a count that is already there and otherwise makes it one: 0 becomes 1 and 5
// stays 5. Marking read sets 0.
std::optional<KavelinWorkspaceInboxItem> setUnread(KavelinMatureWorkspaceController &controller, const QString &conversationId,
                                                   bool unread) {
    return controller.updateConversation(conversationId, [unread](const KavelinWorkspaceConversation &c) {
        return c.copyWith([unread](KavelinWorkspaceConversationFields &f) {
            f.unreadCount = unread ? std::max<qint64>(f.unreadCount, 1) : 0;
        });
    });
}

} // namespace kavelin_optimistic

KavelinMatureActionCoordinator::KavelinMatureActionCoordinator(Inputs inputs)
    : _controller(inputs.controller), _service(std::move(inputs.service)),
      _prompts(mature_actions::withDefaults(std::move(inputs.prompts))) {
    if (!_service) _service = std::make_shared<KavelinWorkspaceActionsService>();
}

// True means refused, and the agent has already been told, so the caller just has to stop. block
// and blacklist ask this before they build anything, and the confirm dialog never opens for such a
// row.
bool KavelinMatureActionCoordinator::denyForeign(QPointer<QWidget> context, const KavelinWorkspaceInboxItem &item) const {
    if (!KavelinConfidentialComposerSection::isForeign(item)) return false;
    mature_actions::tell(_prompts, context, action_texts::foreign);
    return true;
}

// The row is updated inside the action, after the backend has answered, because the owner to show
// comes from that answer. There is no optimistic step, so a failure leaves the row as it was.
Task<void> KavelinMatureActionCoordinator::take(QPointer<QWidget> context, KavelinWorkspaceInboxItem item) {
    mature_actions::Controller controller = _controller;
    if (!controller) co_return;
    const std::shared_ptr<KavelinWorkspaceActionsService> service = _service;
    const QString workspaceId = controller->workspaceId();
    const QString id = item.conversation->id;
    std::function<Task<void>()> action = [service, controller, workspaceId, id]() -> Task<void> {
        const KavelinSupportAgent agent = co_await service->takeConversation(workspaceId, id);
        if (controller && !controller->disposed) kavelin_optimistic::assign(*controller, id, agent, true);
    };
    Task<bool> run = runner().mutate(context, std::move(action), QStringLiteral("Conversation prise en charge."));
    co_await std::move(run);
}

// Offers the selectable agents from the controller's list with the current assignee marked. After
// the picker closes, the context and the controller are checked again, since the screen may have
// been closed or switched while it was open.
Task<void> KavelinMatureActionCoordinator::assign(QPointer<QWidget> context, KavelinWorkspaceInboxItem item) {
    mature_actions::Controller controller = _controller;
    if (!controller || !_prompts.pickAgent) co_return;
    QList<KavelinSupportAgent> agents;
    for (const KavelinSupportAgent &agent : controller->agents)
        if (agent.isSelectable()) agents << agent;
    Task<std::optional<KavelinSupportAgent>> picking =
        _prompts.pickAgent(context.data(), agents, item.conversation->assignedAgentId);
    const std::optional<KavelinSupportAgent> picked = co_await std::move(picking);
    if (!picked || !context || !controller || controller->disposed) co_return;
    const std::shared_ptr<KavelinWorkspaceActionsService> service = _service;
    const QString workspaceId = controller->workspaceId();
    const QString id = item.conversation->id;
    const KavelinSupportAgent agent = *picked;
    std::function<Task<void>()> action = [service, controller, workspaceId, id, agent]() -> Task<void> {
        co_await service->assignConversation(agent.agentId, id, mature_actions::nonBlank(agent.profileId), workspaceId);
        // Reached only if the backend call did not throw. The controller is checked again because
        // it may have been disposed during the await.
        if (controller && !controller->disposed) kavelin_optimistic::assign(*controller, id, agent, false, true);
    };
    // The two empty arguments are the optimistic change and the follow-up. The final true reloads
    // the list after a failure, because there is no saved row to restore and the server's state
    // may differ from what is shown.
    Task<bool> run = runner().mutate(context, std::move(action), QStringLiteral("Conversation assignée."), {}, {}, true);
    co_await std::move(run);
}

Task<void> KavelinMatureActionCoordinator::unassign(QPointer<QWidget> context, KavelinWorkspaceInboxItem item) {
    mature_actions::Controller controller = _controller;
    if (!controller) co_return;
    const std::shared_ptr<KavelinWorkspaceActionsService> service = _service;
    const QString workspaceId = controller->workspaceId();
    const QString id = item.conversation->id;
    std::function<Task<void>()> action = [service, controller, workspaceId, id]() -> Task<void> {
        co_await service->unassignConversation(workspaceId, id);
        if (controller && !controller->disposed) kavelin_optimistic::unassign(*controller, id);
    };
    Task<bool> run = runner().mutate(context, std::move(action), QStringLiteral("Assignation libérée."), {}, {}, true);
    co_await std::move(run);
}

// Serves both directions, and the row changes before the call, so the badge reacts at once. If the
// call fails, the runner puts the saved row back with its old count.
Task<void> KavelinMatureActionCoordinator::setUnread(QPointer<QWidget> context, KavelinWorkspaceInboxItem item, bool unread) {
    mature_actions::Controller controller = _controller;
    if (!controller) co_return;
    const std::shared_ptr<KavelinWorkspaceActionsService> service = _service;
    const QString workspaceId = controller->workspaceId();
    const QString id = item.conversation->id;
    std::function<Task<void>()> action = [service, workspaceId, id, unread]() {
        return service->setConversationUnread(id, unread, workspaceId);
    };
    KavelinMatureActionRunner::Optimistic optimistic = [controller, id, unread]() -> std::optional<KavelinWorkspaceInboxItem> {
        if (!controller) return std::nullopt;
        return kavelin_optimistic::setUnread(*controller, id, unread);
    };
    const QString message = unread ? QStringLiteral("Conversation marquée non lue.") : QStringLiteral("Conversation marquée lue.");
    Task<bool> run = runner().mutate(context, std::move(action), message, std::move(optimistic));
    co_await std::move(run);
}

Task<void> KavelinMatureActionCoordinator::blacklist(QPointer<QWidget> context, KavelinWorkspaceInboxItem item) {
    mature_actions::Controller controller = _controller;
    if (!controller || denyForeign(context, item)) co_return;
    const std::shared_ptr<KavelinWorkspaceActionsService> service = _service;
    const QString workspaceId = controller->workspaceId();
    const QString id = item.conversation->id;
    // Read once from the row the agent clicked. The call, the question and the success message all
    // use this value, so the dialog asks about the same change that is then sent.
    const bool listed = item.conversation->isBlacklisted;
    std::function<Task<void>()> action = [service, workspaceId, id, listed]() {
        return listed ? service->blacklistRemove(workspaceId, id) : service->blacklistAdd(workspaceId, id);
    };
    KavelinMatureActionRunner::Optimistic optimistic = [controller, id]() -> std::optional<KavelinWorkspaceInboxItem> {
        if (!controller) return std::nullopt;
        return kavelin_optimistic::toggleBlacklisted(*controller, id);
    };
    Task<bool> run = runner().confirmedMutation(
        context, std::move(action),
        listed ? QStringLiteral("Numéro retiré de la liste noire.") : QStringLiteral("Numéro ajouté à la liste noire."),
        listed ? QStringLiteral("Retirer de la liste noire ?") : QStringLiteral("Ajouter à la liste noire ?"),
        action_texts::defaultBody, QStringLiteral("Confirmer"), std::move(optimistic));
    co_await std::move(run);
}

Task<void> KavelinMatureActionCoordinator::block(QPointer<QWidget> context, KavelinWorkspaceInboxItem item) {
    mature_actions::Controller controller = _controller;
    if (!controller || denyForeign(context, item)) co_return;
    const std::shared_ptr<KavelinWorkspaceActionsService> service = _service;
    const QString workspaceId = controller->workspaceId();
    const QString id = item.conversation->id;
    // Fixed before the dialog opens. The closure carries it to the moment of the call, when the
    // optimistic step has already flipped the flag in the loaded row and reading it there would
    // choose the opposite call.
    const bool blocked = item.conversation->isBlocked;
    std::function<Task<void>()> action = [service, workspaceId, id, blocked]() {
        return blocked ? service->unblockWhatsappNumber(workspaceId, id) : service->blockWhatsappNumber(workspaceId, id);
    };
    KavelinMatureActionRunner::Optimistic optimistic = [controller, id]() -> std::optional<KavelinWorkspaceInboxItem> {
        if (!controller) return std::nullopt;
        return kavelin_optimistic::toggleBlocked(*controller, id);
    };
    Task<bool> run = runner().confirmedMutation(
        context, std::move(action), blocked ? QStringLiteral("Numéro débloqué.") : QStringLiteral("Numéro bloqué."),
        blocked ? QStringLiteral("Débloquer ce numéro ?") : QStringLiteral("Bloquer ce numéro WhatsApp ?"),
        action_texts::defaultBody, QStringLiteral("Confirmer"), std::move(optimistic));
    co_await std::move(run);
}

// Changes nothing in the loaded row itself and asks no question. What the agent sees afterwards
// comes from the refresh that follows a successful mutation.
Task<void> KavelinMatureActionCoordinator::purgeConversation(QPointer<QWidget> context, KavelinWorkspaceInboxItem item) {
    mature_actions::Controller controller = _controller;
    if (!controller) co_return;
    const std::shared_ptr<KavelinWorkspaceActionsService> service = _service;
    const QString workspaceId = controller->workspaceId();
    const QString id = item.conversation->id;
    std::function<Task<void>()> action = [service, workspaceId, id]() {
        return service->purgeConversationCache(workspaceId, id);
    };
    Task<bool> run = runner().mutate(context, std::move(action), QStringLiteral("Cache de la conversation purgé."));
    co_await std::move(run);
}

Task<void> KavelinMatureActionCoordinator::archive(QPointer<QWidget> context, KavelinWorkspaceInboxItem item) {
    mature_actions::Controller controller = _controller;
    if (!controller) co_return;
    const std::shared_ptr<KavelinWorkspaceActionsService> service = _service;
    const QString workspaceId = controller->workspaceId();
    const QString id = item.conversation->id;
    const bool archived = item.conversation->isArchived;
    std::function<Task<void>()> action = [service, workspaceId, id, archived]() {
        return archived ? service->unarchiveConversation(workspaceId, id) : service->archiveConversation(workspaceId, id);
    };
    KavelinMatureActionRunner::Optimistic optimistic = [controller, id]() -> std::optional<KavelinWorkspaceInboxItem> {
        if (!controller) return std::nullopt;
        return kavelin_optimistic::toggleArchived(*controller, id);
    };
    // Runs only after the backend has accepted. On a refusal the conversation stays open and its
    // row is put back, so the agent does not lose their place.
    std::function<void()> release = [controller, id]() {
        if (controller) controller->releaseConversationSelection(id);
    };
    Task<bool> run = runner().confirmedMutation(
        context, std::move(action),
        archived ? QStringLiteral("Conversation restaurée.") : QStringLiteral("Conversation archivée."),
        archived ? QStringLiteral("Restaurer la conversation ?") : QStringLiteral("Archiver la conversation ?"),
        action_texts::defaultBody, QStringLiteral("Confirmer"), std::move(optimistic), std::move(release));
    co_await std::move(run);
}

// Has no optimistic step: the row is dismissed from the list after the backend has confirmed. A
// failed deletion therefore never makes the row vanish and come back.
Task<void> KavelinMatureActionCoordinator::deleteRequest(QPointer<QWidget> context, KavelinWorkspaceInboxItem item) {
    mature_actions::Controller controller = _controller;
    if (!controller) co_return;
    const std::shared_ptr<KavelinWorkspaceActionsService> service = _service;
    const QString workspaceId = controller->workspaceId();
    const QString id = item.conversation->id;
    std::function<Task<void>()> action = [service, workspaceId, id]() {
        return service->deleteConversationRequest(id, workspaceId);
    };
    std::function<void()> dismiss = [controller, id]() {
        if (controller) controller->dismissConversation(id);
    };
    Task<bool> run = runner().confirmedMutation(
        context, std::move(action), QStringLiteral("Conversation supprimée."), QStringLiteral("Supprimer la conversation ?"),
        QStringLiteral("La conversation sera retirée de ce workspace. Elle pourra réapparaître si elle reçoit un nouveau message."),
        QStringLiteral("Supprimer"), {}, std::move(dismiss));
    co_await std::move(run);
}

// Uses the same archive call as archive() but goes through mutate directly, so no question comes
// first. The selection is released after success, as it is there.
Task<void> KavelinMatureActionCoordinator::finishDirectly(QPointer<QWidget> context, KavelinWorkspaceInboxItem item) {
    mature_actions::Controller controller = _controller;
    if (!controller) co_return;
    const std::shared_ptr<KavelinWorkspaceActionsService> service = _service;
    const QString workspaceId = controller->workspaceId();
    const QString id = item.conversation->id;
    std::function<Task<void>()> action = [service, workspaceId, id]() { return service->archiveConversation(workspaceId, id); };
    KavelinMatureActionRunner::Optimistic optimistic = [controller, id]() -> std::optional<KavelinWorkspaceInboxItem> {
        if (!controller) return std::nullopt;
        return kavelin_optimistic::toggleArchived(*controller, id);
    };
    std::function<void()> release = [controller, id]() {
        if (controller) controller->releaseConversationSelection(id);
    };
    Task<bool> run = runner().mutate(context, std::move(action), QStringLiteral("Conversation terminée."),
                                     std::move(optimistic), std::move(release));
    co_await std::move(run);
}

namespace mature_actions {

// Writes one label selection through the runner; refuses a change of the Queue Delay label.
Task<void> saveLabels(KavelinMatureActionRunner runner, Controller controller,
                      std::shared_ptr<KavelinWorkspaceActionsService> service, QPointer<QWidget> context, QString id,
                      QStringList current, QList<KavelinWorkspaceLabel> catalogue, QStringList ids) {
    // Checked before anything is sent, by comparing the labels at opening with the chosen ones.
    // The text of this exception is what the picker may show to the agent.
    if (kavelinQueueDelayLabelMembershipChanged(current, catalogue, ids))
        throw workspace_actions::KavelinWorkspaceStateError(action_texts::queueDelayLabel);
    if (!controller) throw workspace_actions::KavelinWorkspaceStateError(QStringLiteral("LABEL_WRITE_UNCONFIRMED"));
    const QString workspaceId = controller->workspaceId();
    std::function<Task<void>()> action = [service, controller, workspaceId, id, ids]() -> Task<void> {
        // The row is filled from the labels the backend returns and not from the ids that were
        // ticked, so it shows what was really stored. Nothing is written to the row before that
        // answer.
        const QList<KavelinWorkspaceLabel> confirmed = co_await service->setConversationLabelsConfirmed(id, ids, workspaceId);
        if (!controller || controller->disposed) co_return;
        QList<KavelinConversationLabel> labels;
        for (const KavelinWorkspaceLabel &label : confirmed) {
            KavelinConversationLabel entry;
            entry.id = label.id;
            entry.name = label.name;
            if (!label.color.isEmpty()) entry.color = label.color;
            labels << entry;
        }
        controller->updateConversation(
            id,
            [&](const KavelinWorkspaceConversation &c) {
                return c.copyWith([&](KavelinWorkspaceConversationFields &f) { f.labels = labels; });
            },
            true);
    };
    Task<bool> run = runner.mutate(context, std::move(action), QStringLiteral("Étiquettes mises à jour."), {}, {}, true);
    const bool ok = co_await std::move(run);
    // The runner catches errors and reports them as false. Throwing here turns that result back
    // into the exception the picker waits for.
    if (!ok) throw workspace_actions::KavelinWorkspaceStateError(QStringLiteral("LABEL_WRITE_UNCONFIRMED"));
}

// Holds the controllers whose label editor is open. The addresses serve as keys only, so removing
// one is still valid after its controller has been destroyed.
QSet<const KavelinMatureWorkspaceController *> &openLabelEditors() {
    static QSet<const KavelinMatureWorkspaceController *> open;
    return open;
}

} // namespace mature_actions

// Opens the label editor for one conversation and stays suspended until it closes. The controller
// is marked as busy for that time, and a second request for the same screen returns without a
// message.
Task<void> KavelinMatureActionCoordinator::setLabels(QPointer<QWidget> context, KavelinWorkspaceInboxItem item) {
    mature_actions::Controller controller = _controller;
    if (!controller || !_prompts.editLabels) co_return;
    // One label editor per screen.
    const KavelinMatureWorkspaceController *key = controller.data();
    if (mature_actions::openLabelEditors().contains(key)) co_return;
    mature_actions::openLabelEditors().insert(key);
    const std::shared_ptr<KavelinWorkspaceActionsService> service = _service;
    const QString id = item.conversation->id;
    QStringList current;
    for (const KavelinConversationLabel &label : item.conversation->labels)
        if (label.id && !label.id->trimmed().isEmpty()) current << label.id->trimmed();
    // Labels the workspace does not own are offered only if the conversation already has them.
    // Otherwise they would have no box, their ids would be missing from the saved selection, and
    // saving an unrelated change would drop them.
    QList<KavelinWorkspaceLabel> offered;
    for (const KavelinWorkspaceLabel &label : controller->labels)
        if (label.isWorkspaceOwned() || current.contains(label.id)) offered << label;
    const QList<KavelinWorkspaceLabel> catalogue = controller->labels;
    const KavelinMatureActionRunner labelRunner = runner();
    std::function<Task<void>(QStringList)> save = [labelRunner, controller, service, context, id, current,
                                                   catalogue](QStringList ids) {
        return mature_actions::saveLabels(labelRunner, controller, service, context, id, current, catalogue, std::move(ids));
    };
    // Errors of the dialog are swallowed so that the line after the try block runs in each case.
    // Without it the screen would count as having an open editor for good, and labels could not be
    // edited there again.
    try {
        Task<std::optional<QStringList>> editing = _prompts.editLabels(context.data(), offered, current, std::move(save));
        co_await std::move(editing);
    } catch (...) {
    }
    mature_actions::openLabelEditors().remove(key);
}

// Changes the local list filter and sends nothing to the backend. A cancel returns no value and
// leaves the filter alone, while an empty choice is a real answer and is passed on as an empty
// selection.
Task<void> KavelinMatureActionCoordinator::filterByLabel(QPointer<QWidget> context) {
    mature_actions::Controller controller = _controller;
    if (!controller || !_prompts.filterLabels) co_return;
    QList<KavelinWorkspaceLabel> offered;
    QSet<QString> offeredIds;
    for (const KavelinWorkspaceLabel &label : controller->labels)
        if (label.isWorkspaceOwned()) {
            offered << label;
            offeredIds.insert(label.id);
        }
    // Saved filter ids that no longer belong to an offered label are left out. They would have no
    // box to untick, and confirming the dialog then replaces the stored selection without them.
    QStringList selected;
    for (const QString &id : controller->filters().selectedLabelIds())
        if (offeredIds.contains(id)) selected << id;
    Task<std::optional<QStringList>> picking = _prompts.filterLabels(context.data(), offered, selected);
    const std::optional<QStringList> chosen = co_await std::move(picking);
    if (!chosen || !context || !controller || controller->disposed) co_return;
    controller->filters().setLabels(*chosen);
}

KavelinMatureConversationActions KavelinMatureActionCoordinator::conversationActions(QWidget *context) {
    // Copies of this coordinator live in the handlers, so a handler outlives nothing it needs.
    auto self = std::make_shared<KavelinMatureActionCoordinator>(*this);
    // Held weakly, so a handler that is kept longer than its widget passes a null context. The
    // actions test for that before they give a notice or go on after a dialog.
    QPointer<QWidget> where(context);
    KavelinMatureConversationActions actions;
    actions.take = [self, where](KavelinWorkspaceInboxItem item) { return self->take(where, std::move(item)); };
    actions.assign = [self, where](KavelinWorkspaceInboxItem item) { return self->assign(where, std::move(item)); };
    actions.unassign = [self, where](KavelinWorkspaceInboxItem item) { return self->unassign(where, std::move(item)); };
    actions.setLabels = [self, where](KavelinWorkspaceInboxItem item) { return self->setLabels(where, std::move(item)); };
    actions.markRead = [self, where](KavelinWorkspaceInboxItem item) { return self->setUnread(where, std::move(item), false); };
    actions.markUnread = [self, where](KavelinWorkspaceInboxItem item) { return self->setUnread(where, std::move(item), true); };
    actions.archive = [self, where](KavelinWorkspaceInboxItem item) { return self->archive(where, std::move(item)); };
    actions.finishDirectly = [self, where](KavelinWorkspaceInboxItem item) {
        return self->finishDirectly(where, std::move(item));
    };
    actions.block = [self, where](KavelinWorkspaceInboxItem item) { return self->block(where, std::move(item)); };
    actions.blacklist = [self, where](KavelinWorkspaceInboxItem item) { return self->blacklist(where, std::move(item)); };
    actions.deleteRequest = [self, where](KavelinWorkspaceInboxItem item) {
        return self->deleteRequest(where, std::move(item));
    };
    actions.purgeConversation = [self, where](KavelinWorkspaceInboxItem item) {
        return self->purgeConversation(where, std::move(item));
    };
    return actions;
}

namespace mature_actions {

// Takes the conversation out of the running set when the coroutine frame ends, whether by return
// or by exception, so a failed completion can be tried again. An emptied set is erased, which
// keeps no entry for controllers that are gone.
struct CompletionMark {
    const KavelinMatureWorkspaceController *controller;
    QString id;
    ~CompletionMark() {
        auto &running = completionsInProgress();
        auto it = running.find(controller);
        if (it == running.end()) return;
        it->remove(id);
        if (it->isEmpty()) running.erase(it);
    }
};

// Tells whether the list now holds a later message for this conversation than the saved row. With
// 10:00 saved and 10:05 listed it is true; equal times, a missing time or a row no longer in the
// list give false, and the saved row may then be restored.
bool newerListed(const KavelinMatureWorkspaceController &controller, const KavelinWorkspaceInboxItem &saved) {
    for (const KavelinWorkspaceInboxItem &row : controller.items) {
        if (row.conversation->id != saved.conversation->id) continue;
        const std::optional<Instant> listed = row.conversation->lastMessageAt;
        const std::optional<Instant> before = saved.conversation->lastMessageAt;
        return listed && before && *before < *listed;
    }
    return false;
}

} // namespace mature_actions

// Marks the conversation read and archived at once, asks the backend to finish it, and accepts
// only an explicit confirmation. Unlike the runner's actions it reports failure by throwing, after
// the row has been restored and the mutation closed. A call for a conversation whose completion is
// already running returns normally without waiting for its outcome.
Task<void> finishKavelinMatureConversation(QPointer<KavelinMatureWorkspaceController> controller, QString conversationId,
                                           QString workspaceId, std::shared_ptr<KavelinWorkspaceActionsService> service) {
    using workspace_inbox::KavelinWorkspaceStateError;
    if (!controller || controller->disposed || controller->workspaceId() != workspaceId.trimmed())
        throw KavelinWorkspaceStateError("KAVELIN_COMPLETION_SCOPE_INVALID");
    auto &running = mature_actions::completionsInProgress()[controller.data()];
    if (running.contains(conversationId)) co_return;
    // The id is entered before the guard object is made, and no await lies between the test above
    // and this line, so two calls cannot both pass the test.
    running.insert(conversationId);
    mature_actions::CompletionMark mark{controller.data(), conversationId};
    // Remembered so the answer can be tied to the session that asked. If the key differs later,
    // the row is neither restored nor refreshed, because the list may belong to another session.
    const QString sessionKey = controller->repository().sessionKey();
    controller->beginMutation();
    const std::optional<KavelinWorkspaceInboxItem> saved =
        controller->updateConversation(conversationId, [](const KavelinWorkspaceConversation &c) {
            return c.copyWith([](KavelinWorkspaceConversationFields &f) {
                f.unreadCount = 0;
                f.isArchived = true;
            });
        });
    // Errors are kept here and thrown at the very end, so each failing path passes through the
    // same restore and endMutation. A throw at the point of failure would leave the mutation open
    // and block later list loads.
    std::exception_ptr failure;
    if (!saved || !controller || controller->disposed || controller->repository().sessionKey() != sessionKey) {
        failure = std::make_exception_ptr(KavelinWorkspaceStateError("KAVELIN_COMPLETION_CONVERSATION_INVALID"));
    } else {
        try {
            if (!service) service = std::make_shared<KavelinWorkspaceActionsService>();
            Json params{{"p_workspace_id", workspaceId.trimmed()}, {"p_conversation_id", conversationId}};
            Task<Json> call = service->transport().invokeRpc(QStringLiteral("kavelin_workspace_finish_v1"), std::move(params));
            const Json answer = co_await std::move(call);
            // Four conditions must hold: an object, a boolean ok, its value true, and the expected
            // contract version. An answer with ok as 1 or as the text "true" fails the type test,
            // and so does a plain success without the version.
            const bool confirmed = answer.is_object() && json::member(answer, "ok").is_boolean() &&
                                   json::member(answer, "ok").get<bool>() &&
                                   json::string(json::member(answer, "contract_version")) ==
                                       QLatin1String("kavelin_workspace_finish_v1");
            if (!confirmed) failure = std::make_exception_ptr(KavelinWorkspaceStateError("KAVELIN_COMPLETION_NOT_CONFIRMED"));
        } catch (...) {
            failure = std::current_exception();
        }
    }
    const bool alive = controller && !controller->disposed && controller->repository().sessionKey() == sessionKey;
    if (!failure) {
        if (controller) controller->endMutation();
        // The refresh is started but not awaited, so the caller returns as soon as the completion
        // is confirmed and does not wait for, or fail with, the list load.
        if (alive) {
            Task<void> refresh = controller->refreshAfterMutation();
            Q_UNUSED(refresh);
        }
        co_return;
    }
    // A message may have arrived while the call was running. Restoring would then replace the
    // newer row by the older copy, so the listed one is kept. As in the runner, this happens
    // before the mutation is closed.
    if (saved && alive && !mature_actions::newerListed(*controller, *saved)) controller->restoreConversation(*saved);
    if (controller) controller->endMutation();
    std::rethrow_exception(failure);
}

} // namespace kavelin::mature_workspace

// Their dialogs (kavelin_mature_action_dialogs.h).
#include "mature_workspace/kavelin_mature_action_dialogs.h"

#include "message/shared/popups/kavelin_popups.h"
#include "message/team_inbox/widgets/agent_picker_surface.h"
#include "widgets/qz_glass_button.h"
#include "widgets/qz_popup_surface.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QVBoxLayout>

namespace kavelin::mature_workspace {

using namespace kavelin::message;
using namespace kavelin::widgets;

namespace mature_dialogs {

// Plain text is forced because QLabel otherwise detects markup by itself and would render a title
// containing tags. The size is relative to the default font: 10 points become 13.
QLabel *titleLabel(const QString &text) {
    auto *title = new QLabel(text);
    title->setTextFormat(Qt::PlainText);
    QFont font = title->font();
    font.setPointSize(font.pointSize() + 3);
    font.setBold(true);
    title->setFont(font);
    return title;
}

QzPopupSurface *surfaceOf(QWidget *content, int maxWidth) {
    auto *surface = new QzPopupSurface(content);
    surface->setMaxWidth(maxWidth);
    return surface;
}

// Completes when the popup closes. The builder captures copies of the texts, so it does not depend
// on the caller's strings when the dialog calls it.
Task<bool> confirm(QPointer<QWidget> context, QString title, QString body, QString confirmLabel) {
    if (!context) co_return false;
    KavelinPopupBuilder builder = [title, body, confirmLabel](QWidget *) -> QWidget * {
        auto *content = new QWidget;
        content->setObjectName(QStringLiteral("kavelin.actionConfirm"));
        auto *column = new QVBoxLayout(content);
        column->setContentsMargins(8, 8, 8, 8);
        column->setSpacing(10);
        column->addWidget(titleLabel(title));
        auto *text = new QLabel(body);
        text->setTextFormat(Qt::PlainText);
        text->setWordWrap(true);
        column->addWidget(text);
        auto *row = new QHBoxLayout;
        row->addStretch();
        auto *cancel = new QzGlassButton(QStringLiteral("Annuler"), QzGlassButtonTone::surface);
        cancel->setObjectName(QStringLiteral("kavelin.actionConfirm.cancel"));
        auto *ok = new QzGlassButton(confirmLabel, QzGlassButtonTone::primary);
        ok->setObjectName(QStringLiteral("kavelin.actionConfirm.confirm"));
        row->addWidget(cancel);
        row->addWidget(ok);
        column->addLayout(row);
        auto *surface = surfaceOf(content, 420);
        QObject::connect(cancel, &QAbstractButton::clicked, surface, [surface]() { closeKavelinPopup(surface, false); });
        QObject::connect(ok, &QAbstractButton::clicked, surface, [surface]() { closeKavelinPopup(surface, true); });
        return surface;
    };
    const QVariant result = co_await showKavelinDialog(context.data(), builder);
    // The type is tested first because a dialog closed without a button may yield another value,
    // and QVariant would turn many non-empty strings into true. Anything but an explicit true
    // counts as no.
    co_return result.typeId() == QMetaType::Bool && result.toBool();
}

AgentPickerOption optionOf(const KavelinSupportAgent &agent) {
    AgentPickerOption option;
    // The picker's member id carries the agent id here. The current assignee passed to the picker
    // and the lookup of its result use agent ids as well, so all three have to change together.
    option.memberId = agent.agentId;
    option.name = agent.displayName;
    if (!agent.emailMasked.isEmpty()) option.email = agent.emailMasked;
    if (!agent.billRef.isEmpty()) option.dorvikRef = agent.billRef;
    if (!agent.badgeText.isEmpty()) option.badgeText = agent.badgeText;
    if (!agent.badgeColor.isEmpty()) option.colorHex = agent.badgeColor;
    if (!agent.avatarUrl.isEmpty()) option.avatarUrl = agent.avatarUrl;
    option.onShift = agent.isOnShift;
    return option;
}

Task<std::optional<KavelinSupportAgent>> pickAgent(QPointer<QWidget> context, QList<KavelinSupportAgent> agents,
                                                   std::optional<QString> current) {
    if (!context) co_return std::nullopt;
    KavelinPopupBuilder builder = [agents, current](QWidget *) -> QWidget * {
        AgentPickerSurfaceInputs inputs;
        for (const KavelinSupportAgent &agent : agents) inputs.options << optionOf(agent);
        inputs.currentAssigneeId = current;
        inputs.emptyText = QStringLiteral("Aucun agent disponible");
        auto *picker = new AgentPickerSurface(inputs);
        picker->setObjectName(QStringLiteral("kavelin.agentPicker"));
        // A selection without an id is ignored and leaves the picker open. Otherwise the popup
        // closes with the id as a string, which the code after the await looks up in the same list
        // of agents.
        QObject::connect(picker, &AgentPickerSurface::selected, picker, [picker](const AgentPickerSelection &selection) {
            if (selection.memberId) closeKavelinPopup(picker, *selection.memberId);
        });
        return picker;
    };
    const QVariant result = co_await showKavelinDialog(context.data(), builder);
    if (result.typeId() != QMetaType::QString) co_return std::nullopt;
    for (const KavelinSupportAgent &agent : agents)
        if (agent.agentId == result.toString()) co_return agent;
    co_return std::nullopt;
}

// Adds one box per label in list order, so box i always belongs to label i; the callers turn ticks
// back into ids by that index. A heading appears whenever the group differs from the previous
// label's, so labels should come sorted by group: A, A, B, A would give three headings. Leading
// labels with an empty group get none.
QWidget *labelChecks(const QList<KavelinWorkspaceLabel> &labels, const QStringList &selected, QList<QCheckBox *> &boxes) {
    auto *list = new QWidget;
    auto *column = new QVBoxLayout(list);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    QString group;
    for (const KavelinWorkspaceLabel &label : labels) {
        if (label.groupName != group) {
            group = label.groupName;
            auto *heading = new QLabel(group);
            heading->setTextFormat(Qt::PlainText);
            QFont font = heading->font();
            font.setBold(true);
            heading->setFont(font);
            column->addWidget(heading);
        }
        auto *box = new QCheckBox(label.name);
        box->setObjectName(QStringLiteral("kavelin-label-") + label.id);
        box->setChecked(selected.contains(label.id));
        boxes << box;
        column->addWidget(box);
    }
    if (labels.isEmpty()) column->addWidget(new QLabel(QStringLiteral("Aucune étiquette")));
    return list;
}

} // namespace mature_dialogs

Task<bool> showKavelinMatureConfirmDialog(QWidget *context, QString title, QString body, QString confirmLabel) {
    return mature_dialogs::confirm(context, std::move(title), std::move(body), std::move(confirmLabel));
}

Task<std::optional<KavelinSupportAgent>> showKavelinMatureAgentPicker(QWidget *context, QList<KavelinSupportAgent> agents,
                                                                      std::optional<QString> currentAgentId) {
    return mature_dialogs::pickAgent(context, std::move(agents), std::move(currentAgentId));
}

KavelinMatureLabelPickerContent::KavelinMatureLabelPickerContent(QList<KavelinWorkspaceLabel> labels, QStringList selected,
                                                                 std::function<Task<void>(QStringList)> save, QWidget *parent)
    : QWidget(parent), _labels(std::move(labels)), _save(std::move(save)) {
    setObjectName(QStringLiteral("kavelin.labelPicker"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(8, 8, 8, 8);
    column->setSpacing(10);
    column->addWidget(mature_dialogs::titleLabel(QStringLiteral("Étiquettes de la conversation")));
    column->addWidget(mature_dialogs::labelChecks(_labels, selected, _boxes));
    _error = new QLabel;
    _error->setObjectName(QStringLiteral("kavelin.labelPicker.error"));
    _error->setWordWrap(true);
    _error->setTextFormat(Qt::PlainText);
    _error->hide();
    column->addWidget(_error);
    auto *row = new QHBoxLayout;
    auto *clear = new QzGlassButton(QStringLiteral("Effacer"), QzGlassButtonTone::surface);
    auto *cancel = new QzGlassButton(QStringLiteral("Annuler"), QzGlassButtonTone::surface);
    auto *ok = new QzGlassButton(QStringLiteral("Enregistrer"), QzGlassButtonTone::primary);
    ok->setObjectName(QStringLiteral("kavelin.labelPicker.save"));
    row->addWidget(clear);
    row->addStretch();
    row->addWidget(cancel);
    row->addWidget(ok);
    column->addLayout(row);
    connect(clear, &QAbstractButton::clicked, this, &KavelinMatureLabelPickerContent::clearAll);
    // Ignored while a save is running, so the popup cannot be closed with this button before the
    // outcome is known.
    connect(cancel, &QAbstractButton::clicked, this, [this]() {
        if (!_saving) emit cancelled();
    });
    connect(ok, &QAbstractButton::clicked, this, &KavelinMatureLabelPickerContent::submit);
}

// Relies on _boxes and _labels having the same order and length, which labelChecks sets up in the
// constructor. The result follows the order of the labels, not the order of the clicks.
QStringList KavelinMatureLabelPickerContent::selectedIds() const {
    QStringList ids;
    for (int i = 0; i < _boxes.size(); ++i)
        if (_boxes[i]->isChecked()) ids << _labels[i].id;
    return ids;
}

void KavelinMatureLabelPickerContent::setChecked(const QString &labelId, bool checked) {
    for (int i = 0; i < _boxes.size(); ++i)
        if (_labels[i].id == labelId) _boxes[i]->setChecked(checked);
}

// Only unticks the boxes. Nothing is written until the agent saves, and a cancel afterwards keeps
// the stored labels.
void KavelinMatureLabelPickerContent::clearAll() {
    for (QCheckBox *box : _boxes) box->setChecked(false);
}

// isVisible is also false while the popup itself is not shown, so a text set in the label counts
// as an error only when the agent can see it.
QString KavelinMatureLabelPickerContent::errorText() const { return _error->isVisible() ? _error->text() : QString(); }

// The saving flag stops a second click from sending the same selection twice. The ids are read
// now, so boxes changed during the save do not affect it.
void KavelinMatureLabelPickerContent::submit() {
    if (_saving || !_save) return;
    Task<void> run = runSave(QPointer<KavelinMatureLabelPickerContent>(this), _save, selectedIds());
    Q_UNUSED(run);
}

// Static, with a weak pointer to the widget, because the popup can be destroyed while the save is
// running; self is tested again after the await. The save function is a parameter so that its
// closure lives as long as the call it started.
Task<void> KavelinMatureLabelPickerContent::runSave(QPointer<KavelinMatureLabelPickerContent> self,
                                                    std::function<Task<void>(QStringList)> save, QStringList ids) {
    self->_saving = true;
    self->_error->hide();
    bool ok = true;
    QString message = QStringLiteral("Enregistrement impossible. Votre sélection est conservée. Réessayez.");
    try {
        Task<void> saving = save(ids);
        co_await std::move(saving);
    } catch (const std::exception &error) {
        ok = false;
        // An unconfirmed write arrives as "LABEL_WRITE_UNCONFIRMED", which is no text for an
        // agent, so it falls under the general message set above.
        const QString text = QString::fromUtf8(error.what());
        // The Queue Delay rule is said as it is; anything else is the general refusal.
        if (text.contains(QStringLiteral("Queue Delay"))) message = text;
    }
    if (!self) co_return;
    // Cleared before the signal, because the slot closes the popup. Nothing touches the widget
    // after the emit on the success path.
    self->_saving = false;
    if (ok) {
        emit self->saved(ids);
        co_return;
    }
    self->_error->setText(message);
    self->_error->show();
}

// The popup closes with the saved ids only after the save has succeeded; a failure keeps it open
// with the message. By the time this returns a list, the labels are already written.
Task<std::optional<QStringList>> showKavelinMatureLabelPicker(QWidget *context, QList<KavelinWorkspaceLabel> labels,
                                                              QStringList selected,
                                                              std::function<Task<void>(QStringList ids)> save) {
    QPointer<QWidget> where(context);
    if (!where) co_return std::nullopt;
    KavelinPopupBuilder builder = [labels, selected, save](QWidget *) -> QWidget * {
        auto *content = new KavelinMatureLabelPickerContent(labels, selected, save);
        auto *surface = mature_dialogs::surfaceOf(content, 480);
        QObject::connect(content, &KavelinMatureLabelPickerContent::saved, surface,
                         [surface](const QStringList &ids) { closeKavelinPopup(surface, ids); });
        QObject::connect(content, &KavelinMatureLabelPickerContent::cancelled, surface,
                         [surface]() { closeKavelinPopup(surface); });
        return surface;
    };
    const QVariant result = co_await showKavelinDialog(where.data(), builder);
    // Tells a cancel from an empty choice: closing without a value gives no list, while an agent
    // who unticked everything gets an empty one.
    if (result.typeId() != QMetaType::QStringList) co_return std::nullopt;
    co_return result.toStringList();
}

Task<std::optional<QStringList>> showKavelinMatureLabelFilter(QWidget *context, QList<KavelinWorkspaceLabel> labels,
                                                              QStringList selected) {
    QPointer<QWidget> where(context);
    if (!where) co_return std::nullopt;
    KavelinPopupBuilder builder = [labels, selected](QWidget *) -> QWidget * {
        auto *content = new QWidget;
        content->setObjectName(QStringLiteral("kavelin.labelFilter"));
        auto *column = new QVBoxLayout(content);
        column->setContentsMargins(8, 8, 8, 8);
        column->setSpacing(10);
        column->addWidget(mature_dialogs::titleLabel(QStringLiteral("Filtrer par étiquette")));
        // Shared, because the builder returns before any button is pressed and two click handlers
        // still need the list then. A local list would be gone by that time.
        auto boxes = std::make_shared<QList<QCheckBox *>>();
        column->addWidget(mature_dialogs::labelChecks(labels, selected, *boxes));
        auto *row = new QHBoxLayout;
        auto *clear = new QzGlassButton(QStringLiteral("Effacer"), QzGlassButtonTone::surface);
        auto *cancel = new QzGlassButton(QStringLiteral("Annuler"), QzGlassButtonTone::surface);
        auto *ok = new QzGlassButton(QStringLiteral("Filtrer"), QzGlassButtonTone::primary);
        row->addWidget(clear);
        row->addStretch();
        row->addWidget(cancel);
        row->addWidget(ok);
        column->addLayout(row);
        auto *surface = mature_dialogs::surfaceOf(content, 480);
        // Unticks the boxes and leaves the dialog open. The filter changes only when the agent
        // confirms, and then with an empty list.
        QObject::connect(clear, &QAbstractButton::clicked, surface, [boxes]() {
            for (QCheckBox *box : *boxes) box->setChecked(false);
        });
        QObject::connect(cancel, &QAbstractButton::clicked, surface, [surface]() { closeKavelinPopup(surface); });
        // Matches boxes to labels by index, as labelChecks filled both in the same order. The
        // labels are captured by value so they are still there at the click.
        QObject::connect(ok, &QAbstractButton::clicked, surface, [surface, boxes, labels]() {
            QStringList ids;
            for (int i = 0; i < boxes->size(); ++i)
                if ((*boxes)[i]->isChecked()) ids << labels[i].id;
            closeKavelinPopup(surface, ids);
        });
        return surface;
    };
    // An alpha of 64 out of 255 dims the screen behind by about a quarter, so the list being
    // filtered stays readable.
    const QVariant result = co_await showKavelinDialog(where.data(), builder, KavelinDialogOptions{.barrierColor = QColor(0, 0, 0, 64)});
    if (result.typeId() != QMetaType::QStringList) co_return std::nullopt;
    co_return result.toStringList();
}

} // namespace kavelin::mature_workspace
