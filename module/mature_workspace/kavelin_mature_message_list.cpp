/*
 * Shows a workspace conversation in the shared message view. Each workspace message is paired with
 * an adapted one: the view draws the adapted message, while the action callback gets the workspace
 * message back through a row index keyed by message id. The view's header row doubles as the
 * control that loads older messages, and its text follows the two flags given to setMessages.
 */
#include "mature_workspace/kavelin_mature_message_list.h"

#include "message/chat/widgets/bubbles/chat_bubble_delegate.h"
#include "message/chat/widgets/conversation/view_model/chat_message_list_model.h"
#include "message/chat/widgets/conversation/message_list.h"

#include <QScrollBar>
#include <QVBoxLayout>
#include <cmath>

namespace kavelin::mature_workspace {

KavelinMatureMessageList::KavelinMatureMessageList(QWidget *parent) : QWidget(parent) {
    setObjectName(QStringLiteral("kavelin-mature-message-list"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    _view = new MessageList(this);
    _view->setObjectName(QStringLiteral("kavelin-mature-message-list-view"));
    layout->addWidget(_view);
    // A click on the history header asks for older messages; clicks on other rows are ignored
    // here.
    connect(_view, &QAbstractItemView::clicked, this, [this](const QModelIndex &index) {
        const auto *model = _view->listModel();
        if (model && model->rowKind(index.row()) == ChatMessageListModel::RowKind::header) triggerLoadOlder();
    });
    setBottomInset(0);
}

void KavelinMatureMessageList::setMessages(const QList<KavelinWorkspaceMessage> &messages,
                                           const QString &conversationId, bool hasOlder, bool loadingOlder,
                                           const QString &partnerName) {
    _rows.setMessages(messages);
    // The index must be rebuilt with the rows, since it stores positions. If an id occurs twice,
    // the later row wins.
    _rowOfMessage.clear();
    for (int i = 0; i < _rows.rows().size(); ++i) _rowOfMessage.insert(_rows.rows()[i].second.id(), i);
    _hasOlder = hasOlder;
    _loadingOlder = loadingOlder;
    // Starting from the view's current inputs keeps the fields that are not set below.
    MessageList::Inputs inputs = _view->inputs();
    inputs.messages = _rows.adapted();
    inputs.conversationId = conversationId;
    inputs.partnerName = partnerName;
    inputs.conversationKind = QStringLiteral("support");
    inputs.horizontalInset = 12;
    // The text is derived from _hasOlder and _loadingOlder, so both must be stored before this
    // call.
    inputs.historyHeader = loadOlderRowText();
    _view->setInputs(std::move(inputs));
}

// The sum is rounded up to whole pixels: an inset of 40.2 gives 58.2 and a margin of 59.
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
            // The lookup happens when the actions are requested, so the callback keeps working
            // after later setMessages calls. An unknown id gives no actions.
            const int row = _rowOfMessage.value(message.id(), -1);
            if (row < 0 || row >= _rows.rows().size()) return std::nullopt;
            return actionsFor(_rows.rows()[row].first);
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
    // An empty text stands for no older messages to load.
    if (!_hasOlder) return {};
    return _loadingOlder ? loadingOlderText() : loadOlderText();
}

void KavelinMatureMessageList::triggerLoadOlder() {
    if (!_hasOlder || _loadingOlder || !_loadOlder) return; // disabled while loading
    _loadOlder();
}

} // namespace kavelin::mature_workspace
