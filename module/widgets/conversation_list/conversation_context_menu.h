#pragma once

#ifndef Q_MOC_RUN
#include "runtime/async/task.h"
#endif
#include "conversation_list/conversation_tile_icons.h"

#include <QColor>
#include <QList>
#include <QPoint>
#include <QString>
#include <QWidget>
#include <functional>
#include <optional>

class QScrollArea;

namespace kavelin::message {

struct ConversationTileRow;

// The floating card of actions on one conversation. It shows only the actions its caller passes
// a callback for and that fit the conversation's state.

enum class ConversationMenuAction {
    setLabels, queueDelay, assign, unassign, markRead, markUnread, archive, unarchive, blockNumber, unblockNumber,
    blacklistNumber, unblacklistNumber, purgeConversationCache, deleteConversation,
};

struct ConversationMenuItem {
    ConversationMenuAction action;
    QString label;
    ConversationTileIcon icon;
    QColor color;
    bool danger = false;
};

struct ConversationMenuSection {
    QString title;
    QColor color;
    QList<ConversationMenuItem> items;
    bool danger = false;
};

struct ConversationContextMenuInputs {
    using Action = std::function<Task<void>()>;
    bool canMarkUnread = false;
    QString channel;
    bool blacklisted = false;
    bool blocked = false;
    QString status;
    qint64 unreadCount = 0;
    Action archive, assign, blacklistNumber, blockNumber, deleteConversation, markRead, markUnread, queueDelay;
    std::function<Task<void>(QPoint anchor)> setLabels;
    Action unarchive, unassign, unblacklistNumber, unblockNumber;
    Action onPurgeConversationCache;
    bool showScrollbar = true;
};

QList<ConversationMenuSection> buildConversationMenuSections(const ConversationContextMenuInputs &inputs);
double estimateConversationMenuHeight(const QList<ConversationMenuSection> &sections);

// Opens the menu at a global position and yields the chosen action, or none when dismissed.
Task<std::optional<ConversationMenuAction>> showConversationMenuDialog(QWidget *context, QPoint globalPosition,
                                                                       QList<ConversationMenuSection> sections,
                                                                       bool showScrollbar = true);

// Builds the sections; with none it ends at once. Otherwise it opens the menu and runs the chosen
// action: mark read/unread, assign and unassign are started without waiting (their failures are
// logged), the others are awaited.
Task<void> showConversationContextMenu(QWidget *context, QPoint globalPosition, ConversationContextMenuInputs inputs);

// The menu of a list row, with the row's state and callbacks.
Task<void> showConversationContextMenuForTile(ConversationTileRow row, QPoint globalPosition, QWidget *context);

// The card: a grip bar, then the sections with dividers; it scrolls when its estimate exceeds
// its height.
class ConversationMenuCard final : public QWidget {
    Q_OBJECT
public:
    ConversationMenuCard(QList<ConversationMenuSection> sections, QSizeF placement, double estimatedHeight,
                         QColor cardColor, bool showScrollbar, QWidget *parent = nullptr);
    bool scrolls() const { return _scrolls; }
    QScrollArea *scrollArea() const { return _scroll; }

signals:
    void chosen(ConversationMenuAction action);

private:
    bool _scrolls = false;
    QScrollArea *_scroll = nullptr;
};

} // namespace kavelin::message
