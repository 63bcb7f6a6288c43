#pragma once

// moc cannot parse the coroutine headers; it needs none of them.
#ifndef Q_MOC_RUN
#include "runtime/async/task.h"
#endif
#include "identity/kavelin_identity_intention.h"
#include "identity/kavelin_identity_writes.h"

#include <QHash>
#include <QStringList>
#include <QWidget>
#include <functional>
#include <memory>
#include <stdexcept>

class QComboBox;
class QLabel;
class QLineEdit;
class QVBoxLayout;

namespace kavelin::management {

class KavelinManagementButton;

// The addresses of a typed text: split at commas, semicolons and blanks, lower-cased, kept when
// they look like an address, each once, in input order.
QStringList parseAgentInvitationEmails(const QString &text);

// An invitation e-mail the backend did not confirm it handed over.
class KavelinInvitationEmailUnconfirmed final : public std::runtime_error {
public:
    KavelinInvitationEmailUnconfirmed() : std::runtime_error("Remise Kavelin non confirmée.") {}
};
// Asks the invitation e-mail function to send the invitation's e-mail; succeeds only on a 200
// answer {ok: true, contract_version: "kavelin_invitation_email_v1"}.
Task<void> sendKavelinAgentInvitationEmail(QString invitationId);

// "Inviter des agents": several addresses at once, one nominative invitation each (made, or the
// one already pending recovered), then its e-mail; every address's outcome stays on screen and
// the links can be copied.
class KavelinAgentInvitationDialog final : public QWidget {
    Q_OBJECT
public:
    using EmailSender = std::function<Task<void>(QString invitationId)>;
    struct Delivered {
        QString id;
        QString link;
    };

    KavelinAgentInvitationDialog(QString workspaceId, QString workspaceName, identity::KavelinIdentityWrites writes,
                                 EmailSender sender, QWidget *parent = nullptr);

    QLineEdit *emailField() const { return _field; }
    QComboBox *roleField() const { return _role; }
    KavelinManagementButton *sendButton() const { return _send; }
    KavelinManagementButton *copyButton() const { return _copy; }
    KavelinManagementButton *closeButton() const { return _close; }
    const QStringList &addresses() const { return _addresses; }
    const QHash<QString, Delivered> &delivered() const { return _delivered; }
    const QHash<QString, QString> &errors() const { return _errors; }
    QString inputError() const { return _inputError; }
    bool isSending() const { return _sending; }

    void addInput();
    Task<void> send();
    Task<void> createAndCopyInvitationLinks();
    void copyInvitationLinks();
    // The text the links copy gives now (empty with nothing delivered).
    QString linksText() const;

signals:
    void finished(bool delivered);

private:
    Task<Delivered> createOrRecover(QString address, std::shared_ptr<identity::IdentityIntention> intention);
    void rebuild();

    QString _workspaceId;
    identity::KavelinIdentityWrites _writes;
    EmailSender _sender;
    QStringList _addresses;
    QHash<QString, std::shared_ptr<identity::IdentityIntention>> _intentions;
    QHash<QString, Delivered> _delivered;
    QHash<QString, QString> _errors;
    QString _inputError;
    bool _sending = false;

    QLineEdit *_field = nullptr;
    KavelinManagementButton *_add = nullptr;
    QLabel *_error = nullptr;
    QWidget *_chips = nullptr;
    QComboBox *_role = nullptr;
    QWidget *_results = nullptr;
    KavelinManagementButton *_copy = nullptr;
    KavelinManagementButton *_close = nullptr;
    KavelinManagementButton *_send = nullptr;
};

// Shows the dialog; true when it was closed with "Terminer" (an invitation delivered).
Task<bool> showKavelinAgentInvitationDialog(QWidget *context, QString workspaceId, QString workspaceName,
                                            KavelinAgentInvitationDialog::EmailSender sender = {});

} // namespace kavelin::management
