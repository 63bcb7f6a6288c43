#pragma once

#ifndef Q_MOC_RUN
#include "runtime/async/task.h"
#endif
#include "popups/kavelin_popups.h"

#include <QStyledItemDelegate>
#include <memory>
#include <optional>

class QListView;
class QStandardItemModel;

namespace kavelin::relance {

// The roles of a product row: its name, its price line, its shop, its description, whether it is
// the one already chosen, and whether an inventory mark leads it.
enum QueueDelayProductRowRole {
    kQueueDelayProductName = Qt::UserRole + 1,
    kQueueDelayProductSummary,
    kQueueDelayProductShop,
    kQueueDelayProductDescription,
    kQueueDelayProductSelected,
    kQueueDelayProductMark,
};

// One dense product row: the name, then the price line, "Boutique : " and the shop, and the
// description (the personal words masked while the privacy mode is on); a check mark on the
// product already chosen.
class QueueDelayProductRowDelegate final : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
};

// The list of a product dialog: `model`'s rows drawn by the product row delegate, scrolled by
// the pixel, never sideways.
QListView *makeQueueDelayProductList(QStandardItemModel *model, const QString &objectName);

// Shows the dialog `make` builds over `context` until it emits `picked` (its value is the
// answer) or `dismissed` (none).
template <typename Dialog, typename Value, typename Make>
Task<std::optional<Value>> showQueueDelayProductDialog(QWidget *context, Make make) {
    auto chosen = std::make_shared<std::optional<Value>>();
    const message::KavelinPopupBuilder builder = [chosen, make](QWidget *) -> QWidget * {
        Dialog *dialog = make();
        QObject::connect(dialog, &Dialog::picked, dialog, [dialog, chosen](const Value &value) {
            *chosen = value;
            message::closeKavelinPopup(dialog, true);
        });
        QObject::connect(dialog, &Dialog::dismissed, dialog, [dialog]() { message::closeKavelinPopup(dialog); });
        return dialog;
    };
    co_await message::showKavelinDialog(context, builder);
    std::optional<Value> answer = *chosen;
    co_return answer;
}

} // namespace kavelin::relance
