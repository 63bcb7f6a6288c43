#pragma once

#include "identity/kavelin_identity_intention.h"
#include "identity/kavelin_identity_writes.h"
#include "runtime/async/task.h"

#include <QWidget>
#include <functional>

class QComboBox;
class QLineEdit;

namespace kavelin::shell {
class KavelinShellButton;
class KavelinShellLabel;
}

namespace kavelin::identity {

// The invitation of one e-mail address into a workspace, for this product with a chosen role
// and visibility. No e-mail is sent: the directory lists the invitation with a link to share.
// A retry with unchanged inputs repeats the same intention (the same idempotency key).
class KavelinIdentityInviteForm final : public QWidget {
    Q_OBJECT
public:
    KavelinIdentityInviteForm(QString workspaceId, KavelinIdentityWrites writes, std::function<void(QString)> created,
                              std::function<void(bool)> busy, QWidget *parent = nullptr);

    // "Créer l’invitation": one creation at a time.
    Task<void> create();
    bool creating() const { return _creating; }
    QString errorText() const;
    QLineEdit *emailField() const { return _email; }
    QComboBox *roleField() const { return _role; }
    QComboBox *visibilityField() const { return _visibility; }

private:
    void setCreating(bool creating);
    void setError(const QString &text);

    QString _workspaceId;
    KavelinIdentityWrites _writes;
    std::function<void(QString)> _created;
    std::function<void(bool)> _busy;
    IdentityIntention _intention;
    QLineEdit *_email = nullptr;
    QComboBox *_role = nullptr;
    QComboBox *_visibility = nullptr;
    shell::KavelinShellLabel *_error = nullptr;
    shell::KavelinShellButton *_button = nullptr;
    bool _creating = false;
};

// A drop-down of (label, value) choices, the first one shown.
QComboBox *identityChoiceField(const QList<QPair<QString, QString>> &choices, const QString &objectName);
// "Consultation" / "Opérateur" and "Personnel" / "Workspace".
const QList<QPair<QString, QString>> &identityRoleChoices();
const QList<QPair<QString, QString>> &identityVisibilityChoices();

} // namespace kavelin::identity
