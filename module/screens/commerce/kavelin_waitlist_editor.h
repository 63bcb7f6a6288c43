#pragma once

// moc cannot parse the coroutine headers; it needs none of them.
#ifndef Q_MOC_RUN
#include "runtime/async/task.h"
#endif

#include "commerce/kavelin_waitlist_repository.h"
#include "runtime/clock/clock.h"
#include "runtime/json/json.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QString>
#include <QWidget>
#include <memory>
#include <optional>

class QLabel;
class QPlainTextEdit;

namespace kavelin::management {
class KavelinManagementButton;
}

namespace kavelin::commerce {

class KavelinCatalogTile;
class KavelinProductShopField;

// What the waitlist screens call and time with.
struct KavelinWaitlistDependencies {
    relance::RelanceRpcInvoker invoke; // none: the process's backend client
    Clock *clock = nullptr;            // none: the shared clock
};

// "Q · Mise en attente": one waitlist entry of a conversation, new (`row` none) or changed. The
// agent picks the product (a new entry only), the shop, the end time and a comment; the dialog
// closes with true once the backend took it. While saving nothing can be changed or closed.
class KavelinWaitlistEditor final : public QWidget {
    Q_OBJECT
public:
    static constexpr qint64 kDefaultWaitMicros = 2'592'000'000'000; // 30 days
    static constexpr qint64 kDayMicros = 86'400'000'000;
    static constexpr int kLastPickableDays = 1825;
    static constexpr int kCommentCap = 4000;

    KavelinWaitlistEditor(QString workspaceId, QString conversationId, std::optional<Json> row, KavelinWaitlistDependencies dependencies = {},
                          QWidget *parent = nullptr);
    ~KavelinWaitlistEditor() override;

    // Shows the editor over `context`; true after a successful save.
    static Task<bool> open(QWidget *context, QString workspaceId, QString conversationId, std::optional<Json> row,
                           KavelinWaitlistDependencies dependencies = {});

    bool isNew() const { return !_row.has_value(); }
    bool isSaving() const { return _saving; }
    std::optional<Json> product() const { return _product; }
    std::optional<QString> shopId() const { return _shopId; }
    QDateTime endTime() const { return _endTime; }
    std::optional<QString> error() const { return _error; }
    QString endTimeText() const;

    KavelinCatalogTile *productTile() const { return _productTile; }
    KavelinCatalogTile *endTile() const { return _endTile; }
    KavelinProductShopField *shopField() const { return _shopField; }
    QPlainTextEdit *commentField() const { return _comment; }
    QList<management::KavelinManagementButton *> quickChips() const { return _chips; }
    management::KavelinManagementButton *saveButton() const { return _saveButton; }
    management::KavelinManagementButton *cancelButton() const { return _cancelButton; }

    // End time := now + `days` days from the clock (not from the current end time).
    void addDays(int days);
    // The product search dialog, then the product picked.
    Task<void> chooseProduct();
    // The date picker, then the time picker.
    Task<void> pickEndTime();
    Task<void> save();

protected:
    void showEvent(QShowEvent *event) override;

private:
    QDateTime now() const;
    void applyState();

    QString _workspaceId;
    QString _conversationId;
    std::optional<Json> _row;
    KavelinWaitlistDependencies _dependencies;
    Clock *_clock;
    std::shared_ptr<QHash<QString, Json>> _productCache = std::make_shared<QHash<QString, Json>>();
    std::optional<Json> _product;
    std::optional<QString> _shopId;
    QDateTime _endTime;
    bool _saving = false;
    std::optional<QString> _error;

    KavelinCatalogTile *_productTile = nullptr;
    KavelinProductShopField *_shopField = nullptr;
    QList<management::KavelinManagementButton *> _chips;
    KavelinCatalogTile *_endTile = nullptr;
    QPlainTextEdit *_comment = nullptr;
    QLabel *_errorLabel = nullptr;
    management::KavelinManagementButton *_saveButton = nullptr;
    management::KavelinManagementButton *_cancelButton = nullptr;
};

} // namespace kavelin::commerce
