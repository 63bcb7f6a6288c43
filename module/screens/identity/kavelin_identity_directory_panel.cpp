/*
 * Reads the directory of one workspace, builds the page for what the account may manage, and runs
 * access changes and revocations one at a time. A list button starts edit or revoke, which asks in
 * a dialog, takes a key from _intention and hands the write to mutate. On success mutate calls
 * refresh, which starts a load under a new generation; on failure it locks the panel until a
 * refresh. Widgets are replaced with each read, so _busy, _locked and the texts live in the panel,
 * and updateControls applies them to whichever widgets exist.
 */
#include "identity/kavelin_identity_directory_panel.h"

#include "build_settings/build_settings.h"
#include "identity/kavelin_identity_access_dialog.h"
#include "identity/kavelin_identity_directory_lists.h"
#include "identity/kavelin_identity_invite_form.h"
#include "identity/kavelin_identity_revocation_dialog.h"
#include "identity/kavelin_identity_panel_kit.h"
#include "identity/kavelin_identity_text.h"
#include "feedback/feedback_messenger.h"
#include "feedback/snack_bar.h"
#include "plugin_api/clipboard_text.h"
#include "app_services/host_plugins.h"
#include "shell_kit/kavelin_busy_ring.h"
#include "shell_kit/kavelin_shell_widgets.h"
#include "theme/kavelin_theme_scope.h"

#include <QScrollBar>
#include <QUrl>
#include <QVBoxLayout>

namespace kavelin::identity {

using namespace kavelin::shell;

// The first read belongs to generation 0; refresh raises the number before each later one.
KavelinIdentityDirectoryPanel::KavelinIdentityDirectoryPanel(QString workspaceId, KavelinIdentityWrites writes,
                                                             std::function<void(bool)> busy, QWidget *parent)
    : QWidget(parent), _workspaceId(std::move(workspaceId)), _writes(writes), _busyChanged(std::move(busy)) {
    setObjectName(QStringLiteral("kavelin-identity-directory"));
    _layout = new QVBoxLayout(this);
    _layout->setContentsMargins(0, 0, 0, 0);
    load(_generation);
}

// Only the host of the configured origin is used, and the scheme is fixed to https. The
// invitation's path is appended as it is, so it has to bring its own leading slash.
QString KavelinIdentityDirectoryPanel::invitationLink(const IdentityInvitation &invitation) {
    return QStringLiteral("https://") + QUrl(app::build_settings::webAppOrigin()).host() + invitation.path();
}

void KavelinIdentityDirectoryPanel::showContent(QWidget *content, View view) {
    _view = view;
    identityReplaceContent(_layout, _content, content);
}

Task<void> KavelinIdentityDirectoryPanel::load(int generation) {
    QPointer<KavelinIdentityDirectoryPanel> self = this;
    // Cleared before the content is swapped, so that lists(), inviteForm() and updateControls do
    // not reach the previous widgets while the read runs.
    _lists = nullptr;
    _form = nullptr;
    showContent(identityBusyView(this), View::loading);
    std::optional<IdentityDirectoryData> data;
    try {
        Task<IdentityDirectoryData> loading = IdentityDirectoryData::load(_writes.repository(), _workspaceId);
        data = co_await std::move(loading);
    } catch (...) {
        // Any failure ends as an empty optional, which selects the retry view below.
        data.reset();
    }
    // A newer generation replaced this read: its answer is never shown.
    if (!self || generation != _generation) co_return;
    if (!data) {
        showContent(identityRetryView(QStringLiteral("L’annuaire et ses droits ne peuvent pas être vérifiés."),
                                      QStringLiteral("Actualiser les droits"), QStringLiteral("kavelin-identity-directory-refresh"),
                                      [self]() {
                                          if (self) self->refresh();
                                      }),
                    View::failed);
        co_return;
    }
    // One of the two rights is enough to go on. Without the right to invitations the lists are
    // still built, but the form is not.
    if (!data->managesEmployees() && !data->managesInvitations()) {
        showContent(centred(identityCentredText(QStringLiteral("Ce compte ne peut pas gérer les employés de cette workspace."))),
                    View::notAllowed);
        co_return;
    }
    showContent(buildLoaded(*data), View::loaded);
    // After a change the lists come back where the agent left them, not at their top.
    if (_keptScroll >= 0 && _lists) _lists->restoreScroll(_keptScroll);
    // Forgotten only after a successful build: if the read after a change fails, the position
    // waits for the retry that succeeds.
    _keptScroll = -1;
    // The new widgets know nothing yet of the busy and locked state or the texts, so this must
    // follow buildLoaded.
    updateControls();
}

// Fills the QPointer members as it builds. They turn null when their widgets are destroyed, which
// is why updateControls tests each one.
QWidget *KavelinIdentityDirectoryPanel::buildLoaded(const IdentityDirectoryData &data) {
    auto *column = new QWidget;
    auto *lines = new QVBoxLayout(column);
    lines->setContentsMargins(0, 0, 0, 0);
    lines->setSpacing(12);
    _refreshButton = new KavelinShellButton(QStringLiteral("Actualiser les droits"), KavelinShellButton::Kind::outlined);
    _refreshButton->setObjectName(QStringLiteral("kavelin-identity-directory-refresh"));
    connect(_refreshButton, &QAbstractButton::clicked, this, &KavelinIdentityDirectoryPanel::refresh);
    lines->addWidget(_refreshButton, 0, Qt::AlignLeft);
    // Both labels are created empty; updateControls gives them their text and hides them while
    // there is none.
    _error = new KavelinShellLabel(QString(), KavelinTextRole::bodyMedium, -1, KavelinShellLabel::Tone::error);
    _error->setObjectName(QStringLiteral("kavelin-identity-directory-error"));
    _error->setWordWrap(true);
    lines->addWidget(_error);
    _notice = new KavelinShellLabel(QString(), KavelinTextRole::bodyMedium, -1, KavelinShellLabel::Tone::primary);
    _notice->setObjectName(QStringLiteral("kavelin-identity-directory-notice"));
    _notice->setWordWrap(true);
    lines->addWidget(_notice);
    if (data.managesInvitations()) {
        QPointer<KavelinIdentityDirectoryPanel> self = this;
        _form = new KavelinIdentityInviteForm(
            _workspaceId, _writes,
            [self](QString) {
                if (!self) return;
                // Set before refresh, which clears the error but not the notice, so the text is
                // still there when the new page is built.
                self->_noticeText = QStringLiteral("Invitation créée. Aucun e-mail envoyé. Le lien figure dans la liste.");
                self->setBusy(false);
                self->refresh();
            },
            [self](bool busy) {
                if (self) self->setBusy(busy);
            });
        auto *box = new KavelinShellBox(12);
        auto *boxLines = new QVBoxLayout(box);
        boxLines->setContentsMargins(16, 14, 16, 14);
        boxLines->addWidget(_form);
        lines->addWidget(box);
    }
    _lists = new IdentityDirectoryLists(data);
    connect(_lists, &IdentityDirectoryLists::editRequested, this, [this](const IdentityEmployee &employee) { edit(employee); });
    connect(_lists, &IdentityDirectoryLists::revokeRequested, this,
            [this](const IdentityInvitation &invitation) { revoke(invitation); });
    connect(_lists, &IdentityDirectoryLists::copyRequested, this, &KavelinIdentityDirectoryPanel::copyLink);
    lines->addWidget(_lists, 1);
    return column;
}

void KavelinIdentityDirectoryPanel::updateControls() {
    // With a change running, refresh, form and lists are all held. After a failure _busy is false
    // and _locked true: refresh is enabled while the form and the list changes stay off, leaving
    // refresh as the way out.
    if (_refreshButton) _refreshButton->setEnabled(!_busy);
    if (_error) {
        _error->setText(_errorText);
        _error->setVisible(!_errorText.isEmpty());
    }
    if (_notice) {
        _notice->setText(_noticeText);
        _notice->setVisible(!_noticeText.isEmpty());
    }
    // The form ignores input while a change runs or after one failed; its own creation keeps
    // it as it is (it disables its fields itself).
    if (_form && !_form->creating()) _form->setEnabled(!_busy && !_locked);
    if (_lists) _lists->setChangesEnabled(!_busy && !_locked);
}

// The owner is told last, once this panel's own controls agree with the new state. The callback
// may be empty.
void KavelinIdentityDirectoryPanel::setBusy(bool busy) {
    _busy = busy;
    updateControls();
    if (_busyChanged) _busyChanged(busy);
}

void KavelinIdentityDirectoryPanel::refresh() {
    // Raised before load so that a read still waiting fails its check: one started as generation 3
    // resumes, finds 4 and returns without touching the page.
    ++_generation;
    _errorText.clear();
    _locked = false;
    load(_generation);
}

// Does not test _busy or _locked itself; revoke and edit do so before they call it. It takes a
// function rather than a running task, so the panel is busy before the write is created.
Task<void> KavelinIdentityDirectoryPanel::mutate(std::function<Task<void>()> action, QString done) {
    QPointer<KavelinIdentityDirectoryPanel> self = this;
    setBusy(true);
    _errorText.clear();
    _noticeText.clear();
    // setBusy already updated the controls, but with the old texts; this second pass removes them
    // from the screen.
    updateControls();
    std::exception_ptr failure;
    try {
        Task<void> running = action();
        co_await std::move(running);
    } catch (...) {
        failure = std::current_exception();
    }
    // The panel may have been destroyed during the write, so no member may be touched before this
    // test.
    if (!self) co_return;
    if (!failure) {
        // Reached only when the write went through; after a failure the intention is left
        // unconfirmed.
        _intention.confirmed();
        _noticeText = done;
        // Read before refresh, because load drops _lists at its start.
        _keptScroll = _lists ? _lists->verticalScrollBar()->value() : -1;
        setBusy(false);
        refresh();
        co_return;
    }
    _errorText = identityError(failure);
    // Stays set until refresh clears it, so no further change starts from rows that may no longer
    // match the stored state.
    _locked = true;
    setBusy(false);
}

// Takes the invitation by value: the coroutine outlives the signal that started it and needs its
// own copy. The same holds for the employee in edit.
Task<void> KavelinIdentityDirectoryPanel::revoke(IdentityInvitation invitation) {
    if (_busy || _locked) co_return;
    QPointer<KavelinIdentityDirectoryPanel> self = this;
    // Busy covers the dialog too, so a second change cannot be started while the reason is being
    // asked for.
    setBusy(true);
    Task<std::optional<QString>> asking = identityRevocationReason(this);
    const std::optional<QString> reason = co_await std::move(asking);
    if (!self) co_return;
    // Released before the answer is examined, so a cancelled dialog leaves the panel usable.
    // mutate sets busy again for the write.
    setBusy(false);
    if (!reason) co_return;
    // The key is requested for the operation, the invitation and the reason together, so another
    // reason makes a different request.
    const QString key = _intention.key(
        Json::array({"revoke", invitation.id().toStdString(), reason->toStdString()}));
    const KavelinIdentityWrites writes = _writes;
    const QString why = *reason;
    Task<void> changing = mutate([writes, invitation, why, key]() -> Task<void> {
        // The inner lambda captures nothing and receives everything as parameters, which are
        // copied into the coroutine's frame. If the outer lambda were the coroutine, its captures
        // would live in the closure and could be gone when it resumes.
        return [](KavelinIdentityWrites writes, IdentityInvitation invitation, QString why, QString key) -> Task<void> {
            Task<IdentityInvitation> t = writes.revokeInvitation(invitation, why, key);
            co_await std::move(t);
        }(writes, invitation, why, key);
    }, QStringLiteral("Invitation révoquée."));
    co_await std::move(changing);
}

Task<void> KavelinIdentityDirectoryPanel::edit(IdentityEmployee employee) {
    if (_busy || _locked) co_return;
    QPointer<KavelinIdentityDirectoryPanel> self = this;
    setBusy(true);
    Task<std::optional<QList<IdentityApplication>>> asking = identityAccessChoice(this, employee);
    const std::optional<QList<IdentityApplication>> chosen = co_await std::move(asking);
    if (!self) co_return;
    setBusy(false);
    // An empty optional means no choice was made. An empty list is a choice and goes on to the
    // write.
    if (!chosen) co_return;
    Json objects = Json::array();
    for (const IdentityApplication &app : *chosen) objects.push_back(app.map());
    // The employee's revision is part of the request, so the same applications chosen for a newer
    // revision count as a different one.
    const QString key = _intention.key(Json::array({"access", _workspaceId.toStdString(), employee.id().toStdString(),
                                                    employee.revision().toStdString(), objects}));
    const KavelinIdentityWrites writes = _writes;
    const QString workspaceId = _workspaceId;
    const QList<IdentityApplication> apps = *chosen;
    Task<void> changing = mutate([writes, workspaceId, employee, apps, key]() -> Task<void> {
        // Parameters instead of captures, for the same lifetime reason as in revoke.
        return [](KavelinIdentityWrites writes, QString workspaceId, IdentityEmployee employee, QList<IdentityApplication> apps,
                  QString key) -> Task<void> {
            Task<IdentityMembership> t = writes.setKavelinAccess(workspaceId, employee, apps, key);
            co_await std::move(t);
        }(writes, workspaceId, employee, apps, key);
    }, QStringLiteral("Droits Kavelin enregistrés."));
    co_await std::move(changing);
}

// Tests neither _busy nor _locked, since copying changes nothing in the directory.
void KavelinIdentityDirectoryPanel::copyLink(const IdentityInvitation &invitation) {
    if (const auto clipboard = services::host_plugins::get<ClipboardText>()) clipboard->setText(invitationLink(invitation));
    if (message::FeedbackMessenger *messenger = message::feedback::messengerOf(this)) {
        message::SnackBar bar;
        bar.key = QStringLiteral("identity-link-copied");
        bar.text = QStringLiteral("Lien copié. Seul le destinataire vérifié peut accepter.");
        bar.durationMicros = seconds(4);
        messenger->showSnackBar(bar);
    }
}

} // namespace kavelin::identity
