/*
 * Holds the quick actions and the running code once and hands them to one of two child widgets,
 * the rail or the menu. Each change of the actions or of the width mode goes through apply(),
 * which fills the form in use, empties the other and sets which is visible.
 */
#include "mature_workspace/kavelin_mature_quick_action_tools.h"

#include "mature_workspace/kavelin_mature_mobile_quick_actions.h"

#include <QVBoxLayout>

KavelinMatureQuickActionTools::KavelinMatureQuickActionTools(KavelinQuickActionRun run, KavelinQuickActionLongPress longPress,
                                                             Clock *clock, KavelinPrivacyMaskingController *privacy,
                                                             QWidget *parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("kavelin_quick_action_tools"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // Both callbacks are passed as copies, not moved, because the menu below needs them too.
    _rail = new KavelinMatureQuickActionRail({}, std::nullopt, run, longPress, clock, privacy, this);
    _menu = new KavelinMatureQuickActionMenu(run, longPress, clock, privacy, this);
    layout->addWidget(_rail);
    layout->addWidget(_menu);
    apply();
}

void KavelinMatureQuickActionTools::setActions(QList<KavelinWorkspaceQuickAction> actions, std::optional<QString> runningCode) {
    _actions = std::move(actions);
    _running = std::move(runningCode);
    apply();
}

void KavelinMatureQuickActionTools::setNarrow(bool narrow) {
    if (narrow == _narrow) return;
    _narrow = narrow;
    apply();
}

void KavelinMatureQuickActionTools::apply() {
    // Only the form shown holds buttons, so that a key or a test finds each action once.
    _rail->setActions(_narrow ? QList<KavelinWorkspaceQuickAction>{} : _actions, _running);
    _menu->setActions(_narrow ? _actions : QList<KavelinWorkspaceQuickAction>{}, _running);
    // With no actions both forms are hidden, which is also the state the constructor leaves.
    _rail->setVisible(!_narrow && !_actions.isEmpty());
    _menu->setVisible(_narrow && !_actions.isEmpty());
}

// The pointers belong to the form shown, and a later setActions() or setNarrow() may replace the
// buttons, so callers should not keep them.
QList<KavelinMatureQuickActionButton *> KavelinMatureQuickActionTools::buttons() const {
    if (!_narrow) return _rail->buttons();
    QList<KavelinMatureQuickActionButton *> result;
    for (const KavelinMatureMobileQuickAction &entry : _menu->entries()) result.append(entry.control);
    return result;
}
