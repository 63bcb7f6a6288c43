#pragma once

#include "chat_models/message.h"
#include "chat_models/message_action_callbacks.h"

// moc cannot parse the coroutine headers; it needs none of them.
#ifndef Q_MOC_RUN
#include "runtime/async/task.h"
#endif

#include <QColor>
#include <QList>
#include <QPoint>
#include <QPointer>
#include <QString>
#include <functional>
#include <optional>

class QPainter;
class QRectF;
class QWidget;

namespace kavelin::message {

class FeedbackMessenger;

// The member-block entry of the bubble menu: only where a bubble may block the author.
struct BlockMenuConfig {
    bool isBlocked = false;
    std::function<void()> onBlock;
    std::function<void()> onUnblock;
};

// An entry a host adds to the bubble menu, right after the message's details: a tool of the
// host's own (the menu knows nothing of it). Choosing it closes the menu without a message
// action, then runs `onChosen`.
struct BubbleMenuExtraEntry {
    QString label;
    QString objectName;
    QColor inkOnDark;  // on a dark menu surface
    QColor inkOnLight; // on a light one
    std::function<void(QPainter &, const QRectF &, const QColor &)> paintIcon; // an 18 px box
    std::function<void()> onChosen;
};

// The reaction picker the "Réagir" action opens over `context`: a card of the current look with
// its title and six emoji; it closes with the chosen emoji as a text.
QWidget *makeReactionPicker(const QWidget *context);

// Everything a bubble's context menu can offer, in declaration order (not menu order).
enum class BubbleAction {
    reply, react, forward, star, unstar, pin, unpin, select, unselect, copyText, copyImage, downloadFile, edit,
    deleteForMe, deleteForEveryone, blockMember, unblockMember
};

// The actions offered for this message and viewer, in menu order. `isMine`: the agent's own
// message drawn on the outgoing side.
QList<BubbleAction> actionsFor(const Message &message, bool isMine, const std::optional<BlockMenuConfig> &blockConfig,
                               const std::optional<MessageActionCallbacks> &callbacks);
QString labelFor(BubbleAction action, const Message &message);
// "Télécharger les fichiers" for several downloadable media, else the single medium's label.
QString bubbleDownloadLabel(const Message &message);

// The block entry's configuration: none unless blocking is enabled, the message is not the
// agent's own, it names a member, and the callback its state needs exists.
std::optional<BlockMenuConfig> buildBlockConfig(const Message &message, bool isMine, bool memberBlockingEnabled,
                                                const std::function<bool(const QString &)> &isMemberBlocked,
                                                const std::function<void(const QString &)> &blockMember,
                                                const std::function<void(const QString &)> &unblockMember);

// "dd/MM/yyyy HH:mm" of a time in the workspace time zone.
QString fmtDetail(Instant time);

// The notice of a finished download batch.
QString bubbleDownloadNotice(int requested, const QStringList &savedFileNames, const QStringList &failureTexts);

// The menu at a global position: the message's details, then the offered actions. Runs the
// chosen one once the menu has closed, while `context` is still shown; completes after it.
// `extras`: the host's entries, shown between the details and the actions.
Task<void> openContextMenu(bool isMine, std::optional<BlockMenuConfig> blockConfig, QPointer<QWidget> context,
                           QPoint globalPosition, Message message, std::optional<MessageActionCallbacks> callbacks,
                           QList<BubbleMenuExtraEntry> extras = {});
// Runs one action (none: the menu was dismissed); notices go through `messenger` when given.
Task<void> handleAction(QPointer<QWidget> context, std::optional<BubbleAction> action, Message message,
                        std::optional<BlockMenuConfig> blockConfig, std::optional<MessageActionCallbacks> callbacks,
                        FeedbackMessenger *messenger = nullptr);
Task<void> downloadMessageAttachments(QPointer<QWidget> context, Message message, FeedbackMessenger *messenger = nullptr);
Task<void> copyMessageImage(QPointer<QWidget> context, Message message, FeedbackMessenger *messenger = nullptr);

} // namespace kavelin::message
