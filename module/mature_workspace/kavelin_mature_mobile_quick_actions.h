#pragma once

#include "mature_workspace/kavelin_mature_quick_action_rail.h"

#include <QList>
#include <QWidget>

class QGridLayout;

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

// The narrow composer's tool menu: the entries in a grid of labelled buttons, rebuilt when the
// privacy mode, the list or the running code changes.
class KavelinMatureQuickActionMenu final : public QWidget {
    Q_OBJECT
public:
    static constexpr int kCellWidth = 76;

    KavelinMatureQuickActionMenu(KavelinQuickActionRun run, KavelinQuickActionLongPress longPress, Clock *clock = nullptr,
                                 KavelinPrivacyMaskingController *privacy = nullptr, QWidget *parent = nullptr);

    void setActions(QList<KavelinWorkspaceQuickAction> actions, std::optional<QString> runningCode);
    const QList<KavelinMatureMobileQuickAction> &entries() const { return _entries; }
    int columns() const { return _columns; }

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void rebuild();
    void place();

    KavelinQuickActionRun _run;
    KavelinQuickActionLongPress _longPress;
    Clock *_clock;
    KavelinPrivacyMaskingController *_privacy;
    QList<KavelinWorkspaceQuickAction> _actions;
    std::optional<QString> _running;
    bool _masked = false;
    QList<KavelinMatureMobileQuickAction> _entries;
    QList<QWidget *> _cells;
    QGridLayout *_grid = nullptr;
    int _columns = 0;
};
