#pragma once

#include "inbox_screen/kavelin_mature_chat_scroll.h"
#include "inbox_screen/kavelin_mature_message_list_rows.h"
#include "runtime/async/task.h"
#include "chat_models/message_action_callbacks.h"
#include "bubbles/bubble_quote_card.h"

#include <QHash>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <optional>

class QScrollBar;

namespace kavelin::message {
class MessageList;
}

namespace kavelin::mature_workspace {

using namespace kavelin::message;

// What a tap on a quote card needs of the panel; without `loadOlder` no card can be tapped.
struct KavelinMatureQuoteServices {
    std::function<Task<void>()> loadOlder; // the panel's next older page
    KavelinMatureFrameScheduler frames;    // none: the default
    std::function<void()> pauseFollowing;  // the scroll guard's history action
    std::function<void(const QString &text)> showSnackBar;
    std::function<bool()> masked;          // none: the privacy mode
};

// The open conversation's timeline in the right pane: the visible messages as painted bubble
// rows, oldest at the top, in the order given (it neither loads, sorts nor merges), with the
// load-older row on top while more history exists. Rows keep their identity across reloads, so
// the reader's place survives and an optimistic bubble is updated in place by its server row.
class KavelinMatureMessageList final : public QWidget {
    Q_OBJECT
public:
    static QString loadOlderText() { return QStringLiteral("Charger les messages précédents"); }
    static QString loadingOlderText() { return QStringLiteral("Chargement de l'historique…"); }

    explicit KavelinMatureMessageList(QWidget *parent = nullptr);

    // `partnerName`: the customer's name as the header shows it (the image viewer's sender).
    // `olderInFront`: as the rows take it (the caller vouches for an older page put in front).
    void setMessages(const QList<KavelinWorkspaceMessage> &messages, const QString &conversationId, bool hasOlder,
                     bool loadingOlder, const QString &partnerName = {},
                     std::optional<qsizetype> olderInFront = std::nullopt);
    // The owner of the messages given last time is about to grow their list in place: the rows
    // let go of their share of it until the next list (see the rows).
    void letGoOfSharedMessages() { _rows.letGoOfSharedMessages(); }
    // An older page started or ended loading: the load-older row's text follows, nothing else.
    void setLoadingOlder(bool loadingOlder);
    // Height covered at the bottom (the composer); the last message clears it by 18 px more.
    void setBottomInset(double inset);
    void setLoadOlder(std::function<void()> loadOlder) { _loadOlder = std::move(loadOlder); }
    // The message actions of each bubble (its menu, its selection box); none: no actions.
    using ActionsFor = std::function<std::optional<MessageActionCallbacks>(const KavelinWorkspaceMessage &)>;
    void setActionsFor(ActionsFor actionsFor);
    // The actions' marks or selection changed: the rows are laid out and drawn again.
    void refreshActions();

    const KavelinMatureMessageListRows &rows() const { return _rows; }
    MessageList *view() const { return _view; }
    QScrollBar *scrollBar() const;
    // The load-older row's text, none when there is no such row.
    QString loadOlderRowText() const;
    void triggerLoadOlder();

    // A message that answers another shows its card; a tap reads older pages until the answered
    // message is shown, scrolls it to 35 % of the view and highlights it.
    void setQuoteServices(KavelinMatureQuoteServices services);
    // The tap on `message`'s card; ends when the flow does (never throws).
    Task<void> openQuote(const KavelinWorkspaceMessage &message);
    // The decorations the row of a message is drawn with.
    std::optional<ChatBubbleQuote> quoteFor(const KavelinWorkspaceMessage &message) const;
    QList<KavelinWorkspaceMessage> messages() const;

private:
    static Task<void> runOpenQuote(QPointer<KavelinMatureMessageList> self, KavelinWorkspaceMessage message);
    static Task<bool> revealRow(QPointer<KavelinMatureMessageList> self, QString targetId, std::function<bool()> isCurrent);
    void refreshQuotes();
    bool quoteTapAllowed() const;
    // Hands the rows to the view (all of them: it keeps its rows' identity and measures).
    void showRows(const QString &conversationId, const QString &partnerName);
    // Whether the rows only gained older rows in front of those the view holds, for the same
    // conversation and partner.
    bool onlyOlderRowsSinceShown(const QString &conversationId, const QString &partnerName) const;
    // The quote flow walking back (0: none); the view lays no rows out ahead meanwhile.
    void setWalkingFlow(quint64 flow);
    // The quote flow `flow` stopped walking back: the view takes the rows gathered meanwhile.
    void endQuoteWalk(quint64 flow);

    KavelinMatureMessageListRows _rows;
    KavelinMatureQuoteServices _quotes;
    quint64 _quoteFlow = 0;
    // While a quote flow walks back (its number, else 0), older pages gather in the rows and the
    // view keeps the rows it holds: it takes them in once, when the walk ends. Each page laid out
    // and drew the whole list (twice) only for the reader's place to be restored.
    quint64 _walkingFlow = 0;
    bool _viewBehind = false; // the rows hold older rows the view does not show yet
    MessageList *_view = nullptr;
    std::function<void()> _loadOlder;
    std::optional<QString> _drawnHighlight; // the highlight the rows were last laid out with
    bool _hasOlder = false;
    bool _loadingOlder = false;
};

} // namespace kavelin::mature_workspace
