#pragma once

#include "identity/kavelin_identity_records.h"
#include "identity/kavelin_identity_writes.h"
#include "runtime/async/task.h"

#include "identity/kavelin_identity_directory_panel.h"

#include <QComboBox>
#include <QPointer>
#include <QVBoxLayout>
#include <QWidget>
#include <optional>


namespace kavelin::identity {

// "Employés et invitations" once the identity is verified: the workspaces the account may open
// here, one chosen explicitly (never automatically, not even when there is only one), then the
// directory of that workspace. The choice is blocked while the directory is busy; another
// choice gives a fresh directory.
class KavelinIdentityEmployeesPanel final : public QWidget {
    Q_OBJECT
public:
    enum class View { loading, failed, empty, workspaces };
    explicit KavelinIdentityEmployeesPanel(KavelinIdentityWrites writes, QWidget *parent = nullptr);

    View view() const { return _view; }
    QComboBox *workspaceField() const { return _choice; }
    KavelinIdentityDirectoryPanel *directory() const { return _directory; }
    std::optional<QString> selectedWorkspaceId() const { return _selected; }
    bool busy() const { return _busy; }
    // Choosing a workspace (ignored while busy).
    void select(const QString &workspaceId);
    // "Réessayer".
    Task<void> readWorkspaces();

private:
    void show(QWidget *content, View view);
    void setBusy(bool busy);

    KavelinIdentityWrites _writes;
    QVBoxLayout *_layout = nullptr;
    QPointer<QWidget> _content;
    QPointer<QComboBox> _choice;
    QPointer<QVBoxLayout> _directoryHost;
    QPointer<QWidget> _placeholder;
    QPointer<KavelinIdentityDirectoryPanel> _directory;
    std::optional<QString> _selected;
    View _view = View::loading;
    bool _busy = false;
    int _reads = 0;
};

} // namespace kavelin::identity
