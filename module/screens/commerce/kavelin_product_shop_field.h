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
#include <functional>
#include <optional>

class QComboBox;
class QLabel;

namespace kavelin::management {
class KavelinManagementButton;
}

namespace kavelin::commerce {

// The drop-down with which a form picks one of the workspace's shops by id, and its way into
// the shops dialog. It loads at once and again after the dialog closes; the opener keeps the
// chosen id and passes it back.
class KavelinProductShopField final : public QWidget {
    Q_OBJECT
public:
    using ChangeCallback = std::function<void(QString shopId)>;

    KavelinProductShopField(QString workspaceId, QString label, std::optional<QString> selectedShopId, ChangeCallback onChanged,
                            QString defaultShopName = QStringLiteral("Boutique principale"),
                            KavelinShopRepository repository = KavelinShopRepository(), QWidget *parent = nullptr);
    ~KavelinProductShopField() override;

    const QList<Json> &shops() const { return _shops; }
    std::optional<QString> error() const { return _error; }
    // The shown selection: the passed id when a listed shop holds it.
    std::optional<QString> shownShopId() const;
    void setSelectedShopId(std::optional<QString> id);
    QComboBox *shopBox() const { return _box; }
    management::KavelinManagementButton *retryButton() const { return _retry; }
    management::KavelinManagementButton *manageButton() const { return _manage; }

    Task<void> load();
    // Opens the shops dialog and loads again once it is closed.
    Task<void> manage();

private:
    void rebuild();

    QString _workspaceId;
    std::optional<QString> _selectedShopId;
    ChangeCallback _onChanged;
    QString _defaultShopName;
    KavelinShopRepository _repository;
    QList<Json> _shops;
    std::optional<QString> _error;

    QComboBox *_box = nullptr;
    management::KavelinManagementButton *_retry = nullptr;
    management::KavelinManagementButton *_manage = nullptr;
};

} // namespace kavelin::commerce
