#include "inbox_screen/kavelin_mature_message_list.h"

#include "inbox_screen/kavelin_mature_quote_navigation.h"
#include "privacy/kavelin_privacy_masking_controller.h"
#include "workspace_inbox/kavelin_workspace_message_quote_lookup.h"

#include "bubbles/chat_bubble_delegate.h"
#include "conversation_view_model/chat_message_list_model.h"
#include "conversation_list/message_list.h"

#include <QScrollBar>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

namespace kavelin::mature_workspace {

KavelinMatureMessageList::KavelinMatureMessageList(QWidget *parent) : QWidget(parent) {
    setObjectName(QStringLiteral("kavelin-mature-message-list"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    _view = new MessageList(this);
    _view->setObjectName(QStringLiteral("kavelin-mature-message-list-view"));
    layout->addWidget(_view);
    connect(_view, &QAbstractItemView::clicked, this, [this](const QModelIndex &index) {
        const auto *model = _view->listModel();
        if (model && model->rowKind(index.row()) == ChatMessageListModel::RowKind::header) triggerLoadOlder();
    });
    connect(_view->bubbleDelegate(), &ChatBubbleDelegate::quoteActivated, this, [this](const QModelIndex &index) {
        const auto *model = _view->listModel();
        const Message *shown = model ? model->messageAt(index.row()) : nullptr;
        const int row = shown ? _rows.rowOf(shown->id()) : -1;
        if (row >= 0 && row < _rows.size()) openQuote(_rows.messages()[row]);
    });
    _view->bubbleDelegate()->setDecorationsFor([this](const Message &message) {
        ChatBubbleDelegate::Decorations decorations;
        const int row = _rows.rowOf(message.id());
        if (row < 0 || row >= _rows.size()) return decorations;
        const KavelinWorkspaceMessage &shown = _rows.messages()[row];
        decorations.quote = quoteFor(shown);
        decorations.highlighted = _rows.highlightedMessageId == shown.id;
        return decorations;
    });
    setBottomInset(0);
}

QList<KavelinWorkspaceMessage> KavelinMatureMessageList::messages() const { return _rows.messages(); }

bool KavelinMatureMessageList::quoteTapAllowed() const {
    if (!_quotes.loadOlder || _rows.openingQuoteMessageId || _loadingOlder) return false;
    return _quotes.masked ? !_quotes.masked() : !kavelin::privacy::tutorialMaskingActive();
}

std::optional<ChatBubbleQuote> KavelinMatureMessageList::quoteFor(const KavelinWorkspaceMessage &message) const {
    const std::optional<KavelinWorkspaceMessageQuote> quote = workspaceMessageQuote(message);
    if (!quote) return std::nullopt;
    ChatBubbleQuote card;
    card.preview = workspaceQuotedMessagePreview(findWorkspaceQuotedMessage(_rows.messages(), *quote, message));
    card.busy = _rows.openingQuoteMessageId == message.id;
    card.tappable = quoteTapAllowed();
    return card;
}

void KavelinMatureMessageList::setQuoteServices(KavelinMatureQuoteServices services) {
    _quotes = std::move(services);
    _view->bubbleDelegate()->invalidate();
    _view->relayoutRows();
    _view->viewport()->update();
}

void KavelinMatureMessageList::refreshQuotes() {
    // Only the rows whose decorations follow the flow are laid out again: every card (busy,
    // tappable) and the highlight that went or came. Dropping every measure made each reached
    // row be laid out twice.
    ChatMessageListModel *model = _view->listModel();
    const std::optional<QString> highlighted = _rows.highlightedMessageId;
    for (qsizetype i = 0; i < _rows.size(); ++i) {
        const KavelinWorkspaceMessage &message = _rows.messages()[i];
        const bool decorated = workspaceMessageQuote(message) || message.id == highlighted || message.id == _drawnHighlight;
        if (!decorated) continue;
        const QString key = stableMessageLogicalId(_rows.adapted()[i]);
        _view->bubbleDelegate()->invalidateKey(key);
        if (model) model->rowChanged(model->rowForKey(key));
    }
    _drawnHighlight = highlighted;
    _view->viewport()->update();
}

Task<void> KavelinMatureMessageList::openQuote(const KavelinWorkspaceMessage &message) {
    return runOpenQuote(QPointer<KavelinMatureMessageList>(this), message);
}

Task<void> KavelinMatureMessageList::runOpenQuote(QPointer<KavelinMatureMessageList> self, KavelinWorkspaceMessage message) {
    if (!self || !self->quoteTapAllowed()) co_return;
    const std::optional<KavelinWorkspaceMessageQuote> quote = workspaceMessageQuote(message);
    if (!quote) co_return;
    const quint64 flow = ++self->_quoteFlow;
    const QString scope = self->_rows.scope();
    // Another tap, conversation or list makes this flow stale: it then touches nothing.
    const std::function<bool()> isCurrent = [self, flow, scope]() {
        return self && self->_quoteFlow == flow && self->_rows.scope() == scope;
    };
    const KavelinMatureQuoteServices services = self->_quotes;
    if (services.pauseFollowing) services.pauseFollowing();
    self->_rows.openingQuoteMessageId = message.id;
    self->refreshQuotes();

    KavelinMatureQuotedTargetSearch search;
    const KavelinMatureFrameScheduler frames = services.frames ? services.frames : kavelinMatureDefaultFrameScheduler();
    search.afterFrame = [frames]() { return kavelinMatureAfterFrame(frames); };
    // Each look after the first reads only the rows put in front since the one before: the
    // others were read then, found wanting and are unchanged (the first match in row order is
    // then among the new ones). Any other change of the rows reads them all again.
    auto looked = std::make_shared<std::optional<KavelinMatureMessageListRows::Mark>>();
    search.findTarget = [self, quote, message, looked]() -> std::optional<KavelinWorkspaceMessage> {
        if (!self) return std::nullopt;
        const KavelinMatureMessageListRows &rows = self->_rows;
        const std::optional<qsizetype> inFront = *looked ? rows.rowsInFrontSince(**looked) : std::nullopt;
        *looked = rows.mark();
        if (!inFront) return findWorkspaceQuotedMessage(rows.messages(), *quote, message);
        if (*inFront <= 0) return std::nullopt;
        return findWorkspaceQuotedMessage(rows.messages().sliced(0, std::min(*inFront, rows.size())), *quote, message);
    };
    search.hasOlder = [self]() { return self && self->_hasOlder; };
    search.loadOlder = services.loadOlder;
    search.historySignature = [self]() {
        return self ? kavelinMatureHistorySignature(self->_hasOlder, self->_rows.messages()) : QString();
    };
    search.isCurrent = isCurrent;
    bool revealed = false;
    bool failed = false;
    std::optional<KavelinWorkspaceMessage> target;
    self->setWalkingFlow(flow);
    try {
        auto finding = loadWorkspaceQuotedTarget(std::move(search));
        target = co_await std::move(finding);
    } catch (...) {
        failed = true;
    }
    // Found or not, the view shows every row read (the reader's place kept) before anything
    // is placed or told.
    if (self) self->endQuoteWalk(flow);
    try {
        if (!failed && target && isCurrent()) {
            auto revealing = revealRow(self, target->id, isCurrent);
            revealed = co_await std::move(revealing);
            if (revealed && isCurrent()) self->_rows.highlightedMessageId = target->id;
        }
    } catch (...) {
        failed = true;
    }
    if (!isCurrent()) co_return;
    if ((failed || !revealed) && services.showSnackBar)
        services.showSnackBar(failed ? quote_texts::failed : quote_texts::unavailable);
    self->_rows.openingQuoteMessageId.reset();
    self->refreshQuotes();
}

Task<bool> KavelinMatureMessageList::revealRow(QPointer<KavelinMatureMessageList> self, QString targetId,
                                               std::function<bool()> isCurrent) {
    const KavelinMatureFrameScheduler frames =
        self && self->_quotes.frames ? self->_quotes.frames : kavelinMatureDefaultFrameScheduler();
    // Rows above the target may still carry estimated heights: jump, let the view measure what
    // it shows, and place the row again until it stays put.
    constexpr int kRounds = 120;
    for (int round = 0; round < kRounds; ++round) {
        if (!self || !isCurrent()) co_return false;
        const ChatMessageListModel *model = self->_view->listModel();
        if (self->_rows.rowOf(targetId) < 0 || !model) co_return false;
        // The row's key finds it at once; a key shared by two rows falls back to the walk.
        const int rowOfTarget = self->_rows.rowOf(targetId);
        int modelRow = rowOfTarget >= 0 && rowOfTarget < self->_rows.size()
                           ? model->rowForKey(stableMessageLogicalId(self->_rows.adapted()[rowOfTarget]))
                           : -1;
        if (const Message *shown = model->messageAt(modelRow); !shown || shown->id() != targetId) modelRow = -1;
        for (int row = 0; row < model->rowCount() && modelRow < 0; ++row)
            if (const Message *shown = model->messageAt(row); shown && shown->id() == targetId) modelRow = row;
        if (modelRow < 0) co_return false;
        const QModelIndex modelIndex = model->index(modelRow, 0);
        // The target's exact height, then the rows placed again with every measure kept.
        self->_view->bubbleDelegate()->measureExactly(modelIndex, self->_view);
        self->_view->doItemsLayout();
        QScrollBar *bar = self->_view->verticalScrollBar();
        const QRect rect = self->_view->visualRect(modelIndex);
        const int wanted = std::clamp(bar->value() + rect.top() - int(std::lround(0.35 * self->_view->viewport()->height())),
                                      bar->minimum(), bar->maximum());
        if (std::abs(wanted - bar->value()) < 1) co_return isCurrent();
        bar->setValue(wanted);
        auto frame = kavelinMatureAfterFrame(frames);
        co_await std::move(frame);
    }
    co_return false;
}


void KavelinMatureMessageList::setMessages(const QList<KavelinWorkspaceMessage> &messages,
                                           const QString &conversationId, bool hasOlder, bool loadingOlder,
                                           const QString &partnerName, std::optional<qsizetype> olderInFront) {
    const bool otherScope = _rows.setMessages(messages, olderInFront);
    _hasOlder = hasOlder;
    _loadingOlder = loadingOlder;
    if (otherScope) setWalkingFlow(0); // that walk is over: the new conversation shows at once
    if (_walkingFlow && onlyOlderRowsSinceShown(conversationId, partnerName)) {
        // The reader keeps seeing the rows they saw: the older ones go in above them once.
        _viewBehind = true;
        _view->setHistoryHeader(loadOlderRowText());
        return;
    }
    showRows(conversationId, partnerName);
}

bool KavelinMatureMessageList::onlyOlderRowsSinceShown(const QString &conversationId, const QString &partnerName) const {
    const MessageList::Inputs &shown = _view->inputs();
    if (shown.conversationId != conversationId || shown.partnerName != partnerName) return false;
    const ChatMessagesGrowth growth = chatMessagesGrowth(shown.messages, _rows.adapted());
    return growth.grown && growth.back == 0;
}

void KavelinMatureMessageList::showRows(const QString &conversationId, const QString &partnerName) {
    _viewBehind = false;
    MessageList::Inputs inputs = _view->inputs();
    inputs.messages = _rows.adapted();
    inputs.conversationId = conversationId;
    inputs.partnerName = partnerName;
    inputs.conversationKind = QStringLiteral("support");
    inputs.horizontalInset = 12;
    inputs.historyHeader = loadOlderRowText();
    inputs.historyHeaderKey = QStringLiteral("kavelin-load-older-messages");
    inputs.fillFromBottom = true; // a short conversation reads from the bottom, as on the chat page
    _view->setInputs(std::move(inputs));
}

void KavelinMatureMessageList::setWalkingFlow(quint64 flow) {
    _walkingFlow = flow;
    // While a walk loads older pages the reader is about to jump to the quoted message: the
    // rows around where they are now need not be laid out ahead meanwhile.
    _view->holdLayingOutAhead(flow != 0);
}

void KavelinMatureMessageList::endQuoteWalk(quint64 flow) {
    if (_walkingFlow != flow) return;
    setWalkingFlow(0);
    if (_viewBehind) showRows(_view->inputs().conversationId, _view->inputs().partnerName);
}

void KavelinMatureMessageList::setLoadingOlder(bool loadingOlder) {
    if (loadingOlder == _loadingOlder) return;
    _loadingOlder = loadingOlder;
    _view->setHistoryHeader(loadOlderRowText());
}

void KavelinMatureMessageList::setBottomInset(double inset) {
    // The composer sits below the timeline: the padding keeps the last bubble clear of it.
    if (auto *box = qobject_cast<QVBoxLayout *>(layout())) box->setContentsMargins(0, 0, 0, int(std::ceil(inset + 18)));
}

void KavelinMatureMessageList::setActionsFor(ActionsFor actionsFor) {
    if (!actionsFor) {
        _view->bubbleDelegate()->setActionsFor({});
        return;
    }
    _view->bubbleDelegate()->setActionsFor(
        [this, actionsFor](const Message &message) -> std::optional<MessageActionCallbacks> {
            const int row = _rows.rowOf(message.id());
            if (row < 0 || row >= _rows.size()) return std::nullopt;
            return actionsFor(_rows.messages()[row]);
        });
}

void KavelinMatureMessageList::refreshActions() {
    // The selection boxes change the rows' layout, the marks their menus.
    _view->bubbleDelegate()->invalidate();
    _view->relayoutRows();
    _view->viewport()->update();
}

QScrollBar *KavelinMatureMessageList::scrollBar() const { return _view->verticalScrollBar(); }

QString KavelinMatureMessageList::loadOlderRowText() const {
    if (!_hasOlder) return {};
    return _loadingOlder ? loadingOlderText() : loadOlderText();
}

void KavelinMatureMessageList::triggerLoadOlder() {
    if (!_hasOlder || _loadingOlder || !_loadOlder) return; // disabled while loading
    _loadOlder();
}

} // namespace kavelin::mature_workspace
