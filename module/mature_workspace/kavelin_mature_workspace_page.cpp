#include "mature_workspace/kavelin_mature_workspace_page.h"

#include "access/records/kavelin_access_context.h"
#include "identity/kavelin_logout_button.h"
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
#include "message/shared/popups/kavelin_conversation_popup_lease.h"
#include "workspace_actions/kavelin_workspace_actions_service.h"
#include "runtime/json/json.h"
#include "shell/kit/kavelin_shell_icons.h"
#include "shell/kit/kavelin_shell_widgets.h"
#include "supabase/supabase_client.h"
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
    QString account;
    if (auto *client = supabase::SupabaseClient::shared())
        if (const auto session = client->auth().currentSession()) account = json::string(json::member(session->user, "email"));
    auto *who = new KavelinShellLabel(account, KavelinTextRole::bodyMedium, -1, KavelinShellLabel::Tone::muted);
    who->setObjectName(QStringLiteral("kavelin_inbox_account"));
    row->addWidget(who);
    row->addWidget(new KavelinThemeSwitcher(bar));
    row->addWidget(new KavelinLogoutButton(bar));
    return bar;
}

} // namespace mature_page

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
    _split->setSizes({500, 780});
    _body->addWidget(_split);

    _workspaceId = workspaceIdOf(_inputs);
    createController();
}

KavelinMatureWorkspacePage::~KavelinMatureWorkspacePage() { disposeController(); }

QString KavelinMatureWorkspacePage::workspaceIdOf(const KavelinMatureWorkspacePageInputs &inputs) const {
    if (!inputs.accessContext) return {};
    const std::optional<KavelinWorkspaceContext> selected = inputs.accessContext->selectedWorkspaceStrict();
    return selected ? selected->workspaceId.trimmed() : QString();
}

void KavelinMatureWorkspacePage::createController() {
    if (_workspaceId.isEmpty()) {
        _body->setCurrentWidget(_closedPage);
        return;
    }
    _filters = std::make_unique<KavelinMatureFilterState>(_workspaceId);
    _repository = _services.makeRepository ? _services.makeRepository() : makeKavelinMatureInboxData(nullptr, *_services.clock);
    KavelinMatureWorkspaceController::Inputs inputs;
    inputs.workspaceId = _workspaceId;
    inputs.repository = _repository;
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
    _chatScreen = KavelinMatureChatScreen();
    _chatScreen.notices = _notices.get();
    _chatScreen.outbox = _outbox.get();
    _chatScreen.transport = std::make_shared<const KavelinWorkspaceComposerTransport>(nullptr, *_services.clock);
    const std::shared_ptr<KavelinMatureSendOwnership> ownership = _ownership;
    _chatScreen.ensureCurrentActor = [ownership](QString conversationId, QString workspaceId) {
        return ownership->ensureCurrentActor(std::move(conversationId), std::move(workspaceId));
    };
    _chatScreen.replyCapability = _replyCapability.get();
    if (_services.chatScreen) _services.chatScreen(*_controller, _chatScreen);
    // Another selection, or the same one with another owner, asks the reply permission again:
    // before the new panel starts its own reads, so that question leaves first.
    _replySyncChanged = connect(_controller.get(), &KavelinMatureWorkspaceController::changed, this, [this]() {
        if (_controller && _replyCapability) _replySync->sync(*_controller, *_replyCapability);
    });
    _changed = connect(_controller.get(), &KavelinMatureWorkspaceController::changed, this,
                       &KavelinMatureWorkspacePage::syncPanes);
    _listPanel->setController(_controller.get());
    _listPanel->setOutbox(_outbox.get());
    _emptyChat->setController(_controller.get());
    _body->setCurrentWidget(_split);
    syncPanes();
    Task<void> start = _controller->initialize();
    Q_UNUSED(start);
}

void KavelinMatureWorkspacePage::disposeController() {
    if (_changed) disconnect(_changed);
    if (_replySyncChanged) disconnect(_replySyncChanged);
    _listPanel->setController(nullptr);
    _listPanel->setOutbox(nullptr);
    _emptyChat->setController(nullptr);
    if (_chatPanel) {
        delete _chatPanel;
        _chatPanel = nullptr;
    }
    _chatKey.clear();
    if (_controller) _controller->dispose();
    KavelinMatureNoticeScope::install(_rightPane, nullptr, false);
    _chatScreen = KavelinMatureChatScreen();
    if (_notices) _notices->dispose();
    _notices.reset();
    // Sends already started finish on their own; nobody here hears of them any more.
    if (_outbox) _outbox->dispose();
    _outbox.reset();
    _ownership.reset();
    if (_replyCapability) _replyCapability->dispose();
    _replyCapability.reset();
    _replySync.reset();
    _controller.reset();
    _repository.reset();
    _filters.reset();
}

namespace mature_page {

Task<void> refreshAfterAcceptedSend(QPointer<KavelinMatureWorkspaceController> controller, QString workspaceId,
                                    QString sentWorkspaceId) {
    // A send of the previous workspace may end after a switch: nothing to refresh then.
    if (!controller || sentWorkspaceId.trimmed() != workspaceId) co_return;
    KavelinMatureWorkspaceController::LoadOptions options;
    options.silent = true;
    co_await controller->load(true, options);
}

Task<bool> takeWhenAsked(std::weak_ptr<KavelinMatureSendOwnership> ownership, QString workspaceId, QString conversationId) {
    const std::shared_ptr<KavelinMatureSendOwnership> owner = ownership.lock();
    if (!owner) co_return false;
    co_return co_await owner->takeWhenAsked(std::move(conversationId), std::move(workspaceId));
}

} // namespace mature_page

void KavelinMatureWorkspacePage::createOutbox() {
    QPointer<KavelinMatureWorkspacePage> self = this;
    QPointer<KavelinMatureWorkspaceController> controller = _controller.get();
    const QString workspaceId = _workspaceId;
    const std::shared_ptr<const KavelinAccessContext> access = _inputs.accessContext;
    KavelinMatureSendOwnership::TakeConversation take = _services.takeConversation;
    if (!take) {
        auto service = std::make_shared<KavelinWorkspaceActionsService>(
            std::make_shared<KavelinWorkspaceActionTransport>(nullptr, _services.clock));
        take = [service](QString workspaceId, QString conversationId) {
            return service->takeConversation(std::move(workspaceId), std::move(conversationId));
        };
    }
    KavelinMatureSendOwnership::ConfirmTakeOver confirm = _services.confirmTakeOver;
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
    _replySync = std::make_unique<KavelinMatureReplySelectionSync>();
}

void KavelinMatureWorkspacePage::updateInputs(KavelinMatureWorkspacePageInputs inputs) {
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
    disposeController();
    _workspaceId = workspaceId;
    _popupHost->setScope(workspaceId);
    createController();
}

bool KavelinMatureWorkspacePage::isTwoPane() const { return width() >= kTwoPaneWidth; }

void KavelinMatureWorkspacePage::syncPanes() {
    if (!_controller) return;
    const std::optional<KavelinWorkspaceInboxItem> selected = _controller->selectedItem();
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
            if (auto *panel = qobject_cast<KavelinMatureChatPanel *>(_chatPanel.data())) panel->state().dispose();
            _chatPanel->deleteLater();
            _chatPanel = nullptr;
        }
        _chatKey = key;
        if (selected) {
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

void KavelinMatureWorkspacePage::resizeEvent(QResizeEvent *event) {
    QWidget::resizeEvent(event);
    syncPanes();
}

void KavelinMatureWorkspacePage::paintEvent(QPaintEvent *) {
    QPainter painter(this);
    painter.fillRect(rect(), kavelinThemeOf(this).scaffold);
}

} // namespace kavelin::mature_workspace
