/*
 * Shows one workspace's inbox: a conversation list and the open conversation in a resizable split,
 * or one of the two when the page is narrow. The frame widgets are built once, while the data
 * layer, controller, notices, outbox and actions are built per workspace by createController and
 * torn down by disposeController, which updateInputs calls in turn when the workspace id changes.
 * The controller's changed signal drives syncPanes, which swaps the conversation panel and decides
 * which pane is visible. Asynchronous callbacks reach page objects through guarded or weak
 * pointers, because a switch can retire those objects during a wait. The dialogs at the end each
 * turn a popup's loosely typed result into a typed answer.
 */
#include "inbox_screen/kavelin_mature_workspace_page.h"
#include "feedback/kavelin_feedback_anchor.h"
#include "feedback/kavelin_feedback_boundary.h"
#include "inbox_screen/kavelin_mature_mobile_back_gesture.h"
#include "inbox_screen/kavelin_last_conversation.h"
#include "inbox_screen/kavelin_agent_names_memory.h"
#include "inbox_screen/kavelin_mature_notice_cache_purge.h"
#include "inbox_screen/kavelin_rich_top_bar.h"
#include "inbox_screen/kavelin_workspace_resizable_split.h"
#include "workspace_inbox/kavelin_workspace_inbox_repository.h"

#include "sso/kavelin_direct_product_link.h"

#include "access_records/kavelin_access_context.h"
#include "identity/kavelin_logout_button.h"
#include "inbox_screen/kavelin_mature_action_coordinator.h"
#include "inbox_outbox/kavelin_mature_composer_transport.h"
#include "inbox_screen/kavelin_mature_chat_panel.h"
#include "inbox_screen/kavelin_mature_empty_chat_panel.h"
#include "inbox_screen/kavelin_mature_filter_state.h"
#include "inbox_screen/kavelin_mature_engine_inbox_data.h"
#include "inbox_screen/kavelin_mature_inbox_data.h"
#include "runtime/async/shared_completion.h"
#include "inbox_screen/kavelin_mature_list_panel.h"
#include "inbox_screen/kavelin_mature_notice_controller.h"
#include "inbox_screen/kavelin_mature_notice_scope.h"
#include "inbox_screen/kavelin_mature_queue_actions.h"
#include "inbox_outbox/kavelin_mature_outbox_controller.h"
#include "inbox_outbox/kavelin_mature_outbox_store.h"
#include "inbox_screen/kavelin_mature_unsent_close_guard.h"
#include "outbox/chat_outbox_service.h"
#include "outbox/outbox_queue_service.h"
#include "outbox/outbox_repository.h"
#include "inbox_screen/kavelin_mature_reply_capability.h"
#include "inbox_screen/kavelin_mature_take_over_dialog.h"
#include "inbox_screen/kavelin_workspace_labels_entry.h"
#include "popups/kavelin_conversation_popup_lease.h"
#include "assignment_widgets/support_guard_blocker.h"
#include "reconciliation/brissel_global_monitor.h"
#include "sso/kavelin_direct_product_link.h"
#include "workspace_actions/kavelin_workspace_actions_service.h"
#include "whatsapp_numbers/kavelin_whatsapp_sender_profile_adapter.h"
#include "sender_colors/team_inbox_sender_profile_colors.h"
#include "plugin_api/plugin_registry.h"
#include "plugin_api/preferences_store.h"
#include "runtime/composition/composition_slot.h"
#include "runtime/json/json.h"
#include "shell_kit/kavelin_shell_icons.h"
#include "shell_kit/kavelin_shell_widgets.h"
#include "supabase/supabase_client.h"
#include "ui/navigator.h"
#include "automation/kavelin_workspace_automation_access.h"
#include "theme/kavelin_theme_scope.h"
#include "app_widgets/kavelin_theme_switcher.h"

#include <QDir>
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
    // The item is read once, here: the labels do not follow later changes of the same
    // conversation, since syncPanes builds a new pane only when the conversation key changes.
    ConversationHeaderPane(const KavelinWorkspaceInboxItem &item, const Clock &clock, QWidget *parent)
        : QWidget(parent) {
        setObjectName(QStringLiteral("kavelin-mature-chat-header-pane"));
        auto *column = new QVBoxLayout(this);
        column->setContentsMargins(20, 16, 20, 16);
        column->addWidget(
            new KavelinShellLabel(item.title(clock.now()), KavelinTextRole::titleMedium, QFont::DemiBold));
        // A conversation without a resolved number gets no second row, so the title stands alone
        // instead of above an empty line.
        const QString phone = item.resolvedIdentity().phone;
        if (!phone.isEmpty())
            column->addWidget(new KavelinShellLabel(phone, KavelinTextRole::bodySmall, -1, KavelinShellLabel::Tone::muted));
        column->addStretch();
    }

protected:
    void paintEvent(QPaintEvent *) override {
        QPainter painter(this);
        painter.fillRect(rect(), kavelinThemeOf(this).scaffold);
    }
};


// Declared ahead because createController starts this task before its definition further down.
Task<void> attachDurableOutboxAfterFirstLoad(message::ChatOutboxService *service,
                                             QPointer<KavelinMatureOutboxController> outbox,
                                             QPointer<KavelinMatureWorkspaceController> controller, QString workspaceId);
Task<bool> restoredConversationInScope(std::weak_ptr<KavelinMatureSendOwnership> ownership,
                                       std::shared_ptr<KavelinMatureInboxData> repository, QString workspaceId,
                                       QString conversationId);

} // namespace mature_page

// Runs in the constructor before createController, so neither controller nor repository exists
// yet. The callbacks therefore capture only the guarded page and look up its current controller
// when they are invoked, which also makes a click after a workspace switch act on the new
// controller.
QWidget *KavelinMatureWorkspacePage::makeTopBar() {
    QPointer<KavelinMatureWorkspacePage> self(this);
    KavelinTopBarInputs bar;
    bar.accessContext = _inputs.accessContext;
    bar.onChangeWorkspace = _inputs.onChangeWorkspace;
    bar.onRefresh = [self]() {
        if (!self || !self->_controller) return;
        Task<void> all = self->_controller->refreshAll();
        Q_UNUSED(all);
    };
    bar.onPurge = [self]() {
        if (!self || !self->_controller) return;
        QPointer<KavelinMatureWorkspaceController> controller = self->_controller.get();
        // The controller is compared by address: once a workspace switch has replaced it, the one
        // the purge started with no longer counts as current, even though the page itself is still
        // there.
        const auto isCurrent = [self](const KavelinMatureWorkspaceController &c) {
            return self && self->_controller.get() == &c;
        };
        Task<bool> purge = promptKavelinMatureCachePurge(self, controller, isCurrent);
        Q_UNUSED(purge);
    };
    // "Nouveau Queue Delay": a prospect's follow-up entry in the page's workspace.
    const QString workspaceId = workspaceIdOf(_inputs);
    if (!workspaceId.trimmed().isEmpty())
        bar.onNewQueueDelay = [self, workspaceId]() {
            if (!self) return;
            Task<bool> opening = openKavelinManualQdl(self.data(), workspaceId);
            Q_UNUSED(opening);
        };
    // "Serveur injoignable" while the screen's backend does not answer.
    bar.clock = _services.clock;
    // The probe gets a function rather than a client because the repository is created later and
    // replaced on every workspace switch. While there is none, the function answers null.
    bar.reachability = services::BackendReachabilityWatch::clientProbe(
        *_services.clock, [self]() -> supabase::SupabaseClient * {
            return self && self->_repository ? self->_repository->repository().transport().client() : nullptr;
        });
    return new KavelinRichTopBar(std::move(bar), this);
}

KavelinMatureWorkspacePage::KavelinMatureWorkspacePage(KavelinMatureWorkspacePageInputs inputs,
                                                       KavelinMatureWorkspaceServices services, QWidget *parent)
    : QWidget(parent), _inputs(std::move(inputs)), _services(std::move(services)) {
    // One clock for the whole screen: its data layer, controller, list, notices and outbox.
    if (!_services.clock) _services.clock = &Clock::shared();
    setObjectName(QStringLiteral("kavelin-mature-workspace-page"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    // Must come after the clock default above: makeTopBar dereferences the clock to build the
    // reachability probe.
    _topBar = makeTopBar();
    column->addWidget(_topBar);
    auto *bodyHost = new QWidget;
    _body = new QStackedLayout(bodyHost);
    // The invoice-phone monitor wraps the whole body (list and chat) under the page's popup lease.
    QPointer<KavelinMatureWorkspacePage> page(this);
    // The monitor is built once and outlives each controller, so the controller is looked up at
    // call time. On the closed page there is none and the request ends without effect.
    const auto openPinned = [page](QString conversationId) -> Task<void> {
        if (!page || !page->_controller) co_return;
        co_await page->_controller->applyInitialConversationId(conversationId);
    };
    reconciliation::BrisselGlobalMonitor::Dependencies monitorDependencies;
    monitorDependencies.backend.clock = _services.clock;
    _brissel = new reconciliation::BrisselGlobalMonitor(bodyHost, openPinned, workspaceIdOf(_inputs), seconds(10),
                                                        monitorDependencies);
    _popupHost = new message::KavelinConversationPopupHost(_brissel, workspaceIdOf(_inputs), this);
    column->addWidget(_popupHost, 1);

    // No selected workspace: only the way back to the access decision.
    _closedPage = new QWidget(bodyHost);
    auto *closedColumn = new QVBoxLayout(_closedPage);
    auto *reload = new KavelinShellButton(QStringLiteral("Recharger le contexte Kavelin"),
                                          KavelinShellButton::Kind::filled, KavelinShellIcon::refresh);
    reload->setObjectName(QStringLiteral("kavelin-mature-reload-context"));
    // The retry callback is read from the inputs at click time, so one replaced through
    // updateInputs is the one that runs.
    connect(reload, &QAbstractButton::clicked, this, [this]() {
        if (_inputs.onRetry) _inputs.onRetry();
    });
    closedColumn->addStretch();
    closedColumn->addWidget(reload, 0, Qt::AlignHCenter);
    closedColumn->addStretch();
    _body->addWidget(_closedPage);

    // The two panes live for the page's whole life; the layout only shows or hides them.
    _listPanel = new KavelinMatureListPanel(nullptr, _services.actions, false, nullptr, _services.clock);
    // Clears any explicit minimum width the panel set on itself, so that such a minimum does not
    // limit how narrow the split can make the list.
    _listPanel->setMinimumWidth(0);
    _rightPane = new QWidget;
    _rightStack = new QStackedLayout(_rightPane);
    _emptyChat = new KavelinMatureEmptyChatPanel(nullptr, _rightPane);
    _rightStack->addWidget(_emptyChat);
    // A width store from the services wins; otherwise the widths go to the preferences. The key
    // they are stored under depends on user and workspace and is therefore set later, in
    // createController.
    std::shared_ptr<KavelinWorkspaceListWidthStore> widths = _services.listWidths;
    if (!widths) widths = std::make_shared<KavelinPreferencesListWidthStore>(_services.preferences);
    _split = new KavelinWorkspaceResizableSplit(_listPanel, _rightPane, std::move(widths), bodyHost);
    _body->addWidget(_split);
    // With no conversation open the page's bars (a customer who allowed calls, a result) float at
    // the lower edge of the empty right pane, or of the list when it is the one pane shown: never
    // over the top bar or the list's search and filters. The right pane's mark shows later than
    // the list's, so it is the one taken while both show; an open composer's comes later still.
    message::KavelinFeedbackAnchor::alongBottomOf(_listPanel);
    message::KavelinFeedbackAnchor::alongBottomOf(_emptyChat);

    // Set before createController, which takes the workspace from this member and not from the
    // inputs. updateInputs keeps the same order.
    _workspaceId = workspaceIdOf(_inputs);
    createController();
    // Closing the window while messages are still unsent asks first (they stay on disk).
    new KavelinMatureUnsentCloseGuard(
        this, [page]() { return page && page->_outbox ? page->_outbox->unsentCount() : 0; },
        _services.confirmCloseWithUnsent);
    // The id is read when the entry asks for it, so it follows a workspace switch without a new
    // installation.
    installWorkspaceLabelsEntry(this, [this]() { return _workspaceId; });
}

// Teardown is explicit so that it runs while the child widgets still exist: the list and empty
// panels are told to forget the controller, and QWidget deletes its children only after this body
// has ended.
KavelinMatureWorkspacePage::~KavelinMatureWorkspacePage() { disposeController(); }

// Gives the one form of the id that the page compares and stores. No access context, no selection
// and an id of blanks all give an empty string, which createController treats as the closed page;
// " w1 " and "w1" count as the same workspace.
QString KavelinMatureWorkspacePage::workspaceIdOf(const KavelinMatureWorkspacePageInputs &inputs) const {
    if (!inputs.accessContext) return {};
    const std::optional<KavelinWorkspaceContext> selected = inputs.accessContext->selectedWorkspaceStrict();
    return selected ? selected->workspaceId.trimmed() : QString();
}

// Builds everything that belongs to one workspace, and expects the previous set to be gone
// already. The order follows the dependencies: filters and repository, then the controller that
// uses them, then notices and outbox, then the bundle handed to conversation panels, and the first
// load last, once every listener is connected.
void KavelinMatureWorkspacePage::createController() {
    // Leaves the controller, outbox and the rest null. That is a normal state of the page, which
    // is why syncPanes, disposeController and the callbacks check for it.
    if (_workspaceId.isEmpty()) {
        _body->setCurrentWidget(_closedPage);
        return;
    }
    // Preferences from the services come first, then those of the plugin registry. The pointer can
    // still be null afterwards and is passed on as it is.
    std::shared_ptr<PreferencesStore> preferences = _services.preferences;
    if (!preferences)
        if (PluginRegistry *registry = CompositionSlot<PluginRegistry>::getOrNull()) preferences = registry->get<PreferencesStore>();
    _filters = std::make_unique<KavelinMatureFilterState>(_workspaceId, preferences, _services.clock);
    _repository = _services.makeRepository ? _services.makeRepository() : makeKavelinMatureEngineInboxData(*_services.clock);
    KavelinMatureWorkspaceController::Inputs inputs;
    inputs.workspaceId = _workspaceId;
    inputs.repository = _repository;
    // The controller only borrows the filters through a raw pointer; the page owns them.
    // disposeController therefore has to destroy the controller before the filters.
    inputs.filters = _filters.get();
    inputs.initialConversationId = _inputs.initialConversationId;
    inputs.meta = _services.meta;
    inputs.lastConversation = _services.lastConversation;
    // Without a store of its own the screen remembers the last conversation per signed-in user.
    if (!inputs.lastConversation.restore && !inputs.lastConversation.save && !inputs.lastConversation.forget)
        inputs.lastConversation =
            KavelinLastConversationCoordinator(KavelinSharedPreferencesLastConversationStore(preferences),
                                               KavelinLastConversationCoordinator::sessionIdentity(
                                                   _repository->repository().transport().client()))
                .asStore();
    // The agents' names as last read, so that a list painted from the cache names its assignees.
    inputs.agentNames = KavelinAgentNamesMemory(preferences, KavelinLastConversationCoordinator::sessionIdentity(
                                                                 _repository->repository().transport().client()))
                            .asStore();
    inputs.clock = _services.clock;
    // The inputs are moved from here on; whatever the controller needs must be set above this
    // line.
    _controller = std::make_unique<KavelinMatureWorkspaceController>(std::move(inputs));
    // The Queue Form opens its conversations in this pane.
    installKavelinQueueFormNavigation(this, _controller.get());
    // The badges take the colours of the workspace's WhatsApp numbers: now, and again (forced) on
    // every full refresh; the rows' own numbers colour the first list until then.
    if (!_services.senderProfiles)
        _services.senderProfiles = std::make_shared<whatsapp_numbers::KavelinWhatsappSenderProfileAdapter>(
            whatsapp_numbers::KavelinWhatsappService(nullptr, _services.clock));
    message::TeamInboxSenderProfileColorCache::activateWorkspace(_workspaceId);
    {
        // Started without waiting, so the page goes on being built while the colours are read.
        Task<bool> colours = _services.senderProfiles->refresh(_workspaceId);
        Q_UNUSED(colours);
    }
    // The handler below captures the adapter and the workspace id by value instead of reading the
    // page's members, so each connection refreshes the workspace it was made for. The adapter
    // itself stays in the services and is reused after a switch.
    const std::shared_ptr<whatsapp_numbers::KavelinWhatsappSenderProfileAdapter> senderProfiles = _services.senderProfiles;
    const QString senderWorkspace = _workspaceId;
    _fullRefresh = connect(_controller.get(), &KavelinMatureWorkspaceController::fullRefreshStarted, this,
                           [senderProfiles, senderWorkspace]() {
                               Task<bool> colours = senderProfiles->refresh(senderWorkspace, true);
                               Q_UNUSED(colours);
                           });
    _notices = std::make_unique<KavelinMatureNoticeController>(_services.clock);
    // Offered to the open conversation only: with none selected, notices are snack bars.
    KavelinMatureNoticeScope::install(_rightPane, _notices.get(), false);
    // Needs the controller and repository from above, and has to precede the lines below, which
    // copy pointers to the outbox, ownership and reply capability it creates.
    createOutbox();
    // This bundle mixes shared objects with raw pointers to things the page owns, such as notices
    // and outbox. disposeController clears it before those owners are reset, so that no stale
    // pointer stays in it.
    _chatScreen = KavelinMatureChatScreen();
    _chatScreen.notices = _notices.get();
    _chatScreen.outbox = _outbox.get();
    _chatScreen.transport = std::make_shared<const KavelinWorkspaceComposerTransport>(nullptr, *_services.clock);
    const std::shared_ptr<KavelinMatureSendOwnership> ownership = _ownership;
    // Captures a shared pointer, so a panel that still holds this callback also keeps the
    // ownership object alive. The outbox callbacks take a weak one instead.
    _chatScreen.ensureCurrentActor = [ownership](QString conversationId, QString workspaceId) {
        return ownership->ensureCurrentActor(std::move(conversationId), std::move(workspaceId));
    };
    _chatScreen.replyCapability = _replyCapability.get();
    // "Chat Automatisation" of the composer's options and quick action, for those who may manage it.
    if (_inputs.accessContext && workspace_automation::canManageKavelinWorkspaceAutomation(_inputs.accessContext->selectedWorkspaceStrict())) {
        QPointer<KavelinMatureWorkspacePage> self(this);
        _chatScreen.openAutomation = [self]() {
            if (Navigator *navigator = self ? Navigator::of(self.data()) : nullptr) {
                Task<QVariant> pushed = navigator->pushNamed(QStringLiteral("/workspace/automations"));
                Q_UNUSED(pushed);
            }
        };
    }
    // The hook sees the bundle with its defaults filled in and may replace them before a panel is
    // built. The actions are the exception: they are assigned further down, after the hook, and
    // overwrite what it put there.
    if (_services.chatScreen) _services.chatScreen(*_controller, _chatScreen);
    {
        message::ChatOutboxService *durable =
            _services.chatOutbox ? _services.chatOutbox : CompositionSlot<message::ChatOutboxService>::getIfOwned();
        // Not awaited: the task waits by itself for the list and leaves the rest of this method
        // free to run on.
        Task<void> attaching =
            mature_page::attachDurableOutboxAfterFirstLoad(durable, _outbox.get(), _controller.get(), _workspaceId);
        Q_UNUSED(attaching);
    }
    // Another selection, or the same one with another owner, asks the reply permission again:
    // before the new panel starts its own reads, so that question leaves first.
    _replySyncChanged = connect(_controller.get(), &KavelinMatureWorkspaceController::changed, this, [this]() {
        // Qt calls slots in the order they were connected, so this connection has to stay above
        // the one to syncPanes. Swapped, the new panel would be built and start its reads before
        // the reply permission was asked.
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
    // The hook fills the prompts in place, so it must run before the inputs are moved into the
    // coordinator.
    if (_services.actionPrompts) _services.actionPrompts(actionInputs.prompts);
    _actions = std::make_shared<KavelinMatureActionCoordinator>(std::move(actionInputs));
    _chatScreen.actions = _actions;
    const KavelinMatureConversationActions &given = _services.actions;
    // The choice is all or nothing: a single handler among these five is enough for the given set
    // to replace the coordinator's. With only archive given, for example, the list gets that set
    // with take and assign unset; the two sets are not merged.
    const bool givenActions = given.take || given.assign || given.archive || given.markRead || given.setLabels;
    _listPanel->setActions(givenActions ? _services.actions : _actions->conversationActions(_listPanel));
    _listPanel->setController(_controller.get());
    _listPanel->setCoordinator(_actions.get());
    _listPanel->setOutbox(_outbox.get());
    _emptyChat->setController(_controller.get());
    // The list width is the signed-in user's choice in this workspace.
    QString user;
    // The repository's client is asked first and the shared one only when there is none, so the
    // width belongs to the user whose session the screen's data layer uses.
    supabase::SupabaseClient *client = _repository->repository().transport().client();
    if (!client) client = supabase::SupabaseClient::shared();
    if (client)
        if (const auto session = client->auth().currentSession()) user = json::string(json::member(session->user, "id"));
    // User "u1" in workspace "w1" gives "u1:w1". Without a session the key becomes "session:w1",
    // so a width is still remembered per workspace.
    _split->setStorageKey((user.isEmpty() ? QStringLiteral("session") : user) + QLatin1Char(':') + _workspaceId);
    _body->setCurrentWidget(_split);
    // Sets the panes once by hand, since no changed signal has been handled yet for this
    // controller.
    syncPanes();
    // Last on purpose: the signals raised while loading find the panels, the reply sync and
    // syncPanes already connected.
    Task<void> start = _controller->initialize();
    Q_UNUSED(start);
}

// Undoes createController from the outside in: listeners first, then the widgets that use the
// objects, then the objects, with those that borrow going before those they borrow from. Each
// per-workspace object is checked or merely reset, so the call also works when the page was closed
// and nothing had been created.
void KavelinMatureWorkspacePage::disposeController() {
    // Cut before anything else, so that a signal raised during teardown cannot reach syncPanes and
    // build a conversation panel over objects that are about to go.
    if (_changed) disconnect(_changed);
    if (_fullRefresh) disconnect(_fullRefresh);
    if (_replySyncChanged) disconnect(_replySyncChanged);
    _listPanel->setController(nullptr);
    _listPanel->setOutbox(nullptr);
    _emptyChat->setController(nullptr);
    if (_chatPanel) {
        // Deleted at once, unlike the deferred deletion in syncPanes: the panel was given pointers
        // to the notices and outbox, and both are destroyed a few lines below. A deferred deletion
        // would run its destructor after them.
        delete _chatPanel;
        _chatPanel = nullptr;
    }
    // An empty key stands for no conversation panel, and has to match the panel just deleted;
    // otherwise syncPanes could take a missing panel for the current one.
    _chatKey.clear();
    // Only marks the end here; the object itself is destroyed near the bottom. Tasks woken in
    // between read its disposed flag and stop.
    if (_controller) _controller->dispose();
    // The scope holds a raw pointer to the notice controller, so it is emptied before that
    // controller is reset.
    KavelinMatureNoticeScope::install(_rightPane, nullptr, false);
    _chatScreen = KavelinMatureChatScreen();
    _actions.reset();
    if (_notices) _notices->dispose();
    _notices.reset();
    // Sends already started finish on their own; nobody here hears of them any more.
    if (_outbox) _outbox->dispose();
    _outbox.reset();
    // Drops the page's share, which is how the waiting tasks learn of the end: once no other
    // holder is left, their weak pointers no longer lock, a take-over answers failed and a
    // restored message is refused.
    _ownership.reset();
    if (_replyCapability) _replyCapability->dispose();
    _replyCapability.reset();
    _replySync.reset();
    // The controller goes before the repository and the filters it was built on.
    _controller.reset();
    _repository.reset();
    _filters.reset();
}

namespace mature_page {

Task<void> refreshAfterAcceptedSend(QPointer<KavelinMatureWorkspaceController> controller, QString workspaceId,
                                    QString sentWorkspaceId) {
    // A send of the previous workspace may end after a switch: nothing to refresh then.
    if (!controller || sentWorkspaceId.trimmed() != workspaceId) co_return;
    // The page's id was trimmed by workspaceIdOf, so only the sent one needed trimming for the
    // comparison above: " w1 " still refreshes "w1", while "w2" does not.
    KavelinMatureWorkspaceController::LoadOptions options;
    options.silent = true;
    co_await controller->load(true, options);
}

Task<KavelinMatureTakeOver> takeWhenAsked(std::weak_ptr<KavelinMatureSendOwnership> ownership, QString workspaceId,
                                          QString conversationId) {
    // The shared pointer stays in the coroutine until the answer arrives, so the ownership object
    // survives a page that closes during the question. If it is already gone, the answer is failed
    // and nothing is taken.
    const std::shared_ptr<KavelinMatureSendOwnership> owner = ownership.lock();
    if (!owner) co_return KavelinMatureTakeOver::failed;
    co_return co_await owner->takeWhenAsked(std::move(conversationId), std::move(workspaceId));
}

// Once the chat outbox's store is open, the screen's unsent messages live in it and those an
// earlier screen left are sent again.
Task<void> attachDurableOutbox(message::ChatOutboxService *service, QPointer<KavelinMatureOutboxController> outbox,
                               QString workspaceId) {
    // Every early exit in this task leaves the outbox as it was, without an attached store, and
    // reports nothing: having no service, a failed start and a closed repository are all handled
    // alike.
    if (!service) co_return;
    try {
        co_await service->init();
    } catch (...) {
        co_return;
    }
    // The outbox is checked only after the wait, because a workspace switch may have destroyed it
    // meanwhile. The service is asked as well, since a start can fail without throwing.
    if (!outbox || service->startFailed() || !service->repository().isOpen()) co_return;
    // The unsent messages get a folder of their own below the service's: a support folder "/data"
    // gives "/data/workspace_outbox".
    auto store = std::make_shared<KavelinMatureOutboxStore>(
        service->repository().store(), QDir(service->supportFolder()).filePath(QStringLiteral("workspace_outbox")));
    outbox->attachStore(std::move(store), workspaceId);
}

// The messages an earlier screen left are taken up once the list has loaded: their conversation
// is checked against the list, which is empty before its first answer (and during an outage),
// and a message refused there would be lost.
Task<void> attachDurableOutboxAfterFirstLoad(message::ChatOutboxService *service,
                                             QPointer<KavelinMatureOutboxController> outbox,
                                             QPointer<KavelinMatureWorkspaceController> controller, QString workspaceId) {
    // Looks at the state again after every wake-up, since changed is raised for other reasons than
    // a finished load. For example, loading waits, a change to "not loading, but with an error"
    // waits again, and only a change with neither lets the task go on.
    while (controller && !controller->disposed && (controller->loading || controller->inboxError)) {
        // A new completion for each pass, because the previous one is already complete and would
        // not wait a second time. The lambdas hold copies that complete the one awaited here.
        SharedCompletion<void> next;
        const QMetaObject::Connection changed =
            QObject::connect(controller, &KavelinMatureWorkspaceController::changed, controller, [next]() mutable { next.complete(); });
        // Covers a controller destroyed without a further change, which would otherwise leave this
        // task waiting for good. Qt clears guarded pointers before it emits destroyed, so the loop
        // condition then finds null and ends.
        const QMetaObject::Connection gone =
            QObject::connect(controller, &QObject::destroyed, [next]() mutable { next.complete(); });
        co_await next;
        // Both connections are removed whichever signal came; otherwise each pass would leave
        // another pair on a controller that is still alive.
        QObject::disconnect(changed);
        QObject::disconnect(gone);
    }
    if (!controller || controller->disposed) co_return;
    co_await attachDurableOutbox(service, std::move(outbox), std::move(workspaceId));
}

// A message read back from disk goes to a conversation of the loaded list, or else to one read
// by id in this workspace: an older conversation than the list's first page is still its own.
Task<bool> restoredConversationInScope(std::weak_ptr<KavelinMatureSendOwnership> ownership,
                                       std::shared_ptr<KavelinMatureInboxData> repository, QString workspaceId,
                                       QString conversationId) {
    {
        // The shared pointer lives in a block of its own so that it is released before the checks
        // below. Were it kept for the whole coroutine, expired() could never become true there,
        // and the end of the page would go unnoticed.
        const std::shared_ptr<KavelinMatureSendOwnership> owner = ownership.lock();
        if (!owner) co_return false;
        if (co_await owner->ensureCurrentActor(conversationId, workspaceId)) co_return true;
    }
    // The first check may have waited for long, so the page's end is looked for again before a
    // read is started.
    if (!repository || ownership.expired()) co_return false;
    std::optional<KavelinWorkspaceInboxItem> item;
    try {
        // A read that fails counts as out of scope: the exception becomes a refusal and does not
        // reach the sender of the message.
        item = co_await repository->getInboxItem(workspaceId, conversationId, false);
    } catch (...) {
        co_return false;
    }
    // The conversation found by id has to pass on its own merits: it must exist, carry the
    // requested id apart from surrounding blanks, and be marked as matching the workspace. The
    // ownership is tested once more because the read was another wait.
    co_return item && !ownership.expired() && item->conversation->id.trimmed() == conversationId.trimmed() &&
        item->conversation->confidentialProjection.workspaceMatches;
}

} // namespace mature_page

// Creates the ownership check, the outbox, the reply capability and its selection sync, in that
// order, and needs the controller and repository to exist. A function set in the services replaces
// the default one; the defaults are built only where none was given.
void KavelinMatureWorkspacePage::createOutbox() {
    QPointer<KavelinMatureWorkspacePage> self = this;
    QPointer<KavelinMatureWorkspaceController> controller = _controller.get();
    const QString workspaceId = _workspaceId;
    const std::shared_ptr<const KavelinAccessContext> access = _inputs.accessContext;
    KavelinMatureSendOwnership::TakeConversation take = _services.takeConversation;
    if (!take) {
        // The lambda below shares this service, which therefore lives exactly as long as the
        // callback and its copies, or a holder of its own.
        auto service = std::make_shared<KavelinWorkspaceActionsService>(
            std::make_shared<KavelinWorkspaceActionTransport>(nullptr, _services.clock));
        take = [service](QString workspaceId, QString conversationId) {
            return service->takeConversation(std::move(workspaceId), std::move(conversationId));
        };
    }
    KavelinMatureSendOwnership::ConfirmTakeOver confirm = _services.confirmTakeOver;
    // The dialog's parent is resolved when the question is asked, and is null if the page has gone
    // by then.
    if (!confirm)
        confirm = [self](QString ownerName) { return showKavelinMatureTakeOverDialog(self.data(), std::move(ownerName)); };
    _ownership = std::make_shared<KavelinMatureSendOwnership>(controller, std::move(take), std::move(confirm));
    // The outbox callbacks get this weak pointer, so that they do not keep the ownership object
    // alive after disposeController has let it go.
    const std::weak_ptr<KavelinMatureSendOwnership> ownership = _ownership;

    KavelinMatureOutboxController::Inputs inputs;
    // After an accepted send the list reloads quietly (preview, order) for this workspace only.
    inputs.onAccepted = [controller, workspaceId](QString sentWorkspaceId, QString) {
        return mature_page::refreshAfterAcceptedSend(controller, workspaceId, std::move(sentWorkspaceId));
    };
    // The sender's role comes from the signed-in access context only: unknown sends nothing.
    inputs.actorSnapshot = [controller, access, workspaceId]() {
        // Evaluated at each call, so a message is sent with the agents loaded by then and not with
        // the list as it was when the outbox was built. A controller that is gone counts as one
        // without agents.
        const KavelinOutboxActorSnapshot agent =
            KavelinOutboxActorSnapshot::fromAgents(controller ? controller->agents : QList<KavelinSupportAgent>());
        // Without an access context the snapshot is left empty even when the agents are known: the
        // agent list alone never supplies the role.
        return access ? agent.withAccessRole(*access, workspaceId) : KavelinOutboxActorSnapshot();
    };
    // Taken only when the backend answers that the reply needs the conversation assigned.
    inputs.takeConversation = [ownership](QString workspaceId, QString conversationId) {
        return mature_page::takeWhenAsked(ownership, std::move(workspaceId), std::move(conversationId));
    };
    // Refused until an older pending conversation is handled: the dialog that opens it.
    inputs.showOlderPendingDialog = [](std::optional<QString> blocker, std::optional<QString> label, QString conversationId) {
        return message::SupportGuardBlocker().showOlderPendingDialog(nullptr, std::move(blocker), std::move(label),
                                                                     std::move(conversationId));
    };
    inputs.clock = &_controller->clock();
    message::ChatOutboxService *durable =
        _services.chatOutbox ? _services.chatOutbox : CompositionSlot<message::ChatOutboxService>::getIfOwned();
    // With a durable service the screen follows the retry policy of that service's queue. It is a
    // borrowed pointer into the queue, not a copy; without the service the input keeps its
    // default.
    if (durable) inputs.retryPolicy = &durable->queue().policy();
    // A message read back from disk goes out through this screen's transport, after the same
    // ownership check a message written here passes.
    const std::shared_ptr<KavelinMatureInboxData> repository = _repository;
    // Completes a draft with what this screen supplies: a transport and the check to run before
    // sending.
    inputs.completeRestored = [self, ownership, repository](KavelinMatureOutboxDraft &draft) {
        // Read from the bundle when a draft is restored, not captured here: createController sets
        // the transport only after this method has returned, and the chat screen hook may still
        // replace it.
        if (self) draft.transport = self->_chatScreen.transport;
        // Both ids are copied out because the check below can run after this call, when the
        // reference to the draft may no longer be valid.
        const QString conversationId = draft.conversationId;
        const QString draftWorkspace = draft.workspaceId;
        draft.preflight = [ownership, repository, conversationId, draftWorkspace]() {
            return mature_page::restoredConversationInScope(ownership, repository, draftWorkspace, conversationId);
        };
    };
    _outbox = std::make_unique<KavelinMatureOutboxController>(std::move(inputs));

    KavelinMatureReplyCapability::Load capabilities = _services.conversationCapabilities;
    if (!capabilities) {
        auto service = std::make_shared<KavelinWorkspaceActionsService>(
            std::make_shared<KavelinWorkspaceActionTransport>(nullptr, _services.clock));
        // The service takes an optional conversation id, the loader a plain one; the wrapper
        // bridges the two and always passes a conversation.
        capabilities = [service](QString workspaceId, QString conversationId) {
            return service->capabilities(std::move(workspaceId), std::optional<QString>(std::move(conversationId)));
        };
    }
    _replyCapability =
        std::make_unique<KavelinMatureReplyCapability>(std::move(capabilities), workspaceId, _controller->clock());
    _replySync = std::make_unique<KavelinMatureReplySelectionSync>();
}

// Decides between three cases. The same workspace and conversation only stores the inputs, another
// conversation in the same workspace moves the selection, and another workspace rebuilds
// everything below the top bar. In the last case the conversation needs no call here, since
// createController hands it to the new controller.
void KavelinMatureWorkspacePage::updateInputs(KavelinMatureWorkspacePageInputs inputs) {
    // The id and the conversation are copied out before the inputs are moved into the member. The
    // old value of the member is still needed as well, for the comparison two lines below.
    const QString workspaceId = workspaceIdOf(inputs);
    const std::optional<QString> conversation = inputs.initialConversationId;
    const bool conversationChanged = conversation != _inputs.initialConversationId;
    _inputs = std::move(inputs);
    if (workspaceId == _workspaceId) {
        if (conversationChanged && _controller) {
            Task<void> focus = _controller->applyInitialConversationId(conversation);
            Q_UNUSED(focus);
        }
        return;
    }
    // The old set is torn down before the new id is stored, and the popup scope and monitor are
    // moved to the new workspace before its controller exists, so nothing of the new workspace
    // opens under the old scope.
    disposeController();
    _workspaceId = workspaceId;
    _popupHost->setScope(workspaceId);
    _brissel->setWorkspaceId(workspaceId);
    createController();
}

// The limit itself already counts as two panes.
bool KavelinMatureWorkspacePage::isTwoPane() const { return width() >= kTwoPaneWidth; }

// Brings the right pane and the visibility of both panes in line with the selection and the width.
// It runs on every controller change and every resize, so it must be harmless to repeat: as long
// as the key stays the same, the open panel is kept together with its state.
void KavelinMatureWorkspacePage::syncPanes() {
    if (!_controller) return;
    const std::optional<KavelinWorkspaceInboxItem> selected = _controller->selectedItem();
    // Workspace "w1" and conversation "c42" give "w1:c42". The workspace is part of the key so
    // that equal conversation ids in two workspaces are never taken for the same panel.
    const QString key = selected ? _workspaceId + QLatin1Char(':') + selected->conversation->id : QString();
    // Before the pane is built: its notice host looks for the enabled scope.
    if (KavelinMatureNoticeScope *scope = KavelinMatureNoticeScope::of(_rightPane)) scope->setEnabled(selected.has_value());
    if (key != _chatKey) {
        if (_chatPanel) {
            // Taken out of the stack by hand because the deletion is deferred: until then the old
            // panel would still be one of the stack's pages.
            _rightStack->removeWidget(_chatPanel);
            // Its reads are given up now, not when the deferred deletion comes round: a quick
            // switch leaves none of them holding a connection the next conversation needs.
            for (KavelinMatureChatPanel *panel : _chatPanel->findChildren<KavelinMatureChatPanel *>())
                panel->state().dispose();
            // findChildren looks only below the widget, so the case where the panel is itself the
            // chat panel, and not a wrapper around one, needs this check of its own.
            if (auto *panel = qobject_cast<KavelinMatureChatPanel *>(_chatPanel.data())) panel->state().dispose();
            // Deferred because the change that led here may come from a click inside this very
            // panel, whose handler has yet to return.
            _chatPanel->deleteLater();
            _chatPanel = nullptr;
        }
        // Stored even if the factory below returns no panel. The empty panel is then shown, and
        // the factory is not asked again until another conversation is selected.
        _chatKey = key;
        if (selected) {
            // The factory receives the shared bundle of notices, outbox, transport and actions;
            // without a factory a plain header takes the place.
            _chatPanel = _services.chatPanel
                             ? _services.chatPanel(*_controller, *selected, _chatScreen, _rightPane)
                             : new mature_page::ConversationHeaderPane(*selected, *_services.clock, _rightPane);
            if (_chatPanel) {
                _rightStack->addWidget(_chatPanel);
                // One pane: a rightward swipe across the conversation goes back to the list (after
                // the release has reached the conversation's own widgets).
                QPointer<KavelinMatureWorkspacePage> self(this);
                new KavelinMatureMobileBackGesture(
                    _chatPanel,
                    [self]() {
                        // Clearing the selection can drop the panel that owns this gesture, so the
                        // call is queued and the gesture's own handler returns first.
                        QMetaObject::invokeMethod(self, [self]() {
                            if (self && self->_controller) self->_controller->clearSelection();
                        }, Qt::QueuedConnection);
                    },
                    [self]() { return self && !self->isTwoPane(); }, *_services.clock);
            }
        }
    }
    // The empty panel covers both having no selection and having no panel for it, so the stack
    // always has a page to show.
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

// A resize can cross the two-pane limit without any change in the controller, so the panes are
// worked out again here. Before a controller exists, syncPanes returns at once.
void KavelinMatureWorkspacePage::resizeEvent(QResizeEvent *event) {
    QWidget::resizeEvent(event);
    syncPanes();
}

void KavelinMatureWorkspacePage::paintEvent(QPaintEvent *) {
    QPainter painter(this);
    painter.fillRect(rect(), kavelinThemeOf(this).scaffold);
}

} // namespace kavelin::mature_workspace

// The conversation actions' dialogs (kavelin_mature_action_dialogs.h).
#include "inbox_screen/kavelin_mature_action_dialogs.h"
#include "inbox_screen/kavelin_mature_colors.h"
#include "workspace_actions/kavelin_agent_identity.h"

#include "popups/kavelin_popups.h"
#include "assignment_widgets/agent_picker_surface.h"
#include "assignment_widgets/conversation_labels_launcher.h"
#include "privacy/privacy_masking_builder.h"
#include "text_rules/masking_rules.h"
#include "widgets/qz_glass_button.h"
#include "widgets/qz_popup_surface.h"

#include <QCheckBox>
#include <QCursor>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QVBoxLayout>

namespace kavelin::mature_workspace {

using namespace kavelin::message;
using namespace kavelin::widgets;

namespace mature_dialogs {

QLabel *titleLabel(const QString &text) {
    auto *title = new QLabel(text);
    // Titles can carry names from data; as plain text, a title such as "<b>Anna</b>" shows its
    // characters instead of being read as markup.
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

// Everything is taken by value, because the coroutine is suspended while the dialog is open and
// references to the caller's arguments might not last. The context is guarded, and without one the
// answer is no.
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
        // Both buttons close the popup with an explicit bool; that type is what the check after
        // the wait relies on.
        QObject::connect(cancel, &QAbstractButton::clicked, surface, [surface]() { closeKavelinPopup(surface, false); });
        QObject::connect(ok, &QAbstractButton::clicked, surface, [surface]() { closeKavelinPopup(surface, true); });
        return surface;
    };
    const QVariant result = co_await showKavelinDialog(context.data(), builder);
    // Only a real true confirms. The type is tested first because QVariant also converts other
    // values, such as a non-zero number, to true; a popup closed without an answer counts as a
    // refusal.
    co_return result.typeId() == QMetaType::Bool && result.toBool();
}

// One agent as a row of the picker; under the privacy mode only the masked name shows.
AgentPickerOption optionOf(const KavelinSupportAgent &agent, bool masked) {
    AgentPickerOption option;
    // The picker's member id is filled with the agent id, and pickAgent compares the picker's
    // answer with the agent id again. Both places have to use the same field.
    option.memberId = agent.agentId;
    const QString masking = utils::tutorialMaskWords(agent.displayName);
    option.name = masked ? masking : kavelinAgentShortLabel(agent.badgeText, agent.displayName, QStringLiteral("Agent"));
    if (!masked && !agent.emailMasked.isEmpty()) option.email = agent.emailMasked;
    if (!masked && !agent.billRef.isEmpty()) option.dorvikRef = agent.billRef;
    const QString badge = masked ? masking : agent.badgeText;
    if (!badge.isEmpty()) option.badgeText = badge;
    // The colour is worked out from the real values in both modes, so an agent keeps the same
    // colour when masking is switched on or off.
    option.colorHex = kavelinMatureRgbHex(kavelinRichSenderColor(
        kavelinAgentColorSeed(agent.agentId, agent.badgeText, agent.displayName, agent.memberId), agent.badgeColor));
    if (!masked && !agent.avatarUrl.isEmpty()) option.avatarUrl = agent.avatarUrl;
    option.onShift = agent.isOnShift;
    return option;
}

// The agent picker sheet: a modal bottom sheet three quarters of the window high over the
// shared picker surface, the selectable agents only, no current assignee.
Task<std::optional<KavelinSupportAgent>> pickAgent(QPointer<QWidget> context, QList<KavelinSupportAgent> agents) {
    if (!context) co_return std::nullopt;
    QList<KavelinSupportAgent> kept;
    // Filtered once before the sheet opens. The same kept list feeds the options and the lookup of
    // the answer, so an agent that cannot be selected can neither be shown nor returned.
    for (const KavelinSupportAgent &agent : agents)
        if (agent.isSelectable()) kept << agent;
    const QWidget *window = context->window();
    // Rounded to whole pixels: a window 801 high gives 600.75 and thus a sheet of 601. It is
    // computed once, so a later resize of the window leaves the sheet's height alone.
    const int height = qRound(window->height() * 0.75);
    KavelinPopupBuilder builder = [kept, height](QWidget *) -> QWidget * {
        const auto inputsFor = [kept](bool masked) {
            AgentPickerSurfaceInputs inputs;
            for (const KavelinSupportAgent &agent : kept) inputs.options << optionOf(agent, masked);
            inputs.emptyText = QStringLiteral("Aucun agent disponible dans ce workspace.");
            return inputs;
        };
        auto *box = new QWidget;
        box->setObjectName(QStringLiteral("kavelin.agentPickerSheet"));
        box->setFixedHeight(height);
        auto *column = new QVBoxLayout(box);
        column->setContentsMargins(0, 0, 0, 0);
        auto *picker = new AgentPickerSurface(inputsFor(false));
        picker->setObjectName(QStringLiteral("kavelin.agentPicker"));
        column->addWidget(picker);
        // A selection without a member id closes the sheet with an invalid value, which ends below
        // as no choice.
        QObject::connect(picker, &AgentPickerSurface::selected, picker, [picker](const AgentPickerSelection &selection) {
            closeKavelinPopup(picker, selection.memberId ? QVariant(*selection.memberId) : QVariant());
        });
        // A change of mode replaces the inputs and keeps the picker. The agent ids are equal in
        // both sets, so a choice made under masking resolves to the same agent.
        privacy::PrivacyMaskingBuilder::watch(box, [picker, inputsFor](bool masked) { picker->setInputs(inputsFor(masked)); });
        return box;
    };
    KavelinSheetOptions options;
    options.isScrollControlled = true;
    options.backgroundColor = QColor(Qt::transparent);
    options.constraints = QSize(window->width(), height);
    const QVariant result = co_await showKavelinModalBottomSheet(context.data(), builder, options);
    // A sheet that was dismissed gives no string, and an empty id names no agent; both end as no
    // choice.
    if (result.typeId() != QMetaType::QString || result.toString().isEmpty()) co_return std::nullopt;
    for (const KavelinSupportAgent &agent : kept)
        if (agent.agentId == result.toString()) co_return agent;
    co_return std::nullopt;
}

// Builds one checkbox per label and appends it to the caller's list in the same order. The filter
// dialog depends on this: the box at position i belongs to labels[i], so no label may be skipped
// here.
QWidget *labelChecks(const QList<KavelinWorkspaceLabel> &labels, const QStringList &selected, QList<QCheckBox *> &boxes) {
    auto *list = new QWidget;
    auto *column = new QVBoxLayout(list);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    QString group;
    for (const KavelinWorkspaceLabel &label : labels) {
        // A heading appears whenever the group differs from the previous label's, without any
        // sorting: groups A, A, B give two headings, but A, B, A give three. Labels at the start
        // with an empty group name get none, because the comparison starts from an empty name.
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

// The raw context becomes a guarded pointer in this call, so the coroutine can tell when the
// widget no longer exists.
Task<bool> showKavelinMatureConfirmDialog(QWidget *context, QString title, QString body, QString confirmLabel) {
    return mature_dialogs::confirm(context, std::move(title), std::move(body), std::move(confirmLabel));
}

Task<std::optional<KavelinSupportAgent>> showKavelinMatureAgentPicker(QWidget *context, QList<KavelinSupportAgent> agents) {
    return mature_dialogs::pickAgent(context, std::move(agents));
}

// Embeds the labels sheet as a plain widget, without a popup around it. The remaining methods pass
// through to the sheet, which holds the selection, the saving state and the error text.
KavelinMatureLabelPickerContent::KavelinMatureLabelPickerContent(QList<KavelinWorkspaceLabel> labels, QStringList selected,
                                                                 std::function<Task<void>(QStringList)> save, QWidget *parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("kavelin.labelPicker"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    _sheet = new message::ConversationLabelsSheet(requestOf(labels, selected, std::move(save)), 480, 560);
    column->addWidget(_sheet);
    connect(_sheet, &message::ConversationLabelsSheet::saved, this, &KavelinMatureLabelPickerContent::saved);
    connect(_sheet, &message::ConversationLabelsSheet::closeRequested, this, &KavelinMatureLabelPickerContent::cancelled);
    // Started only after both signals are connected, so that nothing it emits on starting is
    // missed.
    _sheet->start();
}

// Collects labels by group in order of first appearance, wherever they stand in the list: groups
// A, B, A give A with two labels and B with one. Group names are trimmed first, so "A " and "A"
// are one group.
QList<message::ConversationLabelGroup> KavelinMatureLabelPickerContent::groupsOf(const QList<KavelinWorkspaceLabel> &labels) {
    QList<message::ConversationLabelGroup> groups;
    // Maps a group to its position and not to a pointer, because appending to the list can move
    // its elements.
    QHash<QString, int> index;
    for (const KavelinWorkspaceLabel &label : labels) {
        // Labels with a blank group are gathered under this name, together with those of a group
        // that is really called so. The name also serves as the group's id.
        const QString group = label.groupName.trimmed().isEmpty() ? QStringLiteral("Workspace") : label.groupName.trimmed();
        if (!index.contains(group)) {
            index.insert(group, int(groups.size()));
            message::ConversationLabelGroup entry;
            entry.id = group;
            entry.name = group;
            groups.append(entry);
        }
        message::ConversationLabel chip;
        chip.id = label.id;
        chip.name = label.name;
        if (!label.color.trimmed().isEmpty()) chip.colorHex = label.color.trimmed();
        chip.groupId = group;
        groups[index.value(group)].labels.append(chip);
    }
    return groups;
}

message::ConversationLabelsSheetRequest KavelinMatureLabelPickerContent::requestOf(const QList<KavelinWorkspaceLabel> &labels,
                                                                                  const QStringList &selected,
                                                                                  std::function<Task<void>(QStringList)> save) {
    message::ConversationLabelsSheetRequest request;
    request.initialLabelIds = selected;
    request.catalog = groupsOf(labels);
    // Without a save of the caller's, there is nothing to write: the save is refused.
    request.save = save ? std::move(save) : [](QStringList) -> Task<void> {
        throw workspace_actions::KavelinWorkspaceStateError(QStringLiteral("LABEL_WRITE_UNCONFIRMED"));
        // Never reached, yet needed: it makes the lambda a coroutine, so the error travels in the
        // returned task to whoever awaits the save. Without it the lambda would be an ordinary
        // function and throw at the call itself.
        co_return;
    };
    return request;
}

QStringList KavelinMatureLabelPickerContent::selectedIds() const { return _sheet->selected(); }

void KavelinMatureLabelPickerContent::setChecked(const QString &labelId, bool checked) {
    // The sheet only offers a toggle, so it is used just when the state differs. Asking twice for
    // the same state therefore changes nothing the second time.
    if (_sheet->selected().contains(labelId) != checked) _sheet->toggle(labelId);
}

void KavelinMatureLabelPickerContent::clearAll() { _sheet->clear(); }

// An empty string means that the sheet has no message.
QString KavelinMatureLabelPickerContent::errorText() const { return _sheet->message().value_or(QString()); }

bool KavelinMatureLabelPickerContent::isSaving() const { return _sheet->isSaving(); }

void KavelinMatureLabelPickerContent::submit() { _sheet->save(); }

// Opens the labels sheet as a popup and passes its result on unchanged. The create function is
// optional: the request gets one only if the caller gave it, wrapped so that the new label comes
// back in the sheet's own type.
Task<std::optional<QStringList>> showKavelinMatureLabelPicker(
    QWidget *context, QList<KavelinWorkspaceLabel> labels, QStringList selected,
    std::function<Task<void>(QStringList ids)> save,
    std::function<Task<std::optional<KavelinWorkspaceLabel>>(QWidget *context)> create) {
    QPointer<QWidget> where(context);
    if (!where) co_return std::nullopt;
    message::ConversationLabelsSheetRequest request =
        KavelinMatureLabelPickerContent::requestOf(labels, selected, std::move(save));
    if (create)
        request.create = [create](QWidget *from) -> Task<std::optional<message::ConversationLabel>> {
            const std::optional<KavelinWorkspaceLabel> made = co_await create(from);
            if (!made) co_return std::nullopt;
            // Sent through groupsOf so that a new label gets the same trimmed group, fallback name
            // and colour rule as those of the catalogue. One label always yields one group with
            // one entry, so taking the first of each is valid.
            const QList<message::ConversationLabelGroup> groups = KavelinMatureLabelPickerContent::groupsOf({*made});
            co_return groups.first().labels.first();
        };
    // The menu or button that asked was under the pointer: the popup opens beside it.
    if (QWidget *window = where->window()) request.anchorOffset = QPointF(window->mapFromGlobal(QCursor::pos()));
    const std::optional<QStringList> result = co_await message::ConversationLabelsPresenter::present(where.data(), request);
    co_return result;
}

// Tells two outcomes apart that must not be mixed: no value means that the dialog was cancelled or
// dismissed, while an empty list means that the user confirmed with nothing ticked.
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
        // Shared because the click handlers run after the builder has returned, when a local list
        // would be gone. It is filled on the next line, before any click can arrive.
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
        // Only unticks the boxes and leaves the dialog open; the cleared filter takes effect when
        // it is confirmed, and can still be cancelled.
        QObject::connect(clear, &QAbstractButton::clicked, surface, [boxes]() {
            for (QCheckBox *box : *boxes) box->setChecked(false);
        });
        QObject::connect(cancel, &QAbstractButton::clicked, surface, [surface]() { closeKavelinPopup(surface); });
        QObject::connect(ok, &QAbstractButton::clicked, surface, [surface, boxes, labels]() {
            QStringList ids;
            // Relies on labelChecks having added one box per label in order. With the second of
            // three boxes ticked, the result is just the id of labels[1].
            for (int i = 0; i < boxes->size(); ++i)
                if ((*boxes)[i]->isChecked()) ids << labels[i].id;
            closeKavelinPopup(surface, ids);
        });
        return surface;
    };
    const QVariant result = co_await showKavelinDialog(where.data(), builder, KavelinDialogOptions{.barrierColor = QColor(0, 0, 0, 64)});
    // Cancelling closes the popup without a value, so the type separates it from a confirmed empty
    // list, which converting alone would turn into the same thing.
    if (result.typeId() != QMetaType::QStringList) co_return std::nullopt;
    co_return result.toStringList();
}

} // namespace kavelin::mature_workspace
