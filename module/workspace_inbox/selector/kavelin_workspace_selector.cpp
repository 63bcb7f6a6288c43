/*
 * Builds a drop-down for switching workspace from the access context it is given. The constructor
 * does all the work: it hides the widget when there is no choice to make, otherwise adds optional
 * owner chips and the filled combo box. A pick by the user is checked against the context's
 * selected workspace and then passed to the callback as an id.
 */
#include "workspace_inbox/selector/kavelin_workspace_selector.h"

#include "shell/kit/kavelin_shell_widgets.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QVBoxLayout>

namespace kavelin::workspace_inbox {

using namespace kavelin::shell;

KavelinWorkspaceSelector::KavelinWorkspaceSelector(KavelinAccessContext accessContext,
                                                   std::function<void(QString)> onChangeWorkspace, bool compact,
                                                   QWidget *parent)
    : QWidget(parent), _context(std::move(accessContext)), _onChangeWorkspace(std::move(onChangeWorkspace)) {
    setObjectName(QStringLiteral("kavelin-workspace-selector"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    // Returning here leaves _combo null, so comboBox() gives a null pointer when there are fewer
    // than two workspaces.
    if (_context.workspaces.size() <= 1) {
        setVisible(false);
        setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
        return;
    }
    // One workspace in owner mode is enough to show the chips, whichever workspace is selected.
    bool appOwner = false;
    for (const KavelinWorkspaceContext &workspace : _context.workspaces)
        appOwner = appOwner || workspace.appOwnerMode;
    if (!compact && appOwner) {
        auto *chips = new QHBoxLayout;
        chips->setSpacing(8);
        chips->addWidget(shell::chip(QStringLiteral("Proprietaire app"), KavelinShellIcon::verifiedUser, true));
        chips->addWidget(shell::chip(QStringLiteral("Changement de contexte, pas impersonation"), std::nullopt, true));
        chips->addStretch(1);
        column->addLayout(chips);
    }
    _combo = new QComboBox;
    _combo->setObjectName(QStringLiteral("kavelin-workspace-selector-combo"));
    _combo->setAccessibleName(QStringLiteral("Workspace"));
    const auto strict = _context.selectedWorkspaceStrict();
    // Stays -1 when no strict selection matches, which leaves the combo box without a current item
    // instead of suggesting the first one.
    int current = -1;
    for (const KavelinWorkspaceContext &workspace : _context.workspaces) {
        // Read before addItem, the count equals the index the new item will get: 1 for the second
        // workspace.
        if (strict && strict->workspaceId == workspace.workspaceId) current = _combo->count();
        _combo->addItem(workspace.workspaceName, workspace.workspaceId);
    }
    _combo->setCurrentIndex(current);
    column->addWidget(_combo);
    // The activated signal comes from user choices only, so setCurrentIndex above does not report
    // a change.
    connect(_combo, &QComboBox::activated, this, [this](int index) {
        const QString id = _combo->itemData(index).toString();
        const auto selected = _context.selectedWorkspaceStrict();
        if (selected && selected->workspaceId == id) return;
        // Called through a local copy, so the function object survives even if the call leads to
        // this widget being destroyed.
        const std::function<void(QString)> change = _onChangeWorkspace;
        if (change) change(id);
    });
}

} // namespace kavelin::workspace_inbox
