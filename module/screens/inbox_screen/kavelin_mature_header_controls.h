#pragma once

#ifndef Q_MOC_RUN
#include "runtime/async/task.h"
#endif
#include "workspace_actions/kavelin_action_capabilities.h"
#include "workspace_inbox/kavelin_workspace_inbox_item.h"

#include <QAbstractButton>
#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <memory>

namespace kavelin::mature_workspace {

using namespace kavelin::workspace_actions;
using namespace kavelin::workspace_inbox;

class KavelinMatureActionCoordinator;

// The conversation actions of the open conversation's header, in menu order.
enum class KavelinMatureHeaderAction {
    take,
    assign,
    unassign,
    labels,
    queueDelay,
    read,
    archive,
    block,
    blacklist,
    purge,
    deleteRequest,
};
// The action's name as the automated checks read it ("take", "queueDelay", …).
QString kavelinMatureHeaderActionName(KavelinMatureHeaderAction action);

struct KavelinMatureHeaderEntry {
    KavelinMatureHeaderAction action;
    QString text;
    bool operator==(const KavelinMatureHeaderEntry &) const = default;
};
// The entries the header offers for `row`, each gated by the agent's capabilities and the
// conversation's state; the assignment entries and the cache purge only in the expanded list.
QList<KavelinMatureHeaderEntry> kavelinMatureHeaderEntries(const KavelinWorkspaceInboxItem &row,
                                                           const KavelinActionCapabilities &capabilities,
                                                           bool canManageNumber, bool foreign, bool expanded);
// Runs one entry through the screen's coordinator, from `context`.
Task<void> runKavelinMatureHeaderAction(std::shared_ptr<KavelinMatureActionCoordinator> coordinator,
                                        QPointer<QWidget> context, KavelinMatureHeaderAction action,
                                        KavelinWorkspaceInboxItem row);

// The conversation actions as a menu button (vertical dots, "Actions de la conversation"),
// each item running its action through the coordinator.
class KavelinMatureHeaderConversationActions final : public QWidget {
    Q_OBJECT
public:
    KavelinMatureHeaderConversationActions(KavelinWorkspaceInboxItem row, QList<KavelinMatureHeaderEntry> entries,
                                           std::shared_ptr<KavelinMatureActionCoordinator> coordinator,
                                           QWidget *context, QWidget *parent = nullptr);
    const QList<KavelinMatureHeaderEntry> &entries() const { return _entries; }
    QAbstractButton *button() const { return _button; }
    void run(KavelinMatureHeaderAction action);

private:
    KavelinWorkspaceInboxItem _row;
    QList<KavelinMatureHeaderEntry> _entries;
    std::shared_ptr<KavelinMatureActionCoordinator> _coordinator;
    QPointer<QWidget> _context;
    QAbstractButton *_button = nullptr;
};

// The assigned agent's name on the chip: the short label of badge text and display name, else
// "Agent assigné" (some agent holds it) or "Non assignée"; masked word by word when masked.
QString kavelinMatureAssignmentName(const KavelinWorkspaceInboxItem &row, bool masked);
// The chip's round badge: the initials of the first two words, a short single word whole, else
// its first character; "?" for a blank name.
QString kavelinMatureAssignmentBadge(const QString &name);

// The chip of a conversation the agent holds: badge, name and a drop-down arrow in the agent's
// colour, at most 170 px wide.
class KavelinMatureAssignmentChip final : public QAbstractButton {
    Q_OBJECT
public:
    KavelinMatureAssignmentChip(QString name, QColor color, QWidget *parent = nullptr);
    QString name() const { return _name; }
    QString badge() const { return _badge; }
    QColor color() const { return _color; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString _name, _badge;
    QColor _color;
};

// Take or release the open conversation: "Prendre" while another agent (or nobody) holds it,
// else the agent's chip, whose menu offers "Libérer" and "Choisir un agent". Both go through
// the screen's coordinator, as the list's rows do.
class KavelinMatureHeaderAssignmentControl final : public QWidget {
    Q_OBJECT
public:
    enum class MenuItem { takeOrRelease, chooseAgent };
    KavelinMatureHeaderAssignmentControl(KavelinWorkspaceInboxItem row, bool masked,
                                         std::shared_ptr<KavelinMatureActionCoordinator> coordinator,
                                         QWidget *context, QWidget *parent = nullptr);
    // None while the agent holds the conversation.
    QAbstractButton *takeButton() const { return _take; }
    // None unless the agent holds the conversation.
    KavelinMatureAssignmentChip *chip() const { return _chip; }
    void take();
    void choose(MenuItem item);
    void openMenu();

private:
    KavelinWorkspaceInboxItem _row;
    std::shared_ptr<KavelinMatureActionCoordinator> _coordinator;
    QPointer<QWidget> _context;
    QAbstractButton *_take = nullptr;
    KavelinMatureAssignmentChip *_chip = nullptr;
};

} // namespace kavelin::mature_workspace
