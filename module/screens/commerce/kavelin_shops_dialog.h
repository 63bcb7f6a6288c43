#pragma once

// moc cannot parse the coroutine headers; it needs none of them.
#ifndef Q_MOC_RUN
#include "runtime/async/task.h"
#endif

#include "commerce/kavelin_shop_repository.h"
#include "runtime/json/json.h"

#include <QList>
#include <QString>
#include <QWidget>
#include <optional>

class QLabel;
class QProgressBar;
class QVBoxLayout;

namespace kavelin::privacy {
class KavelinTutorialEditField;
}
namespace kavelin::management {
class KavelinManagementButton;
}

namespace kavelin::commerce {

// The dialog content that lists the workspace's shops, creates a local shop and renames one.
// It loads at once; `defaultName` is proposed when the workspace has no shop yet.
class KavelinShopsDialog final : public QWidget {
    Q_OBJECT
public:
    KavelinShopsDialog(QString workspaceId, QString defaultName, KavelinShopRepository repository = KavelinShopRepository(),
                       QWidget *parent = nullptr);
    ~KavelinShopsDialog() override;

    // Shows the dialog over `context` and ends when it is closed.
    static Task<void> open(QWidget *context, QString workspaceId, QString defaultName = QStringLiteral("Boutique principale"),
                           KavelinShopRepository repository = KavelinShopRepository());

    bool isBusy() const { return _busy; }
    const QList<Json> &shops() const { return _shops; }
    std::optional<Json> editing() const { return _editing; }
    std::optional<QString> error() const { return _error; }
    privacy::KavelinTutorialEditField *nameField() const { return _name; }
    QLabel *nameLabel() const { return _nameLabel; }
    management::KavelinManagementButton *saveButton() const { return _saveButton; }
    management::KavelinManagementButton *closeButton() const { return _closeButton; }
    // The rename button of the row at `index`.
    management::KavelinManagementButton *renameButton(int index) const;

    void startRenaming(int index);
    Task<void> load();
    Task<void> save();

private:
    void rebuildRows();
    void applyState();

    QString _workspaceId;
    QString _defaultName;
    KavelinShopRepository _repository;
    QList<Json> _shops;
    std::optional<Json> _editing;
    bool _busy = true;
    std::optional<QString> _error;

    QProgressBar *_progress = nullptr;
    QVBoxLayout *_rows = nullptr;
    QList<management::KavelinManagementButton *> _renameButtons;
    privacy::KavelinTutorialEditField *_name = nullptr;
    QLabel *_nameLabel = nullptr;
    QLabel *_errorLabel = nullptr;
    management::KavelinManagementButton *_saveButton = nullptr;
    management::KavelinManagementButton *_closeButton = nullptr;
};

} // namespace kavelin::commerce
