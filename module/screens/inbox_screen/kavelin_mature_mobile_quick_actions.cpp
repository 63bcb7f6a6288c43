/*
 * Makes one new button per quick action and pairs it with the label the menu shows for it.
 */
#include "inbox_screen/kavelin_mature_mobile_quick_actions.h"

namespace kavelin::mature_workspace {

QList<KavelinMatureMobileQuickAction> buildKavelinMatureMobileQuickActions(
    const QList<KavelinWorkspaceQuickAction> &actions, const std::optional<QString> &runningCode,
    KavelinQuickActionLongPress longPress, KavelinQuickActionRun run, bool masked, Clock *clock,
    KavelinPrivacyMaskingController *privacy) {
    QList<KavelinMatureMobileQuickAction> entries;
    const bool locked = runningCode.has_value();
    for (const KavelinWorkspaceQuickAction &action : actions) {
        auto *button = new KavelinMatureQuickActionButton(action, run, longPress, clock, privacy);
        // One running action locks every button, and only the one with its code gets the first
        // flag too. The && keeps *runningCode from being read when it is empty.
        button->setState(locked && action.code() == *runningCode, locked);
        entries.append({masked ? KavelinMatureQuickActionButton::kMaskedLabel : action.tooltip(), button});
    }
    return entries;
}

} // namespace kavelin::mature_workspace
