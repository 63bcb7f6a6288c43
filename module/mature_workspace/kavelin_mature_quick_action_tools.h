#pragma once

#include "mature_workspace/kavelin_mature_quick_action_rail.h"

#include <QWidget>

class KavelinMatureQuickActionMenu;

// What the composer's tool row shows of the quick actions: the rail on wide windows (600 px
// and more), the narrow tool menu's entries below.
class KavelinMatureQuickActionTools final : public QWidget {
    Q_OBJECT
public:
    static constexpr int kRailMinWindowWidth = 600;
    static bool railFits(int windowWidth) { return windowWidth >= kRailMinWindowWidth; }

    KavelinMatureQuickActionTools(KavelinQuickActionRun run, KavelinQuickActionLongPress longPress, Clock *clock = nullptr,
                                  KavelinPrivacyMaskingController *privacy = nullptr, QWidget *parent = nullptr);

    void setActions(QList<KavelinWorkspaceQuickAction> actions, std::optional<QString> runningCode);
    void setNarrow(bool narrow);
    bool isNarrow() const { return _narrow; }
    KavelinMatureQuickActionRail *rail() const { return _rail; }
    KavelinMatureQuickActionMenu *menu() const { return _menu; }
    // The buttons of the form shown now.
    QList<KavelinMatureQuickActionButton *> buttons() const;

private:
    void apply();

    QList<KavelinWorkspaceQuickAction> _actions;
    std::optional<QString> _running;
    bool _narrow = false;
    KavelinMatureQuickActionRail *_rail = nullptr;
    KavelinMatureQuickActionMenu *_menu = nullptr;
};
