#pragma once

#include "identity/kavelin_identity_directory_data.h"
#include "identity/kavelin_identity_directory_lists.h"
#include "identity/kavelin_identity_invite_form.h"
#include "shell_kit/kavelin_shell_widgets.h"
#include "identity/kavelin_identity_intention.h"
#include "identity/kavelin_identity_writes.h"
#include "runtime/async/task.h"

#include <QPointer>
#include <QWidget>
#include <functional>
#include <optional>

class QVBoxLayout;

namespace kavelin::identity {

// The directory of one workspace: what the account's capabilities allow of its employees and
// invitations, the invite form, access changes, revocations and the invitation links to copy.
// One change at a time (busy, which also blocks the workspace choice); after a failed change it
// stays locked until "Actualiser les droits". Every refresh is a new generation: the older
// read, the form and their state are dropped.
class KavelinIdentityDirectoryPanel final : public QWidget {
    Q_OBJECT
public:
    KavelinIdentityDirectoryPanel(QString workspaceId, KavelinIdentityWrites writes, std::function<void(bool)> busy,
                                  QWidget *parent = nullptr);

    enum class View { loading, failed, notAllowed, loaded };
    View view() const { return _view; }
    QString workspaceId() const { return _workspaceId; }
    bool busy() const { return _busy; }
    bool locked() const { return _locked; }
    int generation() const { return _generation; }
    QString errorText() const { return _errorText; }
    QString noticeText() const { return _noticeText; }
    IdentityDirectoryLists *lists() const { return _lists; }
    KavelinIdentityInviteForm *inviteForm() const { return _form; }

    // "Actualiser les droits".
    void refresh();
    Task<void> revoke(IdentityInvitation invitation);
    Task<void> edit(IdentityEmployee employee);
    // "Copier le lien d’invitation": the accept address on the clipboard, then a notice.
    void copyLink(const IdentityInvitation &invitation);
    // The address an invitation link copies.
    static QString invitationLink(const IdentityInvitation &invitation);

private:
    Task<void> load(int generation);
    // `done`: the notice of a change that went through.
    Task<void> mutate(std::function<Task<void>()> action, QString done);
    void setBusy(bool busy);
    void showContent(QWidget *content, View view);
    QWidget *buildLoaded(const IdentityDirectoryData &data);
    void updateControls();

    QString _workspaceId;
    KavelinIdentityWrites _writes;
    std::function<void(bool)> _busyChanged;
    IdentityIntention _intention;
    QVBoxLayout *_layout = nullptr;
    QPointer<QWidget> _content;
    QPointer<IdentityDirectoryLists> _lists;
    QPointer<KavelinIdentityInviteForm> _form;
    QPointer<shell::KavelinShellButton> _refreshButton;
    QPointer<shell::KavelinShellLabel> _error;
    QPointer<shell::KavelinShellLabel> _notice;
    View _view = View::loading;
    bool _busy = false;
    bool _locked = false;
    int _generation = 0;
    QString _errorText;
    QString _noticeText;
    int _keptScroll = -1; // where the lists stood before a change's refresh
};

} // namespace kavelin::identity
