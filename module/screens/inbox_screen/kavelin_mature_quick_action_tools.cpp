/*
 * Hosts the quick action rail in a column without margins or spacing, and ties its visibility to
 * the list handed to setActions: an empty list hides it.
 */
#include "inbox_screen/kavelin_mature_quick_action_tools.h"

#include <QVBoxLayout>

namespace kavelin::mature_workspace {

KavelinMatureQuickActionTools::KavelinMatureQuickActionTools(KavelinQuickActionRun run, KavelinQuickActionLongPress longPress,
                                                             Clock *clock, KavelinPrivacyMaskingController *privacy,
                                                             QWidget *parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("kavelin_quick_action_tools"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    _rail = new KavelinMatureQuickActionRail({}, std::nullopt, run, longPress, clock, privacy, this);
    layout->addWidget(_rail);
    // Hidden from the start, since the rail is built with an empty list and stays so until
    // setActions brings one.
    _rail->setVisible(false);
}

void KavelinMatureQuickActionTools::setActions(QList<KavelinWorkspaceQuickAction> actions, std::optional<QString> runningCode) {
    // Read before the move below, after which the list's content can no longer be relied on.
    const bool any = !actions.isEmpty();
    _rail->setActions(std::move(actions), std::move(runningCode));
    _rail->setVisible(any);
}

} // namespace kavelin::mature_workspace
