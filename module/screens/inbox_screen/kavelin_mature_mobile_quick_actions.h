#pragma once

#include "inbox_screen/kavelin_mature_quick_action_rail.h"

#include <QList>

namespace kavelin::mature_workspace {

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

} // namespace kavelin::mature_workspace
