/*
 * Offers a choice of workspaces and opens a directory panel for the one picked. Reading the list
 * replaces the whole page, going from the loading view to the failed, empty or workspaces view. A
 * pick in the combo box goes through select, which puts a new directory into the layout kept in
 * _directoryHost. The directory reports its work back through setBusy, which locks the choice
 * meanwhile. Selection, directory and busy mark belong to the page on show, so a new read forgets
 * them before it swaps the page.
 */
#include "identity/kavelin_identity_employees_panel.h"

#include "identity/kavelin_identity_directory_panel.h"
#include "shell/kit/kavelin_busy_ring.h"
#include "shell/kit/kavelin_shell_widgets.h"
#include "theme/kavelin_theme_scope.h"

#include <QComboBox>
#include <QVBoxLayout>

namespace kavelin::identity {

using namespace kavelin::shell;

namespace {

// Equal stretches above and below hold the content in the vertical middle; the layout makes it a
// child of the host, so both are deleted together.
QWidget *employeesCentred(QWidget *content) {
    auto *host = new QWidget;
    auto *column = new QVBoxLayout(host);
    column->addStretch(1);
    column->addWidget(content, 0, Qt::AlignHCenter);
    column->addStretch(1);
    return host;
}

KavelinShellLabel *employeesText(const QString &text) {
    auto *label = new KavelinShellLabel(text, KavelinTextRole::bodyLarge);
    label->setAlignment(Qt::AlignHCenter);
    label->setWordWrap(true);
    // A wrapped text in a centred column needs a width of its own, or it keeps its first line.
    label->setFixedWidth(520);
    return label;
}

} // namespace

KavelinIdentityEmployeesPanel::KavelinIdentityEmployeesPanel(KavelinIdentityWrites writes, QWidget *parent)
    : QWidget(parent), _writes(writes) {
    setObjectName(QStringLiteral("kavelin-identity-employees"));
    _layout = new QVBoxLayout(this);
    _layout->setContentsMargins(0, 0, 0, 0);
    // Nothing waits for this task: a failed read ends in the retry page instead of reaching the
    // constructor's caller.
    readWorkspaces();
}

// Swaps the page. The old one is hidden at once but deleted later, from the event loop, because a
// click on its own retry button may have led here and a sender must outlive its signal.
void KavelinIdentityEmployeesPanel::show(QWidget *content, View view) {
    if (_content) {
        _content->hide();
        _content->deleteLater();
    }
    _content = content;
    _view = view;
    _layout->addWidget(content);
    content->show();
}

Task<void> KavelinIdentityEmployeesPanel::readWorkspaces() {
    QPointer<KavelinIdentityEmployeesPanel> self = this;
    // Each read takes the next number. If read 1 is still waiting when read 2 starts, _reads is 2,
    // so read 1 wakes with 1, sees the mismatch and leaves the newer page alone.
    const int reading = ++_reads;
    _selected.reset();
    // The directory sits inside the page about to be deleted; a pointer kept here would dangle at
    // the next select.
    _directory = nullptr;
    _busy = false;
    show(employeesCentred(new KavelinBusyRing(36, 3.5, theme::kavelinThemeOf(this).scheme.primary)), View::loading);
    // Stays without a value when the read throws, which keeps a failure apart from a list that is
    // merely empty.
    std::optional<QList<IdentityWorkspace>> workspaces;
    try {
        Task<QList<IdentityWorkspace>> t = _writes.repository().workspaces();
        workspaces = co_await std::move(t);
    } catch (...) {
        workspaces.reset();
    }
    // The panel may have been destroyed during the wait, so self is tested before the member
    // _reads is touched.
    if (!self || reading != _reads) co_return;
    if (!workspaces) {
        auto *failed = new QWidget;
        auto *column = new QVBoxLayout(failed);
        column->setSpacing(12);
        column->addWidget(employeesText(QStringLiteral("Les workspaces ne peuvent pas être vérifiées.")));
        auto *retry = new KavelinShellButton(QStringLiteral("Réessayer"), KavelinShellButton::Kind::outlined);
        retry->setObjectName(QStringLiteral("kavelin-identity-workspaces-retry"));
        connect(retry, &QAbstractButton::clicked, this, [this]() { readWorkspaces(); });
        column->addWidget(retry, 0, Qt::AlignHCenter);
        show(employeesCentred(failed), View::failed);
        co_return;
    }
    if (workspaces->isEmpty()) {
        show(employeesCentred(employeesText(QStringLiteral("Aucune workspace accessible."))), View::empty);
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
    // The id is stored as item data, so workspaces with equal names still lead to their own
    // directory.
    for (const IdentityWorkspace &workspace : *workspaces) _choice->addItem(workspace.name(), workspace.id());
    _choice->setCurrentIndex(-1);
    // The activated signal comes from the user's pick, not from setCurrentIndex, so select can set
    // the index without being called again.
    connect(_choice, &QComboBox::activated, this, [this](int index) { select(_choice->itemData(index).toString()); });
    lines->addWidget(_choice, 0, Qt::AlignLeft);
    auto *host = new QVBoxLayout;
    host->setContentsMargins(0, 0, 0, 0);
    _directoryHost = host;
    lines->addLayout(host, 1);
    _placeholder = employeesText(QStringLiteral("Sélectionnez explicitement la workspace à gérer."));
    _placeholder->setObjectName(QStringLiteral("kavelin-identity-choose-workspace"));
    host->addWidget(_placeholder);
    host->addStretch(1);
    auto *page = new QWidget;
    auto *centring = new QHBoxLayout(page);
    centring->setContentsMargins(24, 20, 24, 20);
    // The column takes the width first, up to its maximum of 850; beyond that the two side
    // stretches share the rest and centre it.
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
    // Picks count only on the workspaces page and while the directory is idle. Picking the current
    // workspace again keeps its directory, and an id absent from the combo box changes nothing.
    if (_busy || !_choice || _view != View::workspaces) return;
    if (_selected == workspaceId) return;
    if (_choice->findData(workspaceId) < 0) return;
    _selected = workspaceId;
    _choice->setCurrentIndex(_choice->findData(workspaceId));
    if (_placeholder) {
        _placeholder->hide();
        // The stretch that kept the placeholder at the top gives its room to the directory.
        QLayoutItem *last = _directoryHost->count() ? _directoryHost->itemAt(_directoryHost->count() - 1) : nullptr;
        // The layout gives up ownership in takeAt, hence the delete. Only the first pick finds a
        // spacer here: afterwards the hidden placeholder is the last item, behind the directory at
        // index 0.
        if (last && last->spacerItem()) delete _directoryHost->takeAt(_directoryHost->count() - 1);
    }
    if (_directory) {
        // Another workspace: a fresh directory, its remembered keys gone with it.
        _directory->hide();
        _directory->deleteLater();
    }
    QPointer<KavelinIdentityEmployeesPanel> self = this;
    // The callback holds a guarded pointer, so a report that arrives after the panel is gone does
    // nothing.
    _directory = new KavelinIdentityDirectoryPanel(workspaceId, _writes, [self](bool busy) {
        if (self) self->setBusy(busy);
    });
    _directoryHost->insertWidget(0, _directory, 1);
}

} // namespace kavelin::identity
