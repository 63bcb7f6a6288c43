#include "inbox_screen/kavelin_mature_chat_panel.h"

#include "inbox_screen/kavelin_mature_colors.h"

#include "inbox_screen/kavelin_mature_conversation_overlay.h"
#include "inbox_screen/kavelin_mature_message_area.h"
#include "inbox_screen/kavelin_mature_message_list.h"
#include "inbox_screen/kavelin_mature_notice_show.h"
#include "inbox_screen/kavelin_mature_reply_preview.h"
#include "inbox_screen/kavelin_mature_reply_selection.h"
#include "message_actions/kavelin_message_action_dialogs.h"
#include "conversation_list/conversation_latest_requests.h"
#include "shell_kit/kavelin_shell_widgets.h"
#include "theme/kavelin_theme_scope.h"
#include "ui/accessibility.h"

#include <QPainter>
#include <QScrollBar>
#include <QVBoxLayout>
#include <cmath>

namespace kavelin::mature_workspace {

using namespace kavelin::message;
using namespace kavelin::shell;
using namespace kavelin::theme;
using namespace kavelin::ui;

namespace chat_panel {

// The title bar shown when the screen gives no chat header of its own.
QWidget *titleBar(const KavelinWorkspaceInboxItem &row, const Clock &clock) {
    auto *bar = new QWidget;
    bar->setObjectName(QStringLiteral("kavelin-mature-chat-title"));
    auto *layout = new QHBoxLayout(bar);
    layout->setContentsMargins(16, 10, 16, 10);
    auto *title = new KavelinShellLabel(row.title(clock.now()), KavelinTextRole::titleMedium, 600);
    title->setTextInteractionFlags(Qt::NoTextInteraction);
    layout->addWidget(title, 1);
    return bar;
}

Task<void> nothing() { co_return; }

} // namespace chat_panel

KavelinMatureChatPanel::KavelinMatureChatPanel(KavelinMatureChatPanelInputs inputs, QWidget *parent) : QWidget(parent) {
    accessibility::setControl(this, QStringLiteral("kavelin.zone.v2|chat.panel"),
                              QStringLiteral("Conversation Kavelin ouverte"));
    const KavelinMatureFrameScheduler frames = inputs.services.frames;
    _state = std::make_unique<KavelinMatureChatPanelState>(inputs.row, inputs.services, inputs.canReply);

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(inputs.header ? inputs.header(*this) : chat_panel::titleBar(inputs.row, *inputs.services.clock));
    if (inputs.mobileActions)
        if (QWidget *strip = inputs.mobileActions(*this)) column->addWidget(strip);

    _list = new KavelinMatureMessageList;
    QPointer self = this;
    _list->setLoadOlder([self]() {
        if (self) self->_state->loadOlder();
    });
    _area = new KavelinMatureMessageArea(_list, [self]() {
        if (!self) return;
        self->_state->retry();
        if (self->_actions && self->_actions->deletionError()) self->_actions->load(self->_state->conversationId());
    });
    // The history fills the area under the header and bars; the composer lies over its bottom
    // and the timeline's last message clears it.
    _overlay = new KavelinMatureConversationOverlay(
        _area,
        [self](double composerHeight) {
            if (self && self->_list) self->_list->setBottomInset(composerHeight);
        },
        frames);
    // The reply chosen from a bubble's menu, read by the composer's banner and its send.
    _replies = new KavelinMatureReplySelection(this);
    connect(_replies, &KavelinMatureReplySelection::changed, this, [self]() {
        if (self) self->_list->refreshActions();
    });
    if (inputs.messageActions) {
        // Before the composer, which feeds its typing to the actions.
        _actions = new KavelinMatureMessageActionsController(std::move(*inputs.messageActions), this);
        QPointer<KavelinMatureMessageActionsController> actions = _actions;
        _list->setActionsFor([self, actions](const KavelinWorkspaceMessage &message) -> std::optional<MessageActionCallbacks> {
            if (!self || !actions || actions->isDisposed()) return std::nullopt;
            KavelinMatureMessageActionsController::Reply reply;
            if (self->_replies->canSelect(message))
                reply = [self](const KavelinWorkspaceMessage &chosen) {
                    if (self) self->_replies->select(chosen);
                };
            return actions->callbacksFor(self, message, reply);
        });
        _selectionBar = new KavelinMessageSelectionBar(
            [actions]() {
                if (actions) actions->clearSelection();
            },
            [self, actions]() {
                if (self && actions) actions->forwardSelected(self);
            });
        column->addWidget(_selectionBar);
        connect(_actions, &KavelinMatureMessageActionsController::changed, this, [self]() {
            if (!self) return;
            self->_list->refreshActions();
            self->rebuild();
        });
    }
    column->addWidget(_overlay, 1);
    if (inputs.composer)
        if (QWidget *composer = inputs.composer(*this)) {
            _overlay->setComposer(composer);
            for (KavelinMatureReplyPreview *banner : composer->findChildren<KavelinMatureReplyPreview *>())
                banner->setSelection(_replies);
        }

    QScrollBar *bar = _list->scrollBar();
    _state->setScrollBar(bar);
    _guard = new KavelinMatureChatScrollGuard(bar, &_state->tail(), _state->conversationId(), frames, this);
    // A tap on a quote card reads older pages through the panel, pausing the tail first.
    KavelinMatureQuoteServices quotes;
    quotes.loadOlder = [self]() -> Task<void> {
        if (!self) return chat_panel::nothing();
        return self->_state->loadOlder();
    };
    quotes.frames = frames;
    quotes.pauseFollowing = [self]() {
        if (self && self->_guard) self->_guard->pauseForHistory();
    };
    quotes.showSnackBar = [self](const QString &text) {
        if (self) showKavelinMatureNotice(self, text, KavelinMatureNoticeOptions{.durationMicros = 4'000'000});
    };
    _list->setQuoteServices(std::move(quotes));
    connect(bar, &QAbstractSlider::valueChanged, this, [self, bar]() {
        if (self) self->_state->scrolled(bar);
    });
    _latestRequests = connect(&ConversationLatestRequests::instance(), &ConversationLatestRequests::requested, this,
                              [self](const QString &conversationId) {
                                  if (self && self->isVisible()) self->_guard->handleLatestRequest(conversationId);
                              });
    connect(_state.get(), &KavelinMatureChatPanelState::changed, this, &KavelinMatureChatPanel::rebuild);
    // The rows share the window's own list when they took it as is: they let go of it while the
    // window puts an older page in front, and take it back, vouched for, at the rebuild after.
    connect(_state.get(), &KavelinMatureChatPanelState::aboutToTakeOlder, this, [self]() {
        if (self && self->_shownWindowMark) self->_list->letGoOfSharedMessages();
    });
    // Paging older changes the top row's text only: the rows are not built again for it.
    connect(_state.get(), &KavelinMatureChatPanelState::loadingOlderChanged, this, [self]() {
        if (self) self->_list->setLoadingOlder(self->_state->isLoadingOlder());
    });
    rebuild();
    _state->start();
    if (_actions) _actions->load(_state->conversationId());
}

KavelinMatureChatPanel::~KavelinMatureChatPanel() {
    // The scroll guard points at the state's tail controller: it goes before the state does,
    // not later with the widget's children.
    delete _guard;
    _guard = nullptr;
    disconnect(_latestRequests);
    if (_actions) _actions->dispose();
    _replies->dispose();
    _state->disconnect(this);
    _state->dispose();
}

KavelinMatureChatScrollActions KavelinMatureChatPanel::scrollActions() const { return _guard->actions(); }

void KavelinMatureChatPanel::updateInputs(KavelinWorkspaceInboxItem row, KavelinMatureChatPanelServices services,
                                          bool canReply) {
    _guard->setConversationId(row.conversation->id);
    const bool otherConversation = row.conversation->id != _state->conversationId();
    _state->update(std::move(row), std::move(services), canReply);
    if (_actions && otherConversation) _actions->load(_state->conversationId());
}

void KavelinMatureChatPanel::rebuild() {
    QList<KavelinWorkspaceMessage> visible = _state->visibleMessages();
    bool loading = _state->isLoading();
    bool failed = bool(_state->lastError());
    if (_actions) {
        // No message shows before the agent's hidden ones are known (or their error).
        visible = _actions->visibleMessages(visible);
        const bool hiddenFailed = bool(_actions->deletionError());
        loading = loading || (!_actions->deletionReady() && !hiddenFailed);
        failed = failed || hiddenFailed;
        _selectionBar->setCount(_actions->selectedCount());
    }
    // The window's own list, as the list took it last time but for older messages put in front
    // (what a walk back through the history does at each page): only those are read again.
    const KavelinMatureMessageWindow &window = _state->window();
    const bool windowAsIs = visible.size() == window.messages().size() && visible.constData() == window.messages().constData();
    std::optional<qsizetype> olderInFront;
    if (windowAsIs && _shownWindowMark) olderInFront = window.rowsInFrontSince(*_shownWindowMark);
    _shownWindowMark = windowAsIs ? std::optional(window.mark()) : std::nullopt;
    _list->setMessages(visible, _state->conversationId(), window.hasOlder(), _state->isLoadingOlder(),
                       _state->row().title(), olderInFront);
    // Replies follow the conversation's own reply capability (and never a foreign conversation),
    // over the rows the timeline shows (read there, not copied).
    const QString channel = _state->row().conversation->channel;
    const QPointer<KavelinMatureMessageList> list = _list;
    _replies->configureShown(_state->workspaceId(), _state->conversationId(), channel, QString(),
                             _state->canReply() && _state->inScope(),
                             [list](const QString &lowerCaseId) { return list ? list->rows().findLowerCaseId(lowerCaseId) : nullptr; });
    const int shown = int(_list->rows().size());
    _area->setState(KavelinMatureMessageArea::stateFor(loading, failed, shown));
}

void KavelinMatureChatPanel::paintEvent(QPaintEvent *) {
    const KavelinChatBackgroundPalette palette = KavelinChatBackgroundPalette::fromTokens(kavelinTokens(this));
    const qreal dpr = devicePixelRatioF();
    if (_background.isNull() || _backgroundSize != size() || _background.devicePixelRatio() != dpr ||
        !(_backgroundPalette == palette)) {
        const QSize device(int(std::ceil(width() * dpr)), int(std::ceil(height() * dpr)));
        _background = QImage(device, QImage::Format_ARGB32_Premultiplied);
        _background.setDevicePixelRatio(dpr);
        _background.fill(Qt::transparent);
        QPainter canvas(&_background);
        paintKavelinChatBackground(canvas, size(), palette);
        _backgroundSize = size();
        _backgroundPalette = palette;
    }
    QPainter painter(this);
    painter.drawImage(QPointF(0, 0), _background); // the paint event's region clips it
}

} // namespace kavelin::mature_workspace
