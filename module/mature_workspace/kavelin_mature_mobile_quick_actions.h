#pragma once

#include "mature_workspace/kavelin_mature_quick_action_rail.h"

#include <QList>
#include <QScrollArea>

class QHBoxLayout;

// One entry of the narrow composer's tool menu: its label (the tooltip, or "Action Kavelin"
// while masked) and the action's button as its control (owned by whoever places it).
struct KavelinMatureMobileQuickAction {
    QString label;
    KavelinMatureQuickActionButton *control = nullptr;
};

// One menu entry per action, in list order, built for the privacy mode in force.
QList<KavelinMatureMobileQuickAction> buildKavelinMatureMobileQuickActions(
    const QList<KavelinWorkspaceQuickAction> &actions, const std::optional<QString> &runningCode,
    KavelinQuickActionLongPress longPress, KavelinQuickActionRun run, bool masked, Clock *clock = nullptr,
    KavelinPrivacyMaskingController *privacy = nullptr);

// The narrow composer's tool menu: the entries as labelled buttons in a row that scrolls
// sideways, rebuilt when the privacy mode or the list changes (the running code only changes
// the buttons' state).
class KavelinMatureQuickActionMenu final : public QScrollArea {
    Q_OBJECT
public:
    static constexpr int kCellWidth = 76;
    static constexpr int kCellHeight = 86;
    // The width it claims in the tool row before the row shares what is left.
    static constexpr int kClaimedWidth = 240;

    KavelinMatureQuickActionMenu(KavelinQuickActionRun run, KavelinQuickActionLongPress longPress, Clock *clock = nullptr,
                                 KavelinPrivacyMaskingController *privacy = nullptr, QWidget *parent = nullptr);

    void setActions(QList<KavelinWorkspaceQuickAction> actions, std::optional<QString> runningCode);
    const QList<KavelinMatureMobileQuickAction> &entries() const { return _entries; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void wheelEvent(QWheelEvent *event) override;

private:
    void rebuild();

    KavelinQuickActionRun _run;
    KavelinQuickActionLongPress _longPress;
    Clock *_clock;
    KavelinPrivacyMaskingController *_privacy;
    QList<KavelinWorkspaceQuickAction> _actions;
    std::optional<QString> _running;
    bool _masked = false;
    QList<KavelinMatureMobileQuickAction> _entries;
    QList<QWidget *> _cells;
    QWidget *_row = nullptr;
    QHBoxLayout *_layout = nullptr;
};
