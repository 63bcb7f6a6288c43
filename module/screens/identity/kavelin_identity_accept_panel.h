#pragma once

#include "identity/kavelin_identity_intention.h"
#include "identity/kavelin_identity_writes.h"
#include "runtime/async/task.h"
#include "shell_kit/kavelin_shell_widgets.h"

#include <QPointer>
#include <QWidget>
#include <optional>

class QLineEdit;
class QStackedLayout;

namespace kavelin::identity {

// The invitee's end of an invitation: the invitation read with the signed-in account, a display
// name, and the acceptance. Only a pending invitation whose applications all lie in the Kavelin
// scope offers acceptance; a failure keeps the name, and the same name repeats the same key.
class KavelinIdentityAcceptPanel final : public QWidget {
    Q_OBJECT
public:
    enum class View { invalidReference, loading, failed, loaded, accepted };
    // `invitationId` as the address gave it; one that is not a lower-case UUID reads nothing.
    KavelinIdentityAcceptPanel(std::optional<QString> invitationId, KavelinIdentityWrites writes, QWidget *parent = nullptr);

    View view() const { return _view; }
    // "Actualiser": the invitation read again.
    Task<void> read();
    // "Accepter l’invitation" with the loaded invitation.
    Task<void> accept();
    bool accepting() const { return _accepting; }
    QString errorText() const { return _errorText; }
    QLineEdit *nameField() const { return _name; }
    std::optional<IdentityInvitation> invitation() const { return _invitation; }

private:
    void show(View view);
    void buildLoaded();
    void setAccepting(bool accepting);

    std::optional<QString> _invitationId;
    KavelinIdentityWrites _writes;
    IdentityIntention _intention;
    QStackedLayout *_stack = nullptr;
    QWidget *_invalid = nullptr;
    QWidget *_loading = nullptr;
    QWidget *_failed = nullptr;
    QPointer<QWidget> _loaded;
    QPointer<QWidget> _acceptedView;
    QLineEdit *_name = nullptr; // lives with the panel, moved into each loaded view
    QPointer<shell::KavelinShellLabel> _error;
    QPointer<shell::KavelinShellButton> _button;
    std::optional<IdentityInvitation> _invitation;
    std::optional<IdentityMembership> _membership;
    QString _errorText;
    View _view = View::loading;
    bool _accepting = false;
    int _reads = 0; // the newest read; an older one that ends late is dropped
};

} // namespace kavelin::identity
