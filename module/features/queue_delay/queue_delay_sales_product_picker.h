#pragma once

#ifndef Q_MOC_RUN
#include "runtime/async/task.h"
#endif
#include "queue_delay/queue_delay_product_dialog_head.h"
#include "queue_delay/relance_records.h"
#include "plugin_api/subscription.h"

#include <QWidget>
#include <optional>

class QLabel;
class QLineEdit;
class QListView;
class QStandardItemModel;

namespace kavelin::relance {
class QueueDelayGlassFrame;
}

namespace kavelin::relance {

// The products of the chosen shop, filtered as one types (a name containing the trimmed text,
// any case; no server call), in the catalog's order. Picking a row answers that product.
class QueueDelaySalesProductPicker final : public QWidget {
    Q_OBJECT
public:
    explicit QueueDelaySalesProductPicker(QList<QueueDelaySalesProduct> products, QWidget *parent = nullptr);

    // Shows the picker over `context`; the product picked, or none when it was closed.
    static Task<std::optional<QueueDelaySalesProduct>> open(QWidget *context, QList<QueueDelaySalesProduct> products);

    QLineEdit *filterField() const { return _filter; }
    // The products listed for the current filter.
    const QList<QueueDelaySalesProduct> &listed() const { return _listed; }
    void pick(int row);
    QSize sizeHint() const override;
    QueueDelayGlassFrame *frame() const { return _frame; }

signals:
    void picked(const kavelin::relance::QueueDelaySalesProduct &product);
    void dismissed();

protected:
    void changeEvent(QEvent *event) override;

private:
    void refilter();
    void applyMasking();

    QList<QueueDelaySalesProduct> _products, _listed;
    std::optional<QueueDelayProductDialogHead> _head;
    QLineEdit *_filter = nullptr;
    QLabel *_empty = nullptr;
    QListView *_list = nullptr;
    QStandardItemModel *_model = nullptr;
    QueueDelayGlassFrame *_frame = nullptr;
    Subscription _privacy;
};

} // namespace kavelin::relance
