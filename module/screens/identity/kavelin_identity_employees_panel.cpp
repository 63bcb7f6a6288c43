/*
 * Lets the user pick a workspace and hosts the directory panel for it. readWorkspaces fetches the
 * list and shows a retry view, an empty notice or the page with the choice; select then puts a new
 * directory panel into that page. The directory reports its busy state back through a callback,
 * and while it is busy the choice is disabled and select refuses to switch.
 */
#include "identity/kavelin_identity_employees_panel.h"

#include "identity/kavelin_identity_directory_panel.h"
#include "identity/kavelin_identity_panel_kit.h"
#include "shell_kit/kavelin_busy_ring.h"
#include "shell_kit/kavelin_shell_widgets.h"
#include "theme/kavelin_theme_scope.h"

#include <QComboBox>
#include <QVBoxLayout>

namespace kavelin::identity {

using namespace kavelin::shell;

KavelinIdentityEmployeesPanel::KavelinIdentityEmployeesPanel(KavelinIdentityWrites writes, QWidget *parent)
    : QWidget(parent), _writes(writes) {
    setObjectName(QStringLiteral("kavelin-identity-employees"));
    _layout = new QVBoxLayout(this);
    _layout->setContentsMargins(0, 0, 0, 0);
    readWorkspaces();
}

void KavelinIdentityEmployeesPanel::show(QWidget *content, View view) {
    // select relies on this value to know that the page with the choice is the one on screen.
    _view = view;
    identityReplaceContent(_layout, _content, content);
}

Task<void> KavelinIdentityEmployeesPanel::readWorkspaces() {
    QPointer<KavelinIdentityEmployeesPanel> self = this;
    // Numbers each read so that only the latest may show its result: if read 2 starts while read 1
    // waits, read 1 finds _reads at 2 and returns.
    const int reading = ++_reads;
    // Without this, choosing the same workspace again after a new read would be taken for a repeat
    // and open nothing.
    _selected.reset();
    _directory = nullptr;
    // A directory destroyed during a change never reports its end, so the flag is cleared here.
    _busy = false;
    show(identityBusyView(this), View::loading);
    std::optional<QList<IdentityWorkspace>> workspaces;
    try {
        Task<QList<IdentityWorkspace>> t = _writes.repository().workspaces();
        workspaces = co_await std::move(t);
    } catch (...) {
        workspaces.reset();
    }
    if (!self || reading != _reads) co_return;
    if (!workspaces) {
        show(identityRetryView(QStringLiteral("Les workspaces ne peuvent pas être vérifiées."), QStringLiteral("Réessayer"),
                               QStringLiteral("kavelin-identity-workspaces-retry"),
                               [self]() {
                                   if (self) self->readWorkspaces();
                               }),
             View::failed);
        co_return;
    }
    if (workspaces->isEmpty()) {
        show(centred(identityCentredText(QStringLiteral("Aucune workspace accessible."))), View::empty);
        co_return;
    }
    auto *column = new QWidget;
    column->setMaximumWidth(850);
    auto *lines = new QVBoxLayout(column);
    lines->setContentsMargins(0, 0, 0, 0);
    lines->setSpacing(12);
    lines->addWidget(new KavelinShellLabel(QStringLiteral("Choisir une workspace"), KavelinTextRole::labelMedium, -1,
                                           KavelinShellLabel::Tone::muted));
    _choice = new QComboBox;
    _choice->setObjectName(QStringLiteral("kavelin-identity-workspace"));
    _choice->setAccessibleName(QStringLiteral("Choisir une workspace"));
    _choice->setPlaceholderText(QStringLiteral("Choisir une workspace"));
    _choice->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    _choice->setMinimumContentsLength(24);
    for (const IdentityWorkspace &workspace : *workspaces) _choice->addItem(workspace.name(), workspace.id());
    // Index -1 means no item: nothing is preselected, and the placeholder text shows until the
    // user chooses.
    _choice->setCurrentIndex(-1);
    // activated comes from user interaction only, so the setCurrentIndex in select does not call
    // select again.
    connect(_choice, &QComboBox::activated, this, [this](int index) { select(_choice->itemData(index).toString()); });
    lines->addWidget(_choice, 0, Qt::AlignLeft);
    auto *host = new QVBoxLayout;
    host->setContentsMargins(0, 0, 0, 0);
    _directoryHost = host;
    lines->addLayout(host, 1);
    _placeholder = identityCentredText(QStringLiteral("Sélectionnez explicitement la workspace à gérer."));
    _placeholder->setObjectName(QStringLiteral("kavelin-identity-choose-workspace"));
    host->addWidget(_placeholder);
    host->addStretch(1);
    auto *page = new QWidget;
    auto *centring = new QHBoxLayout(page);
    // The column takes the width up to its 850 limit and the stretches share the rest. On a page
    // 1200 wide, 1152 remain inside the margins, leaving about 151 on each side.
    centring->setContentsMargins(24, 20, 24, 20);
    centring->addStretch(0);
    centring->addWidget(column, 1);
    centring->addStretch(0);
    show(page, View::workspaces);
}

void KavelinIdentityEmployeesPanel::setBusy(bool busy) {
    _busy = busy;
    if (_choice) _choice->setEnabled(!busy);
}

void KavelinIdentityEmployeesPanel::select(const QString &workspaceId) {
    if (_busy || !_choice || _view != View::workspaces) return;
    // Choosing the current workspace again keeps its directory, with its position and any lock. An
    // empty _selected equals no id, so the first choice always passes.
    if (_selected == workspaceId) return;
    if (_choice->findData(workspaceId) < 0) return;
    _selected = workspaceId;
    _choice->setCurrentIndex(_choice->findData(workspaceId));
    if (_placeholder) {
        _placeholder->hide();
        // The stretch that kept the placeholder at the top gives its room to the directory.
        QLayoutItem *last = _directoryHost->count() ? _directoryHost->itemAt(_directoryHost->count() - 1) : nullptr;
        // On the first choice the host holds the placeholder and the stretch, and the stretch
        // goes. Later the last item is the hidden placeholder, which is no spacer, so nothing is
        // removed. takeAt hands over ownership, hence the delete.
        if (last && last->spacerItem()) delete _directoryHost->takeAt(_directoryHost->count() - 1);
    }
    if (_directory) {
        // Another workspace: a fresh directory, its remembered keys gone with it.
        _directory->hide();
        // Deletion waits for the event loop; hiding first keeps the old directory from showing
        // beside the new one.
        _directory->deleteLater();
    }
    QPointer<KavelinIdentityEmployeesPanel> self = this;
    _directory = new KavelinIdentityDirectoryPanel(workspaceId, _writes, [self](bool busy) {
        if (self) self->setBusy(busy);
    });
    // The directory was created without a parent; inserting it into the layout gives it one, and
    // with it an owner.
    _directoryHost->insertWidget(0, _directory, 1);
}

} // namespace kavelin::identity
