#pragma once

#include "inbox_screen/kavelin_mature_quick_action_rail.h"

#include <QWidget>

namespace kavelin::mature_workspace {

// What the composer's tool row shows of the quick actions on wide windows (600 px and more):
// the rail. Below that width the composer lists them in its narrow tool menu's sheet instead.
class KavelinMatureQuickActionTools final : public QWidget {
    Q_OBJECT
public:
    static constexpr int kRailMinWindowWidth = 600;
    static bool railFits(int windowWidth) { return windowWidth >= kRailMinWindowWidth; }

    KavelinMatureQuickActionTools(KavelinQuickActionRun run, KavelinQuickActionLongPress longPress, Clock *clock = nullptr,
                                  KavelinPrivacyMaskingController *privacy = nullptr, QWidget *parent = nullptr);

    void setActions(QList<KavelinWorkspaceQuickAction> actions, std::optional<QString> runningCode);
    KavelinMatureQuickActionRail *rail() const { return _rail; }
    QList<KavelinMatureQuickActionButton *> buttons() const { return _rail->buttons(); }

private:
    KavelinMatureQuickActionRail *_rail = nullptr;
};

} // namespace kavelin::mature_workspace
