#pragma once

#include <QStyledItemDelegate>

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

} // namespace kavelin::relance
